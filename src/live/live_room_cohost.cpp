#include "live/live_room_controller.h"

#include "live/live_format.h"
#include "live/live_stream_view_manager.h"
#include "platform/rtc/rtc_engine.h"
#include "utils/async/spawn_detached.h"

#include <algorithm>
#include <cmath>

namespace {

const QString kRoomCoTag = QStringLiteral("[Live]");
constexpr int kRoomCoMaxSeats = 4;

std::optional<int> roomCoScore(double score) {
    return int(std::lround(score));
}

} // namespace

// ---- Seats

std::optional<QString> LiveRoomController::pkOpponentStreamId() const {
    if (!isInPk()) {
        return std::nullopt;
    }
    const LivePkSide* opponent = opponentPkSide(*m_pk);
    return opponent ? std::optional<QString>(opponent->streamId) : std::nullopt;
}

QList<LiveStreamSeat> LiveRoomController::pkSeats(const LivePkSide& own, const LivePkSide& opponent) const {
    const QString hostStream = hostStreamId();
    LiveStreamSeat mine;
    mine.streamId = hostStream;
    mine.team = LiveSeatTeam::Self;
    mine.score = roomCoScore(own.score);
    if (m_isHost) {
        mine.name = m_myName;
        mine.avatar = liveMediaUrl(m_myAvatar);
        mine.isLocal = true;
        mine.micOff = m_micMuted;
    } else {
        if (m_detail) {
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
    const bool hostKnown = m_detail && (m_detail->host.id > 0 || m_detail->host.nickName.has_value());
    for (const RtcStream* stream : remote) {
        LiveStreamSeat seat;
        seat.streamId = stream->streamId;
        if (stream->streamId == hostStream && hostKnown) {
            const LiveHostBrief& brief = m_detail->host;
            const QString nick = brief.nickName.value_or(QString()).trimmed();
            seat.name = nick.isEmpty() ? QStringLiteral("主播") + QString::number(brief.id) : nick;
            seat.avatar = liveMediaUrl(brief.avatar);
        } else {
            bool isNumber = false;
            const qint64 playerId = stream->user.userId.toLongLong(&isNumber);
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
    notify();
}
