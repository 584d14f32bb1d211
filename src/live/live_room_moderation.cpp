// The room's management side: muting, unmuting and kicking, room admins, the viewer list, following the
// host, quick phrases, and the host's publishing settings while the room holds the engine.

#include "live/live_api.h"
#include "live/live_im_service.h"
#include "live/live_media_settings.h"
#include "live/live_room_controller.h"
#include "live/live_room_public_screen.h"
#include "platform/room_messaging/room_messaging_client.h"
#include "utils/async/best_effort.h"
#include "utils/error_text.h"
#include "utils/log.h"

#include <algorithm>
#include <exception>

namespace {

const QString kRoomModTag = QStringLiteral("[Live]");
const QString kRoomModChatNotJoined = QStringLiteral("聊天室未连接，暂时无法查看观众");
const QString kRoomModEngineNotReady = QStringLiteral("音视频引擎未就绪，请稍后再试");

// Player ids become decimal strings because the public screen's sets are keyed by text. Duplicate
// people collapse into one entry.
QSet<QString> roomModIdTexts(const QList<LiveHostBrief>& people) {
    QSet<QString> ids;
    for (const LiveHostBrief& person : people) {
        ids.insert(QString::number(person.id));
    }
    return ids;
}

} // namespace

// The controller may be destroyed while the request is in flight, so the QPointer is checked after
// the wait before any member is touched. If the request fails, the exception reaches the caller
// and the local muted set stays as it was. Without a room detail, the request goes out with room
// id 0.
QCoro::Task<> LiveRoomController::moderate(LiveModerationAction action, qint64 playerId) {
    QPointer self(this);
    const qint64 roomId = m_detail ? m_detail->roomId : 0;
    QCoro::Task<> moderating = LiveApi::moderate(action, roomId, playerId);
    co_await std::move(moderating);
    if (!self) {
        co_return;
    }
    // A kick changes neither set: the kicked user's room ends through the service's event.
    if (action == LiveModerationAction::mute || action == LiveModerationAction::unmute) {
        // The local mark changes only after the service has accepted the request; the comparison
        // yields true for mute and false for unmute.
        m_public->setUserMuted(QString::number(playerId), action == LiveModerationAction::mute);
    }
}

// As in moderate, a failed request throws before the local set changes, so the admin marks follow
// only accepted changes.
QCoro::Task<> LiveRoomController::setRoomAdmin(qint64 playerId, bool add) {
    QPointer self(this);
    QCoro::Task<> setting = LiveApi::setRoomAdmin(playerId, add);
    co_await std::move(setting);
    if (!self) {
        co_return;
    }
    m_public->setRoomAdmin(QString::number(playerId), add);
    notify();
}

// The list is returned even if the controller disappeared during the wait, because it lives in the
// coroutine's own frame; only the update of the public screen is skipped. Errors are left to the
// caller.
QCoro::Task<QList<LiveHostBrief>> LiveRoomController::loadRoomAdmins() {
    QPointer self(this);
    const qint64 roomId = m_detail ? m_detail->roomId : 0;
    // The condition groups as (m_isHost || roomId <= 0): a host, or anyone without a known room,
    // uses the request that takes no room id.
    QCoro::Task<QList<LiveHostBrief>> loading =
        m_isHost || roomId <= 0 ? LiveApi::roomAdmins() : LiveApi::roomAdminList(roomId);
    const QList<LiveHostBrief> admins = co_await std::move(loading);
    if (self) {
        m_public->replaceRoomAdmins(roomModIdTexts(admins));
    }
    co_return admins;
}

// A failure is logged and swallowed here, and the previous muted set stays in place. onlineMembers
// relies on this when it awaits the refresh without a handler of its own.
QCoro::Task<> LiveRoomController::refreshMutedUsers() {
    const qint64 roomId = m_detail ? m_detail->roomId : 0;
    if (roomId <= 0) {
        co_return;
    }
    QPointer self(this);
    std::exception_ptr failure;
    QSet<qint64> muted;
    try {
        QCoro::Task<QSet<qint64>> loading = LiveApi::mutedPlayerIds(roomId);
        muted = co_await std::move(loading);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) {
        co_return;
    }
    if (failure) {
        logDebug(kRoomModTag, QStringLiteral("load muted list: ") + ::errorText(failure));
        co_return;
    }
    QSet<QString> ids;
    for (qint64 id : muted) {
        ids.insert(QString::number(id));
    }
    m_public->replaceMutedUsers(ids);
}

