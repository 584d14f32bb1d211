#pragma once

#include "models/hub_connection_state.h"

#include <QObject>
#include <QPointer>

class SignalRProvider;

// The hub's connection state for pages: follows the provider's changes, so a page needs no hub header.
class HubStatus : public QObject {
    Q_OBJECT
public:
    explicit HubStatus(SignalRProvider* provider, QObject* parent = nullptr);

    // Disconnected while there is no provider.
    SignalRConnectionState state() const;
    // Whether `provider` is there and connected now.
    static bool isConnected(SignalRProvider* provider);

Q_SIGNALS:
    void changed();

private:
    QPointer<SignalRProvider> m_provider;
};

// A guarded hub pointer that pages can keep and copy without the hub's header: null once the hub is gone.
class HubRef {
public:
    HubRef(SignalRProvider* hub = nullptr);

    SignalRProvider* get() const;

private:
    QPointer<QObject> m_hub;
};
