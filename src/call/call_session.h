#pragma once

#include <QString>
#include <QtGlobal>

#include <optional>

enum class CallMediaType { audio, video };

// Where a one-to-one call stands. A call never enters `ended`: every end returns to `idle`, and every test
// for "no call" accepts both.
enum class CallPhase { idle, outgoingRinging, incomingRinging, connecting, inCall, ended };

// The phase as logs and the call test agents spell it.
const char* callPhaseName(CallPhase phase);

enum class CallDirection { outgoing, incoming };

// One entry into an RTC room: what the media engine service reads to log in and publish. Calls and group
// voice each build one for their room; a call also keeps its peer and direction here.
struct CallSession {
    QString callId;
    QString roomId;
    qint64 appId = 0;  // from the last token; 0 until one was issued
    QString rtcUserId; // the RTC user id the token was issued for
    QString token;     // empty until a token was issued
    CallMediaType mediaType = CallMediaType::audio;
    qint64 peerUserId = 0;
    QString peerName;
    std::optional<QString> peerAvatar;
    CallDirection direction = CallDirection::outgoing;
};

inline QString callMediaTypeWire(CallMediaType type) {
    return type == CallMediaType::video ? QStringLiteral("video") : QStringLiteral("audio");
}

inline bool callPhaseIsLive(CallPhase phase) {
    return phase != CallPhase::idle && phase != CallPhase::ended;
}
