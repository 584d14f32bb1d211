#pragma once

#include <QString>

// The texts of the group voice screen. Group voice exists in Chinese only, whatever the active language.
class GroupVoiceTexts {
public:
    static QString title() { return QStringLiteral("群语音通话"); }
    static QString talking(int count) { return QString::number(count) + QStringLiteral(" 人正在通话"); }
    static QString host() { return QStringLiteral("发起人"); }
    static QString mute() { return QStringLiteral("静音"); }
    static QString muted() { return QStringLiteral("已静音"); }
    static QString end() { return QStringLiteral("结束"); }
    static QString leave() { return QStringLiteral("离开"); }
};
