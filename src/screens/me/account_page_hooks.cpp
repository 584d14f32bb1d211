/*
 * Supplies the working hooks of an account page; the router is looked up at each close, so a
 * missing one makes closing do nothing.
 */
#include "screens/me/account_page_hooks.h"

#include "paths/app_routes.h"
#include "ui_platform/router/router.h"
#include "widgets/app_feedback.h"

AccountPageHooks AccountPageHooks::defaults() {
    AccountPageHooks hooks;
    hooks.close = [](const QVariant& value) {
        if (Router* router = AppRoutes::router(); router && router->canPop()) {
            router->pop(value);
        }
    };
    hooks.feedback = [](const QWidget* context, const QString& text) { showAppFeedback(context, text); };
    return hooks;
}
