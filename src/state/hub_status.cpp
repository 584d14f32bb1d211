/*
 * Gives pages the hub's connection state and passes on the provider's change signal; the provider
 * is not owned, and once it is destroyed the state reads as disconnected.
 */
#include "state/hub_status.h"

#include "signal/signalr_provider.h"

HubStatus::HubStatus(SignalRProvider* provider, QObject* parent)
    : QObject(parent)
    , m_provider(provider) {
    if (m_provider) {
        connect(m_provider, &SignalRProvider::changed, this, &HubStatus::changed);
    }
}

SignalRConnectionState HubStatus::state() const {
    return m_provider ? m_provider->connectionState() : SignalRConnectionState::disconnected;
}

bool HubStatus::isConnected(SignalRProvider* provider) {
    return provider && provider->isConnected();
}

HubRef::HubRef(SignalRProvider* hub)
    : m_hub(hub) {}

SignalRProvider* HubRef::get() const {
    // The downcast needs the provider's full type, included above.
    return static_cast<SignalRProvider*>(m_hub.data());
}
