#pragma once

#include "models/hub_connection_state.h"

#include <QColor>
#include <QLabel>
#include <QPixmap>

class HubStatus;
class SignalRProvider;

// The hub's connection state as a small icon with a tooltip; follows the provider's changes.
class SignalRConnectionIndicator : public QLabel {
    Q_OBJECT
public:
    static constexpr int iconSize = 18;

    explicit SignalRConnectionIndicator(SignalRProvider* provider, QWidget* parent = nullptr);

    SignalRConnectionState shownState() const { return m_state; }
    // Shows `state` (the provider's changes call this with its current state).
    void showState(SignalRConnectionState state);

    static QString toolTipFor(SignalRConnectionState state);
    static QColor colorFor(SignalRConnectionState state);
    static QPixmap iconFor(SignalRConnectionState state, qreal devicePixelRatio = 1.0);

private:
    void rebuild();

    HubStatus* m_status = nullptr;
    SignalRConnectionState m_state = SignalRConnectionState::disconnected;
};