// Refuses when the chat room is not joined. Otherwise it queries the recent members, waits for the
// side loads too, and returns the members without the host, so a query for 50 can come back with
// 49.
QCoro::Task<std::vector<RoomMember>> LiveRoomController::onlineMembers(int count) {
    if (!m_imJoined) {
        throw LiveApiError::refusal(kRoomModChatNotJoined);
    }
    QPointer self(this);
    // Anyone whose role is not viewer counts as managing. Plain viewers skip the two side loads,
    // and a missing detail counts as not managing unless this is the host.
    const bool manages = m_isHost || (m_detail && m_detail->myRole != LiveRole::viewer);
    // Both lists load alongside the member query; the sheet marks each member from them.
    std::optional<QCoro::Task<>> mutedLoad;
    std::optional<QCoro::Task<bool>> adminLoad;
    // QCoro tasks start running when they are created, so both loads are under way before the
    // member query begins. loadRoomAdmins lets its errors out and is therefore wrapped in
    // bestEffort; refreshMutedUsers deals with its own.
    if (manages) {
        mutedLoad.emplace(refreshMutedUsers());
        adminLoad.emplace(bestEffort(loadRoomAdmins(), kRoomModTag, QStringLiteral("load room admins")));
    }
    // Taken before the first wait, so the filter below uses the host known at the start even if
    // m_detail changes meanwhile.
    const QString hostId = QString::number(m_detail ? m_detail->host.id : 0);
    std::exception_ptr failure;
    std::vector<RoomMember> members;
    try {
        QCoro::Task<std::vector<RoomMember>> listing = m_services.im.recentMembers(roomNo(), count);
        members = co_await std::move(listing);
    } catch (...) {
        // The error is held back rather than thrown at once, so that both side loads are awaited
        // to their end first.
        failure = std::current_exception();
    }
    if (mutedLoad) {
        co_await std::move(*mutedLoad);
    }
    if (adminLoad) {
        co_await std::move(*adminLoad);
    }
    // This comes before the check on self, so a failed query is reported even when the controller
    // is gone. A query that succeeded for a vanished controller gives an empty list.
    if (failure) {
        std::rethrow_exception(failure);
    }
    if (!self) {
        co_return {};
    }
    std::erase_if(members, [&](const RoomMember& member) { return member.userId == hostId; });
    co_return members;
}

