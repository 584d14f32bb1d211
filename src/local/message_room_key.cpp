/*
 * Turns a chat type and id into room key text and a stored id into a number, reporting unusable
 * input by an empty result instead of an exception.
 */
#include "local/message_room_key.h"

#include <QRegularExpression>

QString MessageRoomKey::from(ChatType chatType, qint64 id) {
    if (id < 1) {
        return {};
    }
    return (chatType == ChatType::group ? QStringLiteral("group:") : QStringLiteral("direct:")) +
           QString::number(id);
}

std::optional<qint64> parseServerMessageId(const QString& id) {
    static const QRegularExpression decimal(QStringLiteral("^[+-]?[0-9]+$"));
    const QString trimmed = id.trimmed();
    if (trimmed.isEmpty() || trimmed.startsWith(QLatin1String("local_")) ||
        !decimal.match(trimmed).hasMatch()) {
        return std::nullopt;
    }
    bool ok = false;
    // A digit string beyond the qint64 range passes the pattern but clears ok; "+42" yields 42,
    // while "-5" converts and then fails the sign check.
    const qint64 value = trimmed.toLongLong(&ok);
    if (!ok || value <= 0) {
        return std::nullopt;
    }
    return value;
}
