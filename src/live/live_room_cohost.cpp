/*
 * Works out which seats a live room shows and runs co-hosting on both sides, the host's requests
 * and the guest's way on and off the mic. A guest's phase goes from none through applying to
 * onMic, driven by the service's answer to an application or by a chat event, and leaveMic brings
 * it back to none. Seats are computed afresh from the streams, the on-mic list and the battle, and
 * syncViews passes them to the view manager and tells listeners. The controller may be destroyed
 * during a wait, so coroutines check a QPointer before they touch members again.
 */
#include "live/live_room_controller.h"

#include "live/live_api.h"
#include "live/live_format.h"
#include "live/live_media_settings.h"
#include "live/live_stream_view_manager.h"
#include "platform/rtc/rtc_engine.h"
#include "utils/async/best_effort.h"
#include "utils/async/spawn_detached.h"
#include "utils/error_text.h"
#include "utils/failure_error.h"
#include "utils/log.h"

#include <algorithm>
#include <cmath>

namespace {

const QString kRoomCoTag = QStringLiteral("[Live]");
constexpr int kRoomCoMaxSeats = 4;

// Rounds to the nearest whole number with halves away from zero: 2.5 shows as 3.
std::optional<int> roomCoScore(double score) {
    return int(std::lround(score));
}

// The room's host brief counts as known once the service named the host.
bool roomCoHostKnown(const std::optional<LiveRoomDetail>& detail) {
    return detail && (detail->host.id > 0 || detail->host.nickName.has_value());
}

} // namespace

// ---- Seats

std::optional<QString> LiveRoomController::pkOpponentStreamId() const {
    // The result is empty outside a battle or when this room is neither side of it. It can also
    // hold an empty text, when the opponent is known but its stream is not.
    if (!isInPk()) {
        return std::nullopt;
    }
    const LivePkSide* opponent = opponentPkSide(*m_pk);
    return opponent ? std::optional<QString>(opponent->streamId) : std::nullopt;
}

// Gives two seats, the own side first. The own stream id comes from the room and not from the
// battle data.
QList<LiveStreamSeat> LiveRoomController::pkSeats(const LivePkSide& own, const LivePkSide& opponent) const {
    const QString hostStream = hostStreamId();
    LiveStreamSeat mine;
    mine.streamId = hostStream;
    mine.team = LiveSeatTeam::Self;
    mine.score = roomCoScore(own.score);
    // The host's own mic state is m_micMuted; m_cameraOff and m_micOff are filled from the
    // engine's remote device events, so they serve for the streams of others.
    if (m_isHost) {
        mine.name = m_myName;
        mine.avatar = liveMediaUrl(m_myAvatar);
        mine.isLocal = true;
        mine.micOff = m_micMuted;
    } else {
        // The room's own brief of the host goes before the copy in the battle data, which fills in
        // when the service has not named the host.
        if (roomCoHostKnown(m_detail)) {
            mine.name = m_detail->host.displayName();
            mine.avatar = liveMediaUrl(m_detail->host.avatar);
        } else {
            mine.name = own.displayName();
            mine.avatar = liveMediaUrl(own.avatar);
        }
        mine.cameraOff = m_cameraOff.contains(hostStream);
        mine.micOff = m_micOff.contains(hostStream);
    }
    LiveStreamSeat other;
    other.streamId = opponent.streamId;
    other.name = opponent.displayName();
    other.avatar = liveMediaUrl(opponent.avatar);
    other.team = LiveSeatTeam::Opponent;
    other.score = roomCoScore(opponent.score);
    other.cameraOff = m_cameraOff.contains(opponent.streamId);
    other.micOff = m_micOff.contains(opponent.streamId);
    return {mine, other};
}