QCoro::Task<> LiveRoomController::toggleFollow() {
    const qint64 hostId = m_detail ? m_detail->host.id : 0;
    // Does nothing without a known host, for the host or the user's own room, or while an earlier
    // toggle is still running. The last case keeps a double click from sending two requests.
    if (hostId <= 0 || m_isHost || QString::number(hostId) == m_myId || m_followBusy) {
        co_return;
    }
    QPointer self(this);
    // Set and announced before the request, so observers can show the busy state while it runs.
    m_followBusy = true;
    notify();
    // One snapshot decides both the request and the outcome. Starting from false it sends a follow
    // and ends at true, even if m_isFollowing was changed by something else during the wait.
    const bool following = m_isFollowing;
    std::exception_ptr failure;
    try {
        if (following) {
            QCoro::Task<> unfollowing = LiveApi::unfollow(hostId);
            co_await std::move(unfollowing);
        } else {
            QCoro::Task<bool> followingTask = LiveApi::follow(hostId);
            co_await std::move(followingTask);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) {
        co_return;
    }
    if (!failure) {
        m_isFollowing = !following;
    }
    // Cleared on success and failure alike; left set, it would make the guard above reject later
    // toggles. The rethrow comes last, so the caller sees the error only after the state is reset
    // and announced.
    m_followBusy = false;
    notify();
    if (failure) {
        std::rethrow_exception(failure);
    }
}

QCoro::Task<> LiveRoomController::loadQuickPhrases() {
    QPointer self(this);
    std::exception_ptr failure;
    LiveQuickPhrases phrases;
    try {
        QCoro::Task<LiveQuickPhrases> loading = LiveApi::quickPhrases();
        phrases = co_await std::move(loading);
    } catch (...) {
        failure = std::current_exception();
    }
    // A disposed controller can still exist as an object, so the pointer check alone is not
    // enough. On failure the earlier phrases stay in place, and only the log tells of it.
    if (!self || m_disposed) {
        co_return;
    }
    if (failure) {
        logDebug(kRoomModTag, QStringLiteral("load quick phrases: ") + ::errorText(failure));
        co_return;
    }
    m_viewerPhrases = phrases.viewer;
    m_hostPhrases = phrases.host;
}

// ---- The host's publishing settings

namespace {

// The settings act on the engine only while this room holds it: before the takeover there is nothing to
// apply them to, and after the hand-back the engine belongs to a call again.
LiveMediaSettings& roomModSettings(LiveMediaSettings* media, bool ownsEngine) {
    // Both conditions are tested before the reference is handed out, so callers can use it without
    // a null check. The refusal is thrown inside their coroutine and surfaces when its task is
    // awaited.
    if (!media || !ownsEngine) {
        throw LiveApiError::refusal(kRoomModEngineNotReady);
    }
    return *media;
}

} // namespace

// The setters below share this shape: check the engine, start the change, wait, then notify if the
// controller still exists. A refusal or a failed change leaves by exception, so no notification
// follows it. Ownership is checked only at the start, not again after the wait.
QCoro::Task<> LiveRoomController::updateBeauty(LiveBeautyParams params) {
    QPointer self(this);
    QCoro::Task<> updating = roomModSettings(m_media, ownsEngine()).updateBeauty(std::move(params));
    co_await std::move(updating);
    if (self) {
        notify();
    }
}

QCoro::Task<> LiveRoomController::updateAvConfig(LiveAvConfig av) {
    QPointer self(this);
    QCoro::Task<> updating = roomModSettings(m_media, ownsEngine()).updateAvConfig(std::move(av));
    co_await std::move(updating);
    if (self) {
        notify();
    }
}

// The id is taken by value so that the coroutine frame owns it from the start; a reference to the
// caller's string could dangle across a suspension.
QCoro::Task<> LiveRoomController::selectCamera(QString id) {
    QPointer self(this);
    QCoro::Task<> selecting = roomModSettings(m_media, ownsEngine()).selectCamera(std::move(id));
    co_await std::move(selecting);
    if (self) {
        notify();
    }
}

QCoro::Task<> LiveRoomController::selectMicrophone(QString id) {
    QPointer self(this);
    QCoro::Task<> selecting = roomModSettings(m_media, ownsEngine()).selectMicrophone(std::move(id));
    co_await std::move(selecting);
    if (self) {
        notify();
    }
}

QCoro::Task<> LiveRoomController::selectSpeaker(QString id) {
    QPointer self(this);
    QCoro::Task<> selecting = roomModSettings(m_media, ownsEngine()).selectSpeaker(std::move(id));
    co_await std::move(selecting);
    if (self) {
        notify();
    }
}

// The volume is limited to 0 to 200 before it reaches the settings: 250 becomes 200 and -5 becomes
// 0. The persist flag is passed on untouched.
QCoro::Task<> LiveRoomController::setMicVolume(int value, bool persist) {
    QPointer self(this);
    QCoro::Task<> setting =
        roomModSettings(m_media, ownsEngine()).setMicVolume(std::clamp(value, 0, 200), persist);
    co_await std::move(setting);
    if (self) {
        notify();
    }
}

QCoro::Task<> LiveRoomController::setSpeakerVolume(int value, bool persist) {
    QPointer self(this);
    QCoro::Task<> setting =
        roomModSettings(m_media, ownsEngine()).setSpeakerVolume(std::clamp(value, 0, 200), persist);
    co_await std::move(setting);
    if (self) {
        notify();
    }
}

// Without an engine this gives empty lists, where the setters above refuse. No QPointer is needed,
// since no member is touched after the wait.
QCoro::Task<LiveDeviceLists> LiveRoomController::queryDevices() {
    RtcEngine* rtc = engine();
    if (!rtc) {
        co_return LiveDeviceLists{};
    }
    QCoro::Task<LiveDeviceLists> querying = LiveDeviceLists::query(rtc);
    co_return co_await std::move(querying);
}
