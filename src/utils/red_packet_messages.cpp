/*
 * Trims the service's answer and, for a Chinese interface, swaps it for a fixed translation found
 * in a table.
 */
#include "utils/red_packet_messages.h"

#include <QHash>

QString localizeRedPacketGrabMessage(const QLocale& locale, const QString& message) {
    const QString trimmed = message.trimmed();
    if (trimmed.isEmpty()) {
        // A blank message goes back untouched, its spaces included.
        return message;
    }
    // Qt maps deprecated language codes to their current ones.
    if (!QLocale::languageToCode(locale.language()).startsWith(QLatin1String("zh"))) {
        return trimmed;
    }
    static const QHash<QString, QString> chinese{
        {QStringLiteral("exclusive for others"), QStringLiteral("这是发给其他人的专属红包")},
        {QStringLiteral("expired"), QStringLiteral("红包已过期")},
        {QStringLiteral("finished"), QStringLiteral("手慢了，红包已领完")},
        {QStringLiteral("cannot grab own packet"), QStringLiteral("不能领取自己发出的红包")},
        {QStringLiteral("no permission"), QStringLiteral("无权领取该红包")},
        {QStringLiteral("not in group"), QStringLiteral("你不在该群中")},
        {QStringLiteral("busy, retry later"), QStringLiteral("系统繁忙，请稍后重试")},
        {QStringLiteral("too slow, retry"), QStringLiteral("手慢了，请重试")},
        {QStringLiteral("already claimed"), QStringLiteral("你已经领取过了")},
        {QStringLiteral("ok"), QStringLiteral("领取成功")},
    };
    // Keys in the table must be lower case, since the answer is lower-cased for the lookup:
    // "Expired" finds "expired". The fallback keeps the answer's own case.
    return chinese.value(trimmed.toLower(), trimmed);
}