QList<LiveStreamSeat> LiveRoomController::seats() const {
    if (isInPk()) {
        const LivePkSide* own = ownPkSide(*m_pk);
        const LivePkSide* opponent = opponentPkSide(*m_pk);
        if (own && opponent && !opponent->streamId.isEmpty()) {
            return pkSeats(*own, *opponent);
        }
    }
    const QString hostStream = hostStreamId();
    const auto localSeat = [this](const QString& streamId) {
        LiveStreamSeat seat;
        seat.streamId = streamId;
        seat.name = m_myName;
        seat.avatar = liveMediaUrl(m_myAvatar);
        seat.isLocal = true;
        seat.micOff = m_micMuted;
        return seat;
    };
    QList<LiveStreamSeat> result;
    if (m_isHost && !hostStream.isEmpty()) {
        result.append(localSeat(hostStream));
    }

    std::vector<const RtcStream*> remote;
    for (const auto& [id, stream] : m_streams) {
        if (!m_myStreamId || id != *m_myStreamId) {
            remote.push_back(&stream);
        }
    }
    // m_streams is ordered by id already; only the host's stream moves to the front.
    std::stable_partition(remote.begin(), remote.end(),
                          [&](const RtcStream* stream) { return stream->streamId == hostStream; });
    const bool hostKnown = roomCoHostKnown(m_detail);
    for (const RtcStream* stream : remote) {
        LiveStreamSeat seat;
        seat.streamId = stream->streamId;
        if (stream->streamId == hostStream && hostKnown) {
            const LiveHostBrief& brief = m_detail->host;
            const QString nick = brief.nickName.value_or(QString()).trimmed();
            // A blank nickname is replaced by the id: host 42 without a name shows as 主播42.
            seat.name = nick.isEmpty() ? QStringLiteral("主播") + QString::number(brief.id) : nick;
            seat.avatar = liveMediaUrl(brief.avatar);
        } else {
            bool isNumber = false;
            const qint64 playerId = stream->user.userId.toLongLong(&isNumber);
            // Guests are found by the numeric user id of their stream. Without a match the seat
            // gets the name the stream carries and no avatar.
            const auto guest = m_onMic.constFind(isNumber ? playerId : 0);
            if (guest != m_onMic.cend()) {
                const QString nick = guest->nickName.value_or(QString());
                seat.name = nick.isEmpty() ? QStringLiteral("用户") + QString::number(guest->playerId) : nick;
                seat.avatar = liveMediaUrl(guest->avatar);
            } else {
                seat.name = stream->user.userName;
            }
        }
        seat.cameraOff = m_cameraOff.contains(stream->streamId);
        seat.micOff = m_micOff.contains(stream->streamId);
        result.append(seat);
    }

    if (!m_isHost && m_coHostPhase == LiveCoHostPhase::onMic && m_myStreamId) {
        const auto host = std::find_if(result.begin(), result.end(), [&](const LiveStreamSeat& seat) {
            return seat.streamId == hostStream;
        });
        const qsizetype at = host == result.end() ? 0 : (host - result.begin()) + 1;
        result.insert(at, localSeat(*m_myStreamId));
    }
    if (result.size() > kRoomCoMaxSeats) {
        result.resize(kRoomCoMaxSeats);
    }
    return result;
}

// Call this after any change that can alter the seats. An ended, failed or left room sends an
// empty wish list, so that no stream is asked for any more.
void LiveRoomController::syncViews() {
    if (m_disposed) {
        return;
    }
    if (m_views && !m_views->isDisposed()) {
        std::vector<LiveStreamWish> wish;
        const bool shown = m_phase != LiveRoomPhase::ended && m_phase != LiveRoomPhase::error && !m_leaving;
        if (shown) {
            for (const LiveStreamSeat& seat : seats()) {
                wish.push_back(LiveStreamWish{seat.isLocal, seat.streamId});
            }
        }
        spawnDetached(this, m_views->sync(std::move(wish)), kRoomCoTag);
    }
    // Listeners are told even when there is no view manager, and without waiting for the sync
    // started above.
    notify();
}

// ---- Co-hosting

bool LiveRoomController::canCoHost() const {
    // Needs both my account's permission and the room's, and no running battle, whose layout has
    // no seat for guests.
    return !m_isHost && m_coHostAllowed && m_detail && m_detail->canCoHost && !isInPk();
}

QList<LiveCoHost> LiveRoomController::coHostsOnMic() const {
    return m_onMic.values();
}

QCoro::Task<> LiveRoomController::coGuard(std::function<QCoro::Task<>()> body) {
    // Apply, cancel and leave share this flag. A second call while one is waiting ends at once
    // without a failure, so a double press sends one request.
    if (m_coBusy) {
        co_return;
    }
    QCoro::Task<> running = whileBusy(&LiveRoomController::m_coBusy, std::move(body));
    co_await std::move(running);
}

