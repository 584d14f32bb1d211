#pragma once

#include <QString>

// The texts of the calls tab and the call peer page. They exist in Chinese only, except the tab's title.
class CallHistoryTexts {
public:
    // Chinese when the active set is the Chinese one, else English.
    static QString callsTitle();

    static QString retry() { return QStringLiteral("重试"); }
    static QString noCalls() { return QStringLiteral("暂无通话记录"); }
    static QString callInfo() { return QStringLiteral("通话信息"); }
    static QString deleteAction() { return QStringLiteral("删除"); }
    static QString deleted() { return QStringLiteral("已删除"); }
    static QString video() { return QStringLiteral("视频"); }
    static QString voice() { return QStringLiteral("语音"); }
    static QString outgoing(const QString& kind) { return QStringLiteral("呼出%1通话").arg(kind); }
    static QString incoming(const QString& kind) { return QStringLiteral("呼入%1通话").arg(kind); }
    static QString missed(const QString& kind) { return QStringLiteral("未接%1通话").arg(kind); }
    static QString notConnected(const QString& kind) { return QStringLiteral("未接通%1通话").arg(kind); }
    static QString peerRejected() { return QStringLiteral("对方已拒接"); }
    static QString peerBusy() { return QStringLiteral("对方忙线"); }

    // The peer page.
    static QString callRecords() { return QStringLiteral("通话记录"); }
    static QString noPeerCalls() { return QStringLiteral("暂无通话"); }
    static QString sendMessage() { return QStringLiteral("发消息"); }
    static QString seconds(qint64 n) { return QStringLiteral("%1秒").arg(n); }
    static QString minutesSeconds(qint64 minutes, qint64 seconds) {
        return QStringLiteral("%1分%2秒").arg(minutes).arg(seconds, 2, 10, QLatin1Char('0'));
    }
};
