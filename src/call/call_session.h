#pragma once

#include <QString>
#include <QtGlobal>

enum class CallMediaType { audio, video };

// One entry into an RTC room: what the media engine service reads to log in and publish. Calls and group
// voice each build one for their room.
struct CallSession {
    QString callId;
    QString roomId;
    qint64 appId = 0;  // from the last token; 0 until one was issued
    QString rtcUserId; // the RTC user id the token was issued for
    QString token;     // empty until a token was issued
    CallMediaType mediaType = CallMediaType::audio;
};
