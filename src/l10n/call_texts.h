#pragma once

#include <QString>

// The texts of the call screen. Calls exist in Chinese only, whatever the active language.
class CallTexts {
public:
    static QString calling() { return QStringLiteral("正在呼叫…"); }
    static QString invitesVideo() { return QStringLiteral("邀请你视频通话"); }
    static QString invitesVoice() { return QStringLiteral("邀请你语音通话"); }
    static QString connecting() { return QStringLiteral("连接中…"); }
    static QString inVideoCall() { return QStringLiteral("视频通话中"); }
    static QString inVoiceCall() { return QStringLiteral("语音通话中"); }
    static QString reject() { return QStringLiteral("拒接"); }
    static QString accept() { return QStringLiteral("接听"); }
    static QString cancel() { return QStringLiteral("取消"); }
    static QString hangUp() { return QStringLiteral("挂断"); }
};