QCoro::Task<> LiveRoomController::applyCoHost() {
    QCoro::Task<> guarded = coGuard([this] {
        // The QPointer is a parameter, not a capture: parameters are kept in the coroutine's
        // frame, while captures live in the lambda object, which is gone once the call returns.
        return [](QPointer<LiveRoomController> room) -> QCoro::Task<> {
            // The cheap checks come first, so nobody is asked for camera and microphone when the
            // application could not be sent anyway.
            if (!room->canCoHost()) {
                failWith(QStringLiteral("暂无连麦权限，请联系客服开通"));
            }
            if (room->m_phase != LiveRoomPhase::living) {
                failWith(QStringLiteral("主播未开播，暂时无法连麦"));
            }
            if (!room->m_imJoined) {
                failWith(QStringLiteral("聊天室未连接，无法连麦"));
            }
            QCoro::Task<> asking = room->ensurePermissions(QStringLiteral("连麦"));
            co_await std::move(asking);
            if (!room) {
                co_return;
            }
            // The id is copied now because the withdrawal below may run after the controller is
            // gone.
            const qint64 roomId = room->m_detail ? room->m_detail->roomId : 0;
            QCoro::Task<LiveCoHost> applying = LiveApi::coHostApply(roomId);
            const LiveCoHost answer = co_await std::move(applying);
            if (!room || room->m_disposed || room->m_leaving) {
                // The room was left while the service took the application: nobody would end it any more.
                QCoro::Task<> withdrawing =
                    answer.status == 2 ? LiveApi::coHostEnd(roomId) : LiveApi::coHostCancel(roomId);
                QCoro::Task<bool> withdrawn = bestEffort(std::move(withdrawing), kRoomCoTag,
                                                         QStringLiteral("withdraw application after leave"));
                co_await std::move(withdrawn);
                co_return;
            }
            // The service may accept at once, with status 2 and a stream id, and then there is
            // nothing to wait for. Status 2 without a stream id is handled as still waiting, so a
            // later accept event that carries the stream can finish the job.
            if (answer.status == 2 && answer.streamId && !answer.streamId->isEmpty()) {
                room->m_onMic.insert(answer.playerId, answer);
                QCoro::Task<> going = room->goOnMic(*answer.streamId);
                co_await std::move(going);
                co_return;
            }
            room->m_coHostPhase = LiveCoHostPhase::applying;
            // Without a usable id the field stays empty, and onCoHostEvent then takes any accept
            // addressed to me as the answer to this application.
            room->m_myCoHostId = answer.coHostId > 0 ? std::optional<qint64>(answer.coHostId) : std::nullopt;
            room->addSystem(QStringLiteral("已申请连麦，等待主播同意"));
        }(QPointer(this));
    });
    co_await std::move(guarded);
}

QCoro::Task<> LiveRoomController::cancelCoHost() {
    QCoro::Task<> guarded = coGuard([this] {
        return [](QPointer<LiveRoomController> room) -> QCoro::Task<> {
            QCoro::Task<> cancelling = LiveApi::coHostCancel(room->m_detail ? room->m_detail->roomId : 0);
            // If the service refuses, the exception leaves here before the phase is touched, so
            // the application still shows as waiting.
            co_await std::move(cancelling);
            if (!room) {
                co_return;
            }
            room->m_coHostPhase = LiveCoHostPhase::none;
            room->m_myCoHostId.reset();
            room->notify();
        }(QPointer(this));
    });
    co_await std::move(guarded);
}

QCoro::Task<> LiveRoomController::leaveCoHost() {
    QCoro::Task<> guarded = coGuard([this] {
        return [](QPointer<LiveRoomController> room) -> QCoro::Task<> {
            std::exception_ptr failure;
            try {
                QCoro::Task<> ending = LiveApi::coHostEnd(room->m_detail ? room->m_detail->roomId : 0);
                co_await std::move(ending);
            } catch (...) {
                // The failure is kept until the local side is off the mic and is then passed on to
                // the caller.
                failure = std::current_exception();
            }
            if (!room) {
                co_return;
            }
            // The own mic goes off whatever the service answered: staying on it would keep publishing.
            // The service's end event may have taken me off already, with its own line.
            room->m_onMic.remove(room->m_myId.toLongLong());
            // This has to be read before leaveMic, which clears both values. It is false when the
            // end event has already taken me off.
            const bool stillOn = room->m_coHostPhase != LiveCoHostPhase::none || room->m_myStreamId;
            QCoro::Task<> leaving = room->leaveMic();
            co_await std::move(leaving);
            if (!room) {
                co_return;
            }
            if (stillOn) {
                room->addSystem(QStringLiteral("你已下麦"));
            }
            if (failure) {
                std::rethrow_exception(failure);
            }
        }(QPointer(this));
    });
    co_await std::move(guarded);
}

