#pragma once

#include <QString>
#include <QVariant>

#include <functional>

class QWidget;

// How an account page closes itself and shows its messages; tests replace them.
struct AccountPageHooks {
    // Pops the page with `value` when the router can pop.
    std::function<void(const QVariant& value)> close;
    // A snack bar over `context`'s page.
    std::function<void(const QWidget* context, const QString& text)> feedback;

    static AccountPageHooks defaults();
};
