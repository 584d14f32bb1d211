#pragma once

#include "widgets/auth_navigator.h"

#include <QPointer>

class Router;

// The sign-in pages' navigation on the router: the hand-over map becomes the route's extra data (a null
// value stands for an absent text), a push completes when its page is popped or leaves.
class RouterAuthNavigator final : public AuthNavigator {
public:
    explicit RouterAuthNavigator(Router* router = nullptr);
    void setRouter(Router* router) { m_router = router; }

    void go(const QString& location, const QVariantMap& extra = {}) override;
    QCoro::Task<> push(const QString& location, const QVariantMap& extra = {}) override;
    void pop() override;

private:
    QPointer<Router> m_router;
};
