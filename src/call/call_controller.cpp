#include "call/call_controller.h"

#include "signal/signalr_provider.h"
#include "utils/error_text.h"
#include "utils/log.h"

#include <exception>

namespace {

const QString kTag = QStringLiteral("[Call]");

const char* phaseName(CallController::CallPhase phase) {
    switch (phase) {
    case CallController::CallPhase::idle:
        return "idle";
    case CallController::CallPhase::ringing:
        return "ringing";
    case CallController::CallPhase::connecting:
        return "connecting";
    case CallController::CallPhase::inCall:
        return "inCall";
    case CallController::CallPhase::ended:
        return "ended";
    }
    return "idle";
}

} // namespace

CallController& CallController::instance() {
    static CallController* controller = new CallController();
    return *controller;
}

CallController::CallController()
    : m_subscriptions(std::make_unique<SignalREventSubscriptionGroup>()) {}

CallController::~CallController() = default;

void CallController::bindSignalR(SignalRProvider& provider) {
    m_provider = &provider;
    if (m_bound) {
        return;
    }
    // All or nothing, and bound only once subscribed: a provider without a client refuses, and the next
    // bind (when the hub is up) must subscribe again.
    std::vector<std::shared_ptr<SignalREventSubscription>> handles;
    try {
        for (const char* event : {"CallInvite", "CallAccept", "CallReject", "CallCancel", "CallHangup",
                                  "CallBusy", "CallTimeout"}) {
            const QString name = QString::fromLatin1(event);
            handles.push_back(provider.subscribeSignalREvent(name, [this, name]() { onCallEvent(name); }));
        }
    } catch (...) {
        for (const auto& handle : handles) {
            handle->dispose();
        }
        throw;
    }
    m_subscriptions->addAll(std::move(handles));
    m_stateConnection =
        connect(&provider, &SignalRProvider::connectionStateStream, this, &CallController::onConnectionState);
    m_bound = true;
}

void CallController::onCallEvent(const QString& event) {
    // The call flow that answers these arrives with the calls screens; until then they are only noted.
    logDebug(kTag, QStringLiteral("event ") + event + QStringLiteral(" phase=") + phaseName(m_phase));
}

void CallController::onConnectionState(SignalRConnectionState state) {
    if (state == SignalRConnectionState::connected) {
        onSignalRReady();
    }
}

void CallController::onSignalRReady() {
    if (!m_pendingAccept || m_acceptRunning) {
        return;
    }
    if (m_phase != CallPhase::ringing) {
        logDebug(kTag, QStringLiteral("pending accept dropped phase=") + phaseName(m_phase) +
                           QStringLiteral(" session=") + m_callId);
        m_pendingAccept = false;
        return;
    }
    acceptPending();
}

void CallController::acceptPending() {
    m_acceptRunning = true;
    m_pendingAccept = false;
    m_phase = CallPhase::connecting;
    m_acceptRunning = false;
    Q_EMIT changed();
}

bool CallController::needsSignalRWarmup() const {
    const bool underWay = m_phase != CallPhase::idle && m_phase != CallPhase::ended;
    return underWay || m_pendingAccept || m_systemNoticeShown;
}

QCoro::Task<> CallController::resetForLogout() {
    const auto step = [](const char* what, const std::function<void()>& run) {
        try {
            run();
        } catch (...) {
            logDebug(kTag, QStringLiteral("resetForLogout ") + QString::fromLatin1(what) +
                               QStringLiteral(": ") + errorText(std::current_exception()));
        }
    };
    step("end call", [this] {
        if (m_phase != CallPhase::idle && m_phase != CallPhase::ended) {
            logDebug(kTag, QStringLiteral("call ended reason=logout session=") + m_callId);
        }
    });
    step("state stream", [this] { disconnect(m_stateConnection); });
    step("subscriptions", [this] { m_subscriptions->disposeAll(); });
    m_bound = false;
    m_provider = nullptr;
    m_phase = CallPhase::idle;
    m_callId.clear();
    m_pendingAccept = false;
    m_acceptRunning = false;
    m_systemNoticeShown = false;
    Q_EMIT changed();
    co_return;
}

SignalRProvider* CallController::provider() const {
    return m_provider;
}