QCoro::Task<> LiveRoomController::toggleMic() {
    // After the hand-back the engine is the call side's again: nothing of it is the room's to mute.
    if (!ownsEngine()) {
        co_return;
    }
    QPointer self(this);
    const bool muted = !m_micMuted;
    QCoro::Task<> muting = engine()->muteMicrophone(muted);
    co_await std::move(muting);
    if (!self) {
        co_return;
    }
    // The flag follows the engine call, so if the call throws, the seat keeps showing the old
    // state.
    m_micMuted = muted;
    syncViews();
}

QCoro::Task<> LiveRoomController::acceptCoHost(LiveCoHost request) {
    QPointer self(this);
    QCoro::Task<LiveCoHost> accepting = LiveApi::coHostAccept(request.coHostId);
    LiveCoHost guest = co_await std::move(accepting);
    if (!self) {
        co_return;
    }
    // An answer that names no player would be filed under a useless key, so the request the host
    // pressed stands in for it.
    if (guest.playerId <= 0) {
        guest = request;
    }
    guest.status = 2;
    // The request is dropped after the service has agreed; if it refuses, the exception leaves the
    // request in the list for another try.
    m_coRequests.removeIf([&](const LiveCoHost& r) { return r.coHostId == request.coHostId; });
    m_onMic.insert(guest.playerId, guest);
    notify();
}

QCoro::Task<> LiveRoomController::rejectCoHost(LiveCoHost request) {
    QPointer self(this);
    QCoro::Task<> rejecting = LiveApi::coHostReject(request.coHostId);
    co_await std::move(rejecting);
    if (!self) {
        co_return;
    }
    m_coRequests.removeIf([&](const LiveCoHost& r) { return r.coHostId == request.coHostId; });
    notify();
}

QCoro::Task<> LiveRoomController::hangUpCoHost(qint64 playerId) {
    QPointer self(this);
    QCoro::Task<> ending = LiveApi::coHostEnd(m_detail ? m_detail->roomId : 0, playerId);
    co_await std::move(ending);
    if (!self) {
        co_return;
    }
    // The guest's seat goes once the service has ended the connection. The end event for the same
    // player then finds no entry and adds no line.
    m_onMic.remove(playerId);
    syncViews();
}

QCoro::Task<> LiveRoomController::refreshCoHosts() {
    const qint64 roomId = m_detail ? m_detail->roomId : 0;
    // Someone with the plain viewer role has no use for the list of applications, so the service
    // is not asked.
    if (roomId <= 0 || (!m_isHost && m_detail->myRole == LiveRole::viewer)) {
        co_return;
    }
    QPointer self(this);
    QCoro::Task<QList<LiveCoHost>> listing = LiveApi::coHostList(roomId);
    const QList<LiveCoHost> list = co_await std::move(listing);
    if (!self || m_disposed) {
        co_return;
    }
    // Both lists are cleared after the answer has come, so a failed request keeps the old ones.
    // Status 1 is a waiting application and 2 a guest on the mic; other statuses are dropped.
    m_coRequests.clear();
    m_onMic.clear();
    for (const LiveCoHost& coHost : list) {
        if (coHost.status == 1) {
            m_coRequests.append(coHost);
        } else if (coHost.status == 2) {
            m_onMic.insert(coHost.playerId, coHost);
        }
    }
    notify();
}

