#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <QVariantMap>

// The navigation the sign-in pages and the legal notice need, as the route layer provides it. The pages
// take one at construction, so they do not depend on the router's code.
class AuthNavigator {
public:
    virtual ~AuthNavigator() = default;

    // Replaces the current location ("/chat", "/login" with the hand-over in `extra`).
    virtual void go(const QString& location, const QVariantMap& extra = {}) = 0;
    // Opens a page above the current one; completes when that page is closed again.
    virtual QCoro::Task<> push(const QString& location, const QVariantMap& extra = {}) = 0;
    // Closes the current page.
    virtual void pop() = 0;
};
