/*
 * Opens a direct chat by pushing a page on the router, with the address chosen by window width.
 * The widget overload only finds the router and the width, and leaves all checks to the other
 * overload.
 */
#include "paths/direct_chat_navigation.h"

#include "paths/app_routes.h"
#include "ui_platform/router/router.h"
#include "utils/async/spawn_detached.h"

#include <QWidget>

namespace {

// The pushed page's result is of no interest here.
QCoro::Task<> discardResult(QCoro::Task<QVariant> pushed) {
    // Taking the task by value keeps it alive in this coroutine's frame until the page finishes.
    co_await std::move(pushed);
}

} // namespace

void openDirectChat(const QWidget* context, qint64 peerUserId) {
    // Without a context the width counts as 0, which picks the full-window address.
    const QWidget* window = context ? context->window() : nullptr;
    openDirectChat(AppRoutes::router(), window ? window->width() : 0.0, peerUserId);
}

void openDirectChat(Router* router, double windowWidth, qint64 peerUserId) {
    if (peerUserId <= 0 || !router) {
        return;
    }
    const QString location = windowWidth >= AppRoutes::wideLayoutMinWidth
                                 ? QStringLiteral("/chat/%1").arg(peerUserId)
                                 : QStringLiteral("/direct-chat/%1").arg(peerUserId);
    spawnDetached(router, discardResult(router->push(location)), QStringLiteral("[Navigation]"));
}