QCoro::Task<> LiveRoomController::goOnMic(QString streamId) {
    // Brings the guest on air in order: devices, format, camera, microphone, local state, token,
    // publishing. A failure at any of these steps lands in one catch, and what was done is undone
    // below it.
    if (m_disposed || m_phase == LiveRoomPhase::ended) {
        co_return;
    }
    QPointer self(this);
    // A leave that began meanwhile must find nothing published after its teardown.
    const auto goesOn = [&] {
        if (!self) {
            return false;
        }
        if (self->m_leaving || self->m_phase == LiveRoomPhase::ended || !self->ownsEngine()) {
            failWith(QStringLiteral("已离开直播间"));
        }
        return true;
    };
    std::exception_ptr failure;
    try {
        if (!m_media || !m_views) {
            failWith(QStringLiteral("音视频引擎未就绪"));
        }
        goesOn();
        RtcEngine* rtc = engine();
        QCoro::Task<> devices = m_media->applySavedDevices(true);
        co_await std::move(devices);
        if (!goesOn()) {
            co_return;
        }
        // Guests publish in the fixed 540P format, not in a saved host setting.
        QCoro::Task<> video = rtc->setVideoConfig(RtcVideoConfig::preset540P());
        co_await std::move(video);
        if (!goesOn()) {
            co_return;
        }
        QCoro::Task<> camera = rtc->enableCamera(true);
        co_await std::move(camera);
        if (!goesOn()) {
            co_return;
        }
        QCoro::Task<> microphone = rtc->muteMicrophone(false);
        co_await std::move(microphone);
        if (!goesOn()) {
            co_return;
        }
        m_micMuted = false;
        // The own stream and phase are set before publishing: seats() then gives me a seat, and
        // playerConfigOf stops choosing low latency for the host's stream.
        m_myStreamId = streamId;
        m_coHostPhase = LiveCoHostPhase::onMic;
        m_myCoHostId.reset();
        // The host's view is made again by the next sync, with the default play (guests never play
        // low-latency).
        const QString hostStream = hostStreamId();
        if (!hostStream.isEmpty() && m_streams.count(hostStream) > 0) {
            QCoro::Task<> releasing = m_views->release(hostStream);
            co_await std::move(releasing);
            if (!goesOn()) {
                co_return;
            }
        }
        syncViews();
        // The token is renewed after the service has put me on the mic and before publishing, so
        // the stream starts on the newest one.
        QCoro::Task<> renewing = renewRtcToken();
        co_await std::move(renewing);
        if (!goesOn()) {
            co_return;
        }
        QCoro::Task<> publishing = rtc->startPublishingStream(streamId);
        co_await std::move(publishing);
        if (!self) {
            co_return;
        }
        // Set before the last check: if that check throws, leaveMic reaches safeStopPublishing,
        // which does nothing unless this is true.
        m_publishing = true;
        goesOn();
        addSystem(QStringLiteral("你已上麦，正在与主播连麦"));
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self || !failure) {
        co_return;
    }
    logDebug(kRoomCoTag, QStringLiteral("go on mic failed: ") + ::errorText(failure));
    addSystem(QStringLiteral("上麦失败：") + shownFailureText(failure));
    // Off the mic before the service is told, so its end event finds nothing left to announce.
    const qint64 roomId = m_detail ? m_detail->roomId : 0;
    m_onMic.remove(m_myId.toLongLong());
    QCoro::Task<> leaving = leaveMic();
    co_await std::move(leaving);
    QCoro::Task<bool> ending =
        bestEffort(LiveApi::coHostEnd(roomId), kRoomCoTag, QStringLiteral("end after failed go on mic"));
    co_await std::move(ending);
}

QCoro::Task<> LiveRoomController::leaveMic() {
    // Calling this when already off is harmless. Stream id and phase are cleared before the first
    // wait, so a second call made meanwhile also stops here.
    if (m_coHostPhase == LiveCoHostPhase::none && !m_myStreamId) {
        co_return;
    }
    QPointer self(this);
    const std::optional<QString> streamId = std::exchange(m_myStreamId, std::nullopt);
    m_coHostPhase = LiveCoHostPhase::none;
    m_myCoHostId.reset();
    QCoro::Task<> unpublishing = safeStopPublishing();
    co_await std::move(unpublishing);
    if (!self) {
        co_return;
    }
    if (streamId && m_views && !m_views->isDisposed()) {
        QCoro::Task<> releasing = m_views->release(*streamId);
        co_await std::move(releasing);
        if (!self) {
            co_return;
        }
    }
    // After the engine has gone back or to another room, its camera is not this room's to switch
    // off.
    if (ownsEngine()) {
        QCoro::Task<bool> camera =
            bestEffort(engine()->enableCamera(false), kRoomCoTag, QStringLiteral("enableCamera(false)"));
        co_await std::move(camera);
        if (!self) {
            co_return;
        }
    }
    syncViews();
    // A failed renewal is just logged, as the guest is off the mic either way.
    if (m_rtcLoggedIn) {
        QCoro::Task<bool> renewing =
            bestEffort(renewRtcToken(), kRoomCoTag, QStringLiteral("renew token after leave mic"));
        co_await std::move(renewing);
    }
}

