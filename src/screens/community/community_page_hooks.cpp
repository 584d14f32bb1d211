/*
 * Binds the page hooks to the application's own toast, router, confirm dialog and avatar picker.
 * The navigation hooks look the router up on each call, so without one they do nothing.
 */
#include "screens/community/community_page_hooks.h"

#include "paths/app_routes.h"
#include "ui_platform/router/router.h"
#include "utils/async/page_wait.h"
#include "widgets/app_toast.h"

namespace {

// The arguments are taken by value so the coroutine's frame owns them. Without a router it
// completes at once with an invalid QVariant, which callers read as "no result".
QCoro::Task<QVariant> pushOnRouter(QString location, std::any extra) {
    Router* router = AppRoutes::router();
    if (!router) {
        co_return QVariant();
    }
    PageWait<QVariant> pushing = whilePageLives(router, router->push(location, std::move(extra)));
    co_return co_await std::move(pushing);
}

} // namespace

CommunityPageHooks CommunityPageHooks::defaults() {
    CommunityPageHooks hooks;
    hooks.toast = [](const QString& text) { AppToast::instance().show(text); };
    hooks.push = pushOnRouter;
    hooks.go = [](const QString& location) {
        if (Router* router = AppRoutes::router()) {
            router->go(location);
        }
    };
    hooks.pop = [](const QVariant& value) {
        // When the router cannot pop, the page stays and the value is dropped.
        if (Router* router = AppRoutes::router(); router && router->canPop()) {
            router->pop(value);
        }
    };
    hooks.confirm = [](QWidget* context, ConfirmDialogTexts texts) {
        return ConfirmDialog::ask(context, std::move(texts));
    };
    hooks.pickAvatar = [](QWidget* context, QString title) {
        return pickAndCropSquareAvatar(context, std::move(title), QStringLiteral("community.jpg"));
    };
    return hooks;
}
