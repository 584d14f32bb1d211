/*
 * Turns a ChatMessage into the JSON text that is stored and turns such text back into a message.
 * On the way out, toMap builds the object key by key, with mediaToMap for the attachment and
 * storedText bounding the body, and encode serialises it. On the way in, decode checks nesting
 * depth, parses without exceptions and requires an object before ChatMessage::fromJson reads it.
 * No state is kept between calls.
 */
#include "local/message_payload_codec.h"

#include "local/message_payload_error.h"
#include "local/message_payload_vault.h"
#include "utils/json/json_parse.h"
#include "utils/utf8_boundary.h"

namespace {

using Json = MessagePayloadCodec::Json;

Json text(const QString& value) {
    return value.toStdString();
}

void putOptional(Json& json, const char* key, const std::optional<QString>& value) {
    if (value) {
        json[key] = text(*value);
    }
}

// The UTF-8 of a message text as stored: whole, or its longest head within the bound followed by the mark.
std::string storedText(const QString& value, bool* cut) {
    // With a bound of 1048576, the shortcut below takes texts up to 349525 units: at three bytes
    // each they need at most 1048575. A surrogate pair stays within that rate, being four bytes
    // for two units.
    constexpr qsizetype bound = MessagePayloadCodec::maxStoredTextBytes;
    *cut = false;
    // A UTF-16 unit takes at most three UTF-8 bytes, so a text this short is never cut.
    if (value.size() <= bound / 3) {
        return value.toStdString();
    }
    // The head only: a longer text is never encoded whole. A pair split by the head loses its first half.
    QStringView head = QStringView(value).left(bound);
    // A lone first half would be encoded as a replacement character. A high surrogate ending an
    // uncut text is left alone, since it belongs to the text itself.
    if (head.size() < value.size() && head.back().isHighSurrogate()) {
        head.chop(1);
    }
    QByteArray utf8 = head.toUtf8();
    // Between the two limits only the encoded size decides: 600000 ASCII letters fit and stay
    // whole, while 400000 three-byte characters need 1200000 bytes and are cut.
    if (head.size() == value.size() && utf8.size() <= bound) {
        return utf8.toStdString();
    }
    // Cutting inside a multi-byte character would leave invalid UTF-8, on which dump() throws.
    utf8.truncate(
        qsizetype(Utf8::headLength(std::string_view(utf8.constData(), size_t(utf8.size())), bound)));
    // The bound covers the head alone; the mark's three bytes come on top, so a cut text can reach
    // 1048579 bytes.
    utf8 += MessagePayloadCodec::cutMark.toUtf8();
    *cut = true;
    return utf8.toStdString();
}

} // namespace

Json MessagePayloadCodec::mediaToMap(const MessageMedia& media) {
    Json json = Json::object();
    json["path"] = text(media.path);
    putOptional(json, "thumbnailPath", media.thumbnailPath);
    putOptional(json, "posterPath", media.posterPath);
    putOptional(json, "providerKey", media.providerKey);
    if (media.assetId) {
        json["assetId"] = *media.assetId;
    }
    // A JSON null counts as absent too, which keeps nulls out of the stored map.
    if (media.processStatus && !media.processStatus->is_null()) {
        json["processStatus"] = *media.processStatus; // a number or a text, exactly as it was read
    }
    putOptional(json, "fileName", media.fileName);
    if (media.fileSize) {
        json["fileSize"] = *media.fileSize;
    }
    putOptional(json, "mimeType", media.mimeType);
    if (media.aspectRatio) {
        json["aspectRatio"] = *media.aspectRatio;
    }
    if (media.duration) {
        // Only the bare count is stored, without its unit, so changing the unit of the duration
        // type would change what existing rows mean.
        json["duration"] = qint64(media.duration->count());
    }
    if (media.bytes) {
        Json list = Json::array();
        for (const char byte : *media.bytes) {
            // char may be signed: without the cast through quint8, byte 0xFF could be stored as -1
            // instead of 255.
            list.push_back(int(quint8(byte)));
        }
        json["bytes"] = std::move(list);
    }
    return json;
}

// The map keeps insertion order, so the order of these assignments is the key order of the stored
// text.
Json MessagePayloadCodec::toMap(const ChatMessage& m) {
    Json json = Json::object();
    json["id"] = text(m.id);
    putOptional(json, "clientMessageId", m.clientMessageId);
    bool cut = false;
    json["text"] = storedText(m.text, &cut);
    if (cut) {
        json["textCut"] = true;
    }
    json["timestamp"] = m.timestamp.toMSecsSinceEpoch();
    json["senderId"] = m.senderId;
    json["toId"] = m.toId;
    putOptional(json, "senderName", m.senderName);
    putOptional(json, "senderAvatar", m.senderAvatar);
    if (m.senderAvatarMedia) {
        json["senderAvatarMedia"] = m.senderAvatarMedia->toJson();
    }
    json["type"] = text(messageTypeWireName(m.type));
    if (m.media) {
        json["media"] = mediaToMap(*m.media);
    }
    if (m.linkCard) {
        json["linkCard"] = m.linkCard->toJson();
    }
    if (m.redPacket) {
        json["redPacket"] = m.redPacket->toJson();
    }
    // Tests presence, not the value: a known false is written, and only an unknown state is left
    // out.
    if (m.isRecalled) {
        json["isRecalled"] = *m.isRecalled;
    }
    if (m.isRead) {
        json["isRead"] = *m.isRead;
    }
    return json;
}

QString MessagePayloadCodec::encode(const ChatMessage& message) {
    return QString::fromStdString(toMap(message).dump());
}

ChatMessage MessagePayloadCodec::decode(const QString& text, qint64 currentUserId) {
    return decode(text, currentUserId, PayloadContext{});
}

ChatMessage MessagePayloadCodec::decode(const QString& text, qint64 currentUserId,
                                        const PayloadContext& context) {
    // Parsed without exceptions: a parser's message quotes the text it stopped at.
    const std::string utf8 = text.toStdString();
    // Depth is checked before parsing, so a too deeply nested text never reaches the parser; it
    // gets a discarded value instead and shares the error path below.
    const bool shallow = JsonParse::withinDepth(utf8);
    const Json json = shallow ? JsonParse::parseOrDiscarded(utf8) : Json(Json::value_t::discarded);
    if (json.is_discarded() || !json.is_object()) {
        QString where;
        if (!context.roomKey.isEmpty() || context.messageId != 0) {
            where = QStringLiteral(", room %1, message %2").arg(context.roomKey).arg(context.messageId);
        }
        throw MessagePayloadFormatError(
            QStringLiteral("Invalid message payload: %1 (%2 characters%3)")
                .arg(!shallow              ? QString::fromLatin1(JsonParse::tooDeepMessage())
                     : json.is_discarded() ? QStringLiteral("not JSON")
                                           : QStringLiteral("not a JSON object"))
                .arg(text.size())
                .arg(where)
                .toStdString());
    }
    return ChatMessage::fromJson(json, currentUserId);
}