void LiveRoomController::onCoHostEvent(const LiveImEvent& event) {
    const QString& type = event.type();
    // Until my id is loaded no event counts as mine, even one with an empty target.
    const bool forMe = !m_myId.isEmpty() && event.str("targetId") == m_myId;
    const auto dropRequests = [this](qint64 coHostId) {
        m_coRequests.removeIf([coHostId](const LiveCoHost& r) { return r.coHostId == coHostId; });
    };
    if (type == u"live_cohost_apply") {
        if (!m_isHost) {
            return;
        }
        const LiveCoHost request = LiveCoHost::fromEvent(event, 1);
        // One request per player: if player 5 applies with id 7 and again with id 9, just 9 stays.
        m_coRequests.removeIf([&](const LiveCoHost& r) { return r.playerId == request.playerId; });
        m_coRequests.append(request);
        addSystem(request.displayName() + QStringLiteral(" 申请连麦"));
    } else if (type == u"live_cohost_cancel" || type == u"live_cohost_reject") {
        const qint64 coHostId = event.integer("coHostId");
        dropRequests(coHostId);
        if (forMe && m_coHostPhase == LiveCoHostPhase::applying) {
            m_coHostPhase = LiveCoHostPhase::none;
            m_myCoHostId.reset();
            if (type == u"live_cohost_reject") {
                addSystem(QStringLiteral("主播暂时没有同意你的连麦申请"));
            }
        }
        notify();
    } else if (type == u"live_cohost_accept") {
        const LiveCoHost guest = LiveCoHost::fromEvent(event, 2);
        dropRequests(guest.coHostId);
        if (forMe && m_coHostPhase != LiveCoHostPhase::onMic) {
            // Only my own waiting application goes on the mic; a stray or late accept publishes nothing.
            const bool waiting = m_coHostPhase == LiveCoHostPhase::applying &&
                                 (!m_myCoHostId || *m_myCoHostId == guest.coHostId);
            if (!waiting) {
                logDebug(kRoomCoTag,
                         QStringLiteral("co-host accept without a waiting application dropped: ") +
                             QString::number(guest.coHostId));
                notify();
                return;
            }
            // From here goOnMic does the syncing and adds the line, on success as on failure. An
            // accept without a stream id falls through and just records the guest.
            if (guest.streamId && !guest.streamId->isEmpty()) {
                m_onMic.insert(guest.playerId, guest);
                spawnDetached(this, goOnMic(*guest.streamId), kRoomCoTag);
                return;
            }
        }
        m_onMic.insert(guest.playerId, guest);
        if (forMe) {
            // My own accept, come after the answer had already put me on the mic: no line about myself.
            notify();
        } else {
            addSystem(guest.displayName() + QStringLiteral(" 上麦了"));
        }
    } else if (type == u"live_cohost_end") {
        const qint64 playerId = event.integer("targetId");
        // Taking the entry out tells whether the player was still listed, so a repeated end event
        // adds no second line.
        const std::optional<LiveCoHost> removed =
            m_onMic.contains(playerId) ? std::optional<LiveCoHost>(m_onMic.take(playerId)) : std::nullopt;
        if (forMe && m_coHostPhase == LiveCoHostPhase::onMic) {
            spawnDetached(this, leaveMic(), kRoomCoTag);
            addSystem(event.str("reason") == u"hangup" ? QStringLiteral("主播结束了与你的连麦")
                                                       : QStringLiteral("你已下麦"));
        } else if (removed && !forMe) {
            addSystem(removed->displayName() + QStringLiteral(" 下麦了"));
        }
        syncViews();
    }
}
