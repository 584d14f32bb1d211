#pragma once

#include "models/message_model.h"

#include <nlohmann/json.hpp>

#include <QString>

struct PayloadContext;

// The at-rest form of a message: one JSON object with a fixed key order; optional keys are left out
// when the message has no value for them, never written as null. isMe is not stored.
class MessagePayloadCodec {
public:
    using Json = nlohmann::ordered_json;

    // The stored text of a message is cut to this many UTF-8 bytes (at a character boundary) and then ends
    // with cutMark, the map carrying "textCut": true. The service sets no length of its own; no person writes
    // a megabyte, while a hostile one would cost the disk, every page read and every retention pass. Messages
    // read from the service are cut to the same size on arrival (ChatMessage::maxTextBytes).
    static constexpr qsizetype maxStoredTextBytes = 1024 * 1024;
    static inline const QString cutMark = QStringLiteral("\u2026");

    static Json toMap(const ChatMessage& message);
    static QString encode(const ChatMessage& message);
    // Throws MessagePayloadFormatError when the text is not a JSON object; the error names the text's
    // length and the context, never its content.
    static ChatMessage decode(const QString& text, qint64 currentUserId);
    static ChatMessage decode(const QString& text, qint64 currentUserId, const PayloadContext& context);

private:
    static Json mediaToMap(const MessageMedia& media);
};
