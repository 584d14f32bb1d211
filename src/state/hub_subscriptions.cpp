/*
 * Lets pages hold hub subscriptions and call the hub through forward-declared types alone.
 * HubSubscriptions owns one group and hands its calls on to it, while the HubActions functions
 * check the hub pointer and then forward to the provider or its client. A page typically keeps
 * what subscribe returns by passing it to addAll, and ends them together with disposeAll.
 */
#include "state/hub_subscriptions.h"

#include "signal/signalr_hub_client.h"
#include "signal/signalr_provider.h"

#include <stdexcept>

HubSubscriptions::HubSubscriptions()
    : m_group(std::make_unique<SignalREventSubscriptionGroup>()) {}

// Defined here because the unique_ptr needs the group's full type to delete it.
HubSubscriptions::~HubSubscriptions() = default;

void HubSubscriptions::addAll(std::vector<std::shared_ptr<SignalREventSubscription>> list) {
    m_group->addAll(std::move(list));
}

void HubSubscriptions::disposeAll() {
    m_group->disposeAll();
}

bool HubSubscriptions::isNotEmpty() const {
    return m_group->isNotEmpty();
}

namespace HubActions {

namespace {

// The texts callers have always logged for a hub that is not there.
const char* const kNotInitialized = "SignalR not initialized. Call initializeSignalR() first.";
const char* const kNotConnected = "SignalR 未连接，无法发送消息";

} // namespace

std::shared_ptr<SignalREventSubscription> subscribe(SignalRProvider* hub, const QString& event,
                                                    std::function<void(const std::optional<Json>&)> handler) {
    if (!hub) {
        throw std::runtime_error(kNotInitialized);
    }
    return hub->subscribeSignalREvent(event, SignalREventHandler(std::move(handler)));
}

QCoro::Task<> ensureConnected(SignalRProvider* hub) {
    if (!hub) {
        // This is a plain function, not a coroutine, so the exception leaves the call itself,
        // before any task exists to await.
        throw std::runtime_error(kNotConnected);
    }
    return hub->ensureConnected();
}

QCoro::Task<> reportScene(SignalRProvider* hub, qint64 sceneType, qint64 targetId) {
    if (!hub) {
        throw std::runtime_error(kNotConnected);
    }
    return hub->hub().reportScene(sceneType, targetId);
}

void setActiveScene(SignalRProvider* hub, qint64 sceneType, qint64 targetId) {
    if (hub) {
        hub->setActiveScene(sceneType, targetId);
    }
}

} // namespace HubActions
