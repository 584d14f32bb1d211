/*
 * Builds the same kind of text message in two shapes: JSON as sent to the hub, and the ChatMessage
 * model.
 */
#include "support/sample_messages.h"

#include <QDateTime>

namespace testkit {

nlohmann::ordered_json hubTextMessage(qint64 senderId, qint64 toId, const QString& clientId,
                                      const QString& text, qint64 timestampMs) {
    // Ids of people and the timestamp stay JSON numbers, while the message id is a string. The
    // ordered type keeps the keys in the order written here.
    return nlohmann::ordered_json{{"id", "0"},
                                  {"clientMessageId", clientId.toStdString()},
                                  {"text", text.toStdString()},
                                  {"timestamp", timestampMs},
                                  {"senderId", senderId},
                                  {"toId", toId},
                                  {"type", "text"}};
}

ChatMessage textMessageAt(qint64 id, qint64 timestampMs, const QString& text, qint64 senderId, qint64 toId) {
    ChatMessage m;
    m.id = QString::number(id);
    m.text = text;
    m.senderId = senderId;
    m.toId = toId;
    // Milliseconds since the epoch, so the instant does not depend on the local time zone.
    m.timestamp = QDateTime::fromMSecsSinceEpoch(timestampMs);
    return m;
}

} // namespace testkit
