#include "models/incoming_message.h"

#include "models/avatar_media_model.h"
#include "models/chat_signalr_handlers.h"
#include "models/message_model.h"
#include "models/upload_config.h"
#include "utils/json/json_parse.h"
#include "utils/utf8_boundary.h"

using Json = nlohmann::ordered_json;
using H = ChatSignalRHandlers;

namespace {

std::optional<QString> trimmedOrNone(const std::optional<QString>& text) {
    if (!text) {
        return std::nullopt;
    }
    const QString trimmed = text->trimmed();
    return trimmed.isEmpty() ? std::nullopt : std::optional<QString>(trimmed);
}

// The red packet under the first of its spellings that holds a value; only a map is read.
std::optional<RedPacketPayload> redPacketOf(const Json& map) {
    for (const char* key : {"redPacket", "RedPacket", "red_packet"}) {
        const auto it = map.find(key);
        if (it != map.end() && !it->is_null()) {
            return it->is_object() ? std::optional<RedPacketPayload>(RedPacketPayload::fromJson(*it))
                                   : std::nullopt;
        }
    }
    return std::nullopt;
}

// The text read in place: the JSON value is not copied first, since a text may be megabytes long.
// Cuts every text of `value` longer than `maxBytes` to its head and the cut mark, in place, freeing the rest.
void cutTexts(Json& value, std::size_t maxBytes, int depth) {
    if (value.is_string()) {
        std::string& text = value.get_ref<std::string&>();
        if (text.size() > maxBytes) {
            const std::string mark = ChatMessage::cutMark.toStdString();
            text.resize(Utf8::headLength(text, maxBytes - mark.size()));
            text += mark;
            text.shrink_to_fit();
        }
        return;
    }
    if (depth < JsonParse::maxDepth && (value.is_object() || value.is_array())) {
        for (Json& child : value) {
            cutTexts(child, maxBytes, depth + 1);
        }
    }
}

// The event's texts cut as ChatMessage::fromJson cuts them, before anything here reads, copies or keeps them:
// the text to its stored size, the type to more than any type name, every other text to the field size.
void cutOversizedTexts(Json& map) {
    for (auto it = map.begin(); it != map.end(); ++it) {
        const std::string& key = it.key();
        const std::size_t maxBytes = key == "text" || key == "Text"   ? std::size_t(ChatMessage::maxTextBytes)
                                     : key == "type" || key == "Type" ? std::size_t(64)
                                                                      : std::size_t(ChatMessage::maxFieldBytes);
        cutTexts(it.value(), maxBytes, 1);
    }
}

QString textOf(const Json& map) {
    for (const char* key : {"text", "Text"}) {
        const auto it = map.find(key);
        if (it != map.end() && !it->is_null()) {
            return it->is_string() ? QString::fromStdString(it->get_ref<const std::string&>())
                                   : H::textOf(*it);
        }
    }
    return {};
}

} // namespace

std::optional<IncomingMessage> IncomingMessage::read(const Json& raw, ChatType kind) {
    std::optional<Json> map = H::normalizeIncomingData(raw);
    if (!map) {
        return std::nullopt;
    }
    return readMap(std::move(*map), kind);
}

IncomingMessage IncomingMessage::readMap(Json map, ChatType kind) {
    if (map.is_object()) {
        cutOversizedTexts(map);
    }
    IncomingMessage message;
    message.kind = kind;
    const Json id = H::field(map, "id");
    message.serverId = H::parseInt(id);
    message.idText = H::textOf(id);
    message.clientMessageId = trimmedOrNone(H::pickString(map, "clientMessageId", "ClientMessageId"));
    message.senderId = H::parseInt(H::field(map, "senderId"));
    message.toId = H::parseInt(H::field(map, "toId"));
    const Json type = H::field(map, "type");
    message.typeName = H::textOf(type);
    message.type = H::parseMessageType(type);
    message.text = textOf(map);
    message.timestamp = H::parseTimestamp(H::field(map, "timestamp"));
    message.media = H::parseMedia(H::field(map, "media"));
    // Looked up in place: a card's texts can be long, and field() copies its value.
    const Json* card = nullptr;
    for (const char* key : {"linkCard", "LinkCard"}) {
        if (const auto it = map.find(key); it != map.end() && !it->is_null()) {
            card = &*it;
            break;
        }
    }
    message.linkCard = card ? H::parseLinkCard(*card) : std::nullopt;
    if (message.type == MessageType::linkCard && !message.linkCard && !message.text.trimmed().isEmpty()) {
        LinkCardPayload card;
        card.linkUrl = message.text.trimmed();
        card.status = LinkCardStatus::pending;
        message.linkCard = card;
    }
    message.redPacket = redPacketOf(map);
    message.senderName = H::pickString(map, "senderName", "SenderName");
    if (const Json avatar = H::field(map, "senderAvatar"); !avatar.is_null()) {
        message.senderAvatar = H::textOf(avatar);
    }
    message.senderAvatarMedia = H::field(map, "senderAvatarMedia");
    message.payload = std::move(map);
    return message;
}

std::optional<QString> IncomingMessage::senderAvatarMediaText() const {
    if (senderAvatarMedia.is_null()) {
        return std::nullopt;
    }
    return H::textOf(senderAvatarMedia);
}

std::optional<QString> IncomingMessage::roomAvatar() const {
    const std::optional<AvatarMediaModel> media = AvatarMediaModel::fromDynamic(senderAvatarMedia);
    if (std::optional<QString> resolved = UploadConfig::resolveAvatarUrl(media)) {
        if (!resolved->trimmed().isEmpty()) {
            return resolved;
        }
    }
    const QString plain = senderAvatar.value_or(QString()).trimmed();
    for (const char* scheme : {"http://", "https://", "file://", "content://"}) {
        if (plain.startsWith(QLatin1String(scheme))) {
            return plain;
        }
    }
    return std::nullopt;
}

ChatMessage IncomingMessage::storedCopy(qint64 currentUserId) const {
    return ChatMessage::fromJson(payload, currentUserId);
}
