/*
 * Reports to the hub and over REST which scene the user is in. reportChatDetailScene wraps
 * runReport, which picks the room, passes the connection gate, reports the scene, subscribes to a
 * group and posts the message status, in that order. Only a run that gets to the end records the
 * room, and that record makes later unforced calls return early. The module can be destroyed
 * during a wait, so runReport checks for that after each one. Failures of a detail report end in
 * the log.
 */
#include "conversation/modules/chat_scene_report_module.h"

#include "conversation/modules/chat_room_context_module.h"
#include "l10n/app_localizations.h"
#include "repositories/chat_repository.h"
#include "signal/signalr_client.h"
#include "signal/signalr_provider.h"
#include "state/chat_store.h"
#include "utils/async/best_effort.h"
#include "utils/error_text.h"
#include "utils/log.h"

namespace {
const QString kTag = QStringLiteral("ChatScene");

QCoro::Task<ApiResponse<nlohmann::ordered_json>> restMessageStatus(int sceneType, qint64 targetId) {
    // The repository lives in this coroutine's frame until the request has finished, so the call
    // may refer to it while suspended.
    const ChatRepository repository;
    QCoro::Task<ApiResponse<nlohmann::ordered_json>> posting = repository.setMessageStatus(sceneType, targetId);
    ApiResponse<nlohmann::ordered_json> response = co_await std::move(posting);
    co_return response;
}
} // namespace

ChatSceneReportModule::ChatSceneReportModule(ChatRoomContextModule& context, Hooks hooks, QObject* parent)
    : QObject(parent)
    , m_context(context)
    , m_hooks(std::move(hooks)) {
    if (!m_hooks.setMessageStatus) {
        m_hooks.setMessageStatus = restMessageStatus;
    }
}

QCoro::Task<> ChatSceneReportModule::reportChatDetailScene(bool force) {
    // Before the first completed report the recorded id is empty and differs from the room's, so
    // the report runs.
    if (!force && m_context.lastSceneRoomId() == m_context.roomId()) {
        logDebug(kTag, QStringLiteral("Skip report scene: already reported roomId=") + m_context.roomId(),
                 LogArea::hub);
        co_return;
    }
    QPointer self(this);
    std::exception_ptr failure;
    try {
        QCoro::Task<> reporting = runReport();
        co_await std::move(reporting);
    } catch (...) {
        failure = std::current_exception();
    }
    // Once the module is gone, its hooks must not be touched, not even to choose the log text.
    if (!failure || !self) {
        co_return;
    }
    SignalRProvider* provider = m_hooks.provider ? m_hooks.provider() : nullptr;
    if (!isHubConnected(provider)) {
        logDebug(kTag, QStringLiteral("🚩上报场景延后：SignalR 未连接(等待onReconnected再次触发)"),
                 LogArea::hub);
    } else {
        logDebug(kTag, QStringLiteral("🚩上报场景失败: ") + errorText(failure), LogArea::hub);
    }
}

QCoro::Task<> ChatSceneReportModule::runReport() {
    QPointer self(this);
    ChatStore* store = m_hooks.store ? m_hooks.store() : nullptr;
    if (!store) {
        co_return;
    }
    const ChatRoom room = m_context.computeCurrentRoom(*store, m_hooks.l10n());
    // Set before the first wait, so the store knows the active room even if the hub is never
    // reached.
    store->setActiveRoom(room.id, room.type);

    SignalRProvider* provider = m_hooks.provider ? m_hooks.provider() : nullptr;
    if (provider) {
        QCoro::Task<> recovering = provider->waitForConnectedRecovery();
        co_await std::move(recovering);
        if (!self) {
            co_return;
        }
    }
    QCoro::Task<bool> ensuring = m_hooks.ensureConnected(provider, QStringLiteral("report_chat_detail_scene"));
    const bool connected = co_await std::move(ensuring);
    // A null provider still went through the gate above, but the report ends here whatever the
    // gate answered.
    if (!self || !connected || !provider) {
        co_return;
    }
    const qint64 target = ChatRoomContextModule::resolveToId(room);
    if (target < 1) {
        logDebug(kTag, QStringLiteral("Invalid room.id for scene report: room.id=") + room.id, LogArea::hub);
        co_return;
    }
    // The target is confirmed only past the gate and the id check; a run that stops earlier leaves
    // the context as it was.
    m_context.syncFromRoom(room);
    const int scene = room.type == ChatType::group ? groupScene : directScene;
    // A group room with id "42" gives scene 3 and target 42, and the same pair goes to the hub and
    // to the REST call.
    provider->setActiveScene(scene, target);
    QCoro::Task<> reporting = provider->reportScene(scene, target);
    co_await std::move(reporting);
    if (!self) {
        co_return;
    }
    if (room.type == ChatType::group) {
        QCoro::Task<> joining = provider->ensureGroupSubscribed(target);
        co_await std::move(joining);
        if (!self) {
            co_return;
        }
    }
    QCoro::Task<ApiResponse<Json>> posting = m_hooks.setMessageStatus(scene, target);
    const ApiResponse<Json> status = co_await std::move(posting);
    if (!self) {
        co_return;
    }
    // A refused status is only logged and the room still counts as reported. An exception from the
    // call skips the lines below instead, so the next trigger reports again.
    if (!status.success) {
        logDebug(kTag, QStringLiteral("🚩调用/chat/set-message-status失败: ") + status.message, LogArea::hub);
    }
    // Recorded last: each earlier return or exception leaves the old value, which is what lets an
    // unforced call try again.
    m_context.setLastSceneRoomId(m_context.roomId());
    if (m_hooks.afterReport) {
        m_hooks.afterReport();
    }
}

QCoro::Task<> ChatSceneReportModule::reportChatListSceneOnLeave(SignalRProvider* provider, qint64 userId) {
    if (userId <= 0) {
        co_return;
    }
    if (!provider && m_hooks.provider) {
        provider = m_hooks.provider();
    }
    if (!provider) {
        co_return;
    }
    // Both scenes are set before the connection check, so the provider holds the list scene even
    // while offline.
    provider->setLastScene(chatListScene, userId);
    provider->setActiveScene(chatListScene, userId);
    if (!provider->isConnected()) {
        co_return;
    }
    QCoro::Task<> reporting = provider->reportScene(chatListScene, userId);
    QCoro::Task<bool> guarded =
        bestEffort(std::move(reporting), kTag, QStringLiteral("🚩离开详情上报列表场景失败"), LogArea::hub);
    co_await std::move(guarded);
}

bool ChatSceneReportModule::isHubConnected(SignalRProvider* provider) const {
    // The provider's own state decides when there is one. Without it the hook is asked, and an
    // unbound hook counts as not connected.
    if (provider) {
        return provider->isConnected();
    }
    return m_hooks.connectionState && m_hooks.connectionState() == SignalRConnectionState::connected;
}

QCoro::Task<> ChatSceneReportModuleBridge::reportChatDetailScene(bool force) {
    // The pointer is null before setModule and again once the module is destroyed; the call then
    // does nothing.
    if (!m_module) {
        co_return;
    }
    QCoro::Task<> reporting = m_module->reportChatDetailScene(force);
    co_await std::move(reporting);
}
