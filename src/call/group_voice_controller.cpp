#include "call/group_voice_controller.h"

#include "signal/signalr_provider.h"
#include "utils/error_text.h"
#include "utils/log.h"

#include <exception>

namespace {

const QString kTag = QStringLiteral("[GroupVoice]");

} // namespace

GroupVoiceController& GroupVoiceController::instance() {
    static GroupVoiceController* controller = new GroupVoiceController();
    return *controller;
}

GroupVoiceController::GroupVoiceController()
    : m_subscriptions(std::make_unique<SignalREventSubscriptionGroup>()) {}

GroupVoiceController::~GroupVoiceController() = default;

void GroupVoiceController::bindSignalR(SignalRProvider& provider) {
    m_provider = &provider;
    if (m_bound) {
        return;
    }
    // All or nothing, and bound only once subscribed, so a bind refused while the hub has no client is
    // made again by the next one.
    std::vector<std::shared_ptr<SignalREventSubscription>> handles;
    try {
        for (const char* event :
             {"GroupVoiceStarted", "GroupVoiceMemberJoined", "GroupVoiceMemberLeft", "GroupVoiceEnded"}) {
            const QString name = QString::fromLatin1(event);
            handles.push_back(provider.subscribeSignalREvent(name, [this, name]() { onVoiceEvent(name); }));
        }
    } catch (...) {
        for (const auto& handle : handles) {
            handle->dispose();
        }
        throw;
    }
    m_subscriptions->addAll(std::move(handles));
    m_bound = true;
}

void GroupVoiceController::onVoiceEvent(const QString& event) {
    // The voice rooms that answer these arrive with the group voice screens; until then they are noted.
    logDebug(kTag, QStringLiteral("event ") + event);
}

QCoro::Task<> GroupVoiceController::resetForLogout() {
    if (m_phase != VoicePhase::idle) {
        logDebug(kTag,
                 QStringLiteral("left group voice room on logout group=") + QString::number(m_joinedGroupId));
    }
    try {
        m_subscriptions->disposeAll();
    } catch (...) {
        logDebug(kTag,
                 QStringLiteral("resetForLogout subscriptions: ") + errorText(std::current_exception()));
    }
    m_bound = false;
    m_provider = nullptr;
    m_joinedGroupId = 0;
    m_phase = VoicePhase::idle;
    Q_EMIT changed();
    co_return;
}

SignalRProvider* GroupVoiceController::provider() const {
    return m_provider;
}
