/*
 * Keeps a process-wide mark and at most one waiting room id, and pushes that room when the main
 * screen attaches. Without a router the id stays waiting for a later attach.
 */
#include "paths/live_deep_link.h"

#include "paths/app_routes.h"
#include "ui_platform/router/router.h"
#include "utils/async/spawn_detached.h"

void LiveDeepLink::attach() {
    attached() = true;
    Router* router = AppRoutes::router();
    if (!pending() || !router) {
        return;
    }
    // The address must be built before the reset empties the id. Clearing it ahead of the push
    // uses the id up even when that room is already on screen.
    const QString location = AppRoutes::liveRoom(*pending());
    pending().reset();
    if (router->currentLocation() != location) {
        QCoro::Task<QVariant> pushed = router->push(location);
        // The lambda captures nothing and takes the task as a parameter, so the coroutine frame
        // owns it after attach returns.
        const auto settle = [](QCoro::Task<QVariant> page) -> QCoro::Task<> { co_await std::move(page); };
        spawnDetached(router, settle(std::move(pushed)), QStringLiteral("[Live]"));
    }
}

void LiveDeepLink::detach() {
    attached() = false;
}

bool LiveDeepLink::isAttached() {
    return attached();
}

std::optional<qint64> LiveDeepLink::pendingRoomId() {
    return pending();
}

void LiveDeepLink::resetForTests() {
    attached() = false;
    pending().reset();
}

bool& LiveDeepLink::attached() {
    static bool value = false;
    return value;
}

std::optional<qint64>& LiveDeepLink::pending() {
    static std::optional<qint64> value;
    return value;
}
