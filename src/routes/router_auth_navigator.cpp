/*
 * Forwards navigation calls to a router held through a guarded pointer; while there is none, go()
 * and pop() do nothing and push() completes at once.
 */
#include "routes/router_auth_navigator.h"

#include "paths/app_routes.h"
#include "ui_platform/router/router.h"

#include <any>

namespace {

std::any toExtra(const QVariantMap& extra) {
    // An empty map becomes an empty std::any, so the route gets no extra data instead of a TextMap
    // without entries.
    if (extra.isEmpty()) {
        return {};
    }
    AppRoutes::TextMap map;
    for (auto it = extra.cbegin(); it != extra.cend(); ++it) {
        if (it.value().isNull()) {
            map.insert(it.key(), std::nullopt);
        } else {
            map.insert(it.key(), it.value().toString());
        }
    }
    return map;
}

} // namespace

RouterAuthNavigator::RouterAuthNavigator(Router* router)
    : m_router(router) {}

void RouterAuthNavigator::go(const QString& location, const QVariantMap& extra) {
    if (m_router) {
        m_router->go(location, toExtra(extra));
    }
}

QCoro::Task<> RouterAuthNavigator::push(const QString& location, const QVariantMap& extra) {
    if (!m_router) {
        co_return;
    }
    // The task is kept in a local and then moved into the await.
    QCoro::Task<QVariant> pushed = m_router->push(location, toExtra(extra));
    co_await std::move(pushed);
}

void RouterAuthNavigator::pop() {
    if (m_router) {
        m_router->pop();
    }
}
