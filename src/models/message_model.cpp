/*
 * Turns chat message JSON into ChatMessage values and back, together with the media, link card and
 * red packet a message can carry. ChatMessage::fromJson reads the outer fields first, then tries
 * the message text as a nested JSON envelope for payloads still missing, and last builds a card
 * from the bare text of a link-card message. Small helpers in the unnamed namespaces do the
 * lenient reading: they cut long text and turn unusable values into none or a default. The toJson
 * methods leave out optional fields that are not set, so that a later read finds them absent
 * again.
 */
#include "models/message_model.h"

#include "models/chat_json_rules.h"
#include "models/upload_config.h"
#include "utils/json/json_parse.h"
#include "utils/json/json_reader.h"
#include "utils/shown_text.h"
#include "utils/utf8_boundary.h"

#include <QRegularExpression>
#include <QUrl>

#include <cmath>

using Json = nlohmann::ordered_json;

namespace {

// The JSON library keeps strings as UTF-8 while QString is UTF-16; the toJson methods here convert
// their text through this helper.
Json textJson(const QString& text) {
    return Json(text.toStdString());
}

// The value under the first of `keys` that holds one (null counts as none).
const Json* findFirst(const Json& object, std::initializer_list<const char*> keys) {
    if (!object.is_object()) {
        return nullptr;
    }
    // The order of the keys is their priority. A null under "linkCard" is passed over, so a value
    // under "link_card" can still be used.
    for (const char* key : keys) {
        auto it = object.find(key);
        if (it != object.end() && !it->is_null()) {
            // Points into `object`, so the result must not be used after that value is changed or
            // destroyed.
            return &*it;
        }
    }
    return nullptr;
}

// Message flags: a boolean, a number other than 0, or a text reading "true" once trimmed and lower-cased.
std::optional<bool> readMessageFlag(const Json& object, const JsonKey& key) {
    // None means the flag was not given, which callers keep apart from an explicit false.
    const Json* value = JsonReader::find(object, key);
    if (!value) {
        return std::nullopt;
    }
    if (value->is_boolean()) {
        return value->get<bool>();
    }
    if (value->is_number()) {
        return value->get<double>() != 0;
    }
    // A text other than "true" gives false, not none: the string "1" is false although the number
    // 1 is true.
    return ChatJsonRules::anyText(*value).value_or(QString()).trimmed().toLower() == u"true";
}

// A real from a number, else from its text; none when that fails.
std::optional<double> realFrom(const Json& value) {
    if (value.is_number()) {
        // NaN and the infinities have no JSON form and would be written back as null, so they are
        // refused here.
        const double d = value.get<double>();
        return std::isfinite(d) ? std::optional<double>(d) : std::nullopt;
    }
    const std::optional<QString> text = ChatJsonRules::anyText(value);
    if (!text) {
        return std::nullopt;
    }
    bool ok = false;
    const double d = text->trimmed().toDouble(&ok);
    return ok && std::isfinite(d) ? std::optional<double>(d) : std::nullopt;
}

// Keeps a value that was not given apart from 0. A value that cannot be converted also gives none.
std::optional<qint64> optionalInt(const Json& object, const JsonKey& key) {
    const Json* value = JsonReader::find(object, key);
    return value ? JsonReader::toInt64Opt(*value) : std::nullopt;
}

// None unless "bytes" is an array; an empty array gives an empty but present QByteArray. Entries
// that are no numbers are skipped, so the result can be shorter than the array.
std::optional<QByteArray> readBytes(const Json& object) {
    const Json* value = JsonReader::find(object, "bytes");
    if (!value || !value->is_array()) {
        return std::nullopt;
    }
    QByteArray bytes;
    bytes.reserve(int(value->size()));
    for (const Json& entry : *value) {
        if (!entry.is_number()) {
            continue;
        }
        // Entries are octets; anything wider keeps its low eight bits, as a byte list would.
        const std::optional<qint64> n = JsonReader::toInt64Opt(entry);
        // For example, 300 is stored as 44 and -1 as 255.
        if (n) {
            bytes.append(char(quint8(*n & 0xff)));
        }
    }
    return bytes;
}

// A card without a link address is dropped whole, so a card returned here has a non-blank linkUrl.
// Only the first non-null spelling is looked at: a string under "linkCard" ends the search even
// when "link_card" holds an object.
std::optional<LinkCardPayload> readLinkCard(const Json& object) {
    const Json* value = findFirst(object, {"linkCard", "link_card", "LinkCard"});
    if (!value || !value->is_object()) {
        return std::nullopt;
    }
    LinkCardPayload card = LinkCardPayload::fromJson(*value);
    if (card.linkUrl.trimmed().isEmpty()) {
        return std::nullopt;
    }
    return card;
}

// Unlike a link card, no field is required: an empty object already makes a packet with default
// values.
std::optional<RedPacketPayload> readRedPacket(const Json& object) {
    const Json* value = findFirst(object, {"redPacket", "red_packet", "RedPacket"});
    if (!value || !value->is_object()) {
        return std::nullopt;
    }
    return RedPacketPayload::fromJson(*value);
}

// The message text as a JSON object, when it is one.
std::optional<Json> envelopeOf(const QString& text) {
    // The test for both braces spares ordinary chat text a JSON parse. A text like "{hi}" passes
    // it and is turned away after the parse.
    const QString trimmed = text.trimmed();
    if (!trimmed.startsWith(u'{') || !trimmed.endsWith(u'}')) {
        return std::nullopt;
    }
    Json decoded = JsonParse::parseOrDiscarded(trimmed.toStdString());
    // A discarded value is not an object either, so this one test covers failed parses too.
    if (!decoded.is_object()) {
        return std::nullopt;
    }
    return decoded;
}

// Numbers and digit-only texts are epoch milliseconds; other texts are tried as ISO dates. Other
// JSON types, and values that cannot be read, end at the epoch.
QDateTime readTimestamp(const Json& object) {
    const Json* value = JsonReader::find(object, "timestamp");
    std::optional<QDateTime> time;
    if (value && value->is_number()) {
        if (const std::optional<qint64> ms = JsonReader::toInt64Opt(*value)) {
            time = ChatJsonRules::localTimeFromEpochMs(*ms);
        }
    } else if (value && value->is_string()) {
        const QString text = QString::fromStdString(value->get_ref<const std::string&>()).trimmed();
        // Tested before the ISO form so that "1700000000000" is taken as milliseconds. The pattern
        // is static and therefore built once.
        static const QRegularExpression digits(QStringLiteral("^-?\\d+$"));
        if (digits.match(text).hasMatch()) {
            bool ok = false;
            const qint64 ms = text.toLongLong(&ok);
            // A run of digits too long for 64 bits matches the pattern but fails here; it is not
            // tried as an ISO date, and the epoch is returned.
            if (ok) {
                time = ChatJsonRules::localTimeFromEpochMs(ms);
            }
        } else if (const std::optional<QDateTime> parsed = ChatJsonRules::parseIsoDateTime(text)) {
            time = parsed->toLocalTime();
        }
    }
    // The epoch rather than "now": the same stored payload must read back to the same time.
    return time.value_or(QDateTime::fromMSecsSinceEpoch(0));
}

// A message's fields are cut where they are read, and only the head of a longer value is ever converted, so
// an oversized field costs its bytes once (in the parsed reply), not again in every copy made of the message.
std::optional<QString> cutText(const Json* value, qsizetype maxBytes) {
    if (!value || value->is_null() || value->is_boolean()) {
        return value ? ChatJsonRules::anyText(*value) : std::nullopt;
    }
    // Invalid UTF-8 inside a built (not parsed) value must not throw here.
    const std::string dumped =
        value->is_string() ? std::string() : value->dump(-1, ' ', false, Json::error_handler_t::replace);
    // A string is read in place in the JSON value without a copy. Other values are read from their
    // compact JSON text, which has to live in the named `dumped` because this reference points to
    // it.
    const std::string& bytes = value->is_string() ? value->get_ref<const std::string&>() : dumped;
    if (qsizetype(bytes.size()) <= maxBytes) {
        return QString::fromUtf8(bytes.data(), qsizetype(bytes.size()));
    }
    // The mark's own size is taken off the limit so that the cut text with its mark still fits:
    // with a limit of 100 bytes and a 3-byte mark, at most 97 bytes of the value are kept.
    // maxBytes must not be smaller than the mark, since the difference becomes an unsigned size.
    static const qsizetype markBytes = ChatMessage::cutMark.toUtf8().size();
    // A cut inside a multi-byte character would decode to a replacement character at the end,
    // hence headLength instead of a plain byte count.
    const std::size_t end = Utf8::headLength(bytes, std::size_t(maxBytes - markBytes));
    return QString::fromUtf8(bytes.data(), qsizetype(end)) + ChatMessage::cutMark;
}

// Keeps outer spaces and empty text as they are. Use readTrimmedCut where a blank value should
// count as not given.
std::optional<QString> readCut(const Json& object, const JsonKey& key,
                               qsizetype maxBytes = ChatMessage::maxFieldBytes) {
    return cutText(JsonReader::find(object, key), maxBytes);
}

// Blank text becomes none, so a caller's value_or default covers blank as well as missing values:
// a scene of two spaces reads as "friend". The cut comes before the trim, so outer spaces count
// towards the limit.
std::optional<QString> readTrimmedCut(const Json& object, const JsonKey& key) {
    const std::optional<QString> text = readCut(object, key);
    if (!text) {
        return std::nullopt;
    }
    const QString trimmed = text->trimmed();
    return trimmed.isEmpty() ? std::nullopt : std::optional<QString>(trimmed);
}

} // namespace

// parseType must be able to read these names back; it ignores underscores and case, so "link_card"
// and "red_packet" fit. The return after the switch serves values outside the enum.
QString messageTypeWireName(MessageType type) {
    switch (type) {
    case MessageType::text:
        return QStringLiteral("text");
    case MessageType::image:
        return QStringLiteral("image");
    case MessageType::video:
        return QStringLiteral("video");
    case MessageType::audio:
        return QStringLiteral("audio");
    case MessageType::file:
        return QStringLiteral("file");
    case MessageType::linkCard:
        return QStringLiteral("link_card");
    case MessageType::redPacket:
        return QStringLiteral("red_packet");
    }
    return QStringLiteral("text");
}

// LinkCardPayload::fromJson reads these names back. It also takes "fail" and "error", which are
// therefore written again as "failed".
QString linkCardStatusWireName(LinkCardStatus status) {
    switch (status) {
    case LinkCardStatus::pending:
        return QStringLiteral("pending");
    case LinkCardStatus::success:
        return QStringLiteral("success");
    case LinkCardStatus::failed:
        return QStringLiteral("failed");
    }
    return QStringLiteral("pending");
}

// --- MessageMedia ---

Json MessageMedia::toJson() const {
    // The path is written in any case, because parseMedia rejects media without one.
    Json json = Json::object();
    json["path"] = textJson(path);
    const auto putText = [&json](const char* key, const std::optional<QString>& value) {
        if (value) {
            json[key] = textJson(*value);
        }
    };
    putText("thumbnailPath", thumbnailPath);
    putText("posterPath", posterPath);
    putText("providerKey", providerKey);
    if (assetId) {
        json["assetId"] = *assetId;
    }
    if (processStatus) {
        json["processStatus"] = *processStatus;
    }
    putText("fileName", fileName);
    if (fileSize) {
        json["fileSize"] = *fileSize;
    }
    putText("mimeType", mimeType);
    if (aspectRatio) {
        json["aspectRatio"] = *aspectRatio;
    }
    if (duration) {
        // parseMedia reads this number back as milliseconds.
        json["duration"] = qint64(duration->count());
    }
    if (bytes) {
        Json list = Json::array();
        // The step through quint8 matters where char is signed: byte 0xFF would otherwise be
        // written as -1 instead of 255.
        for (char byte : *bytes) {
            list.push_back(int(quint8(byte)));
        }
        json["bytes"] = std::move(list);
    }
    return json;
}

// --- LinkCardPayload ---

namespace {

// A card's title and description come from the linked page, whatever its size: they are cut where they are
// read, and only the head of a longer text is ever converted.
std::optional<QString> readCardText(const LinkCardPayload::Json& json, const char* key) {
    constexpr qsizetype maxChars = LinkCardPayload::maxTextChars;
    const auto found = json.is_object() ? json.find(key) : json.end();
    // Missing keys, values that are not strings and texts short enough to convert whole take the
    // ordinary path; only longer strings need the head cut below.
    if (found == json.end() || !found->is_string() ||
        found->get_ref<const std::string&>().size() <= std::size_t(4 * maxChars)) {
        return readTrimmedCut(json, key);
    }
    const std::string& value = found->get_ref<const std::string&>();
    // A UTF-8 character takes at most four bytes, so this many bytes are enough for maxChars
    // characters. With a limit of 100 characters, 400 bytes are looked at, however long the text
    // is.
    const std::size_t end = Utf8::headLength(value, std::size_t(4 * maxChars));
    const QString head = QString::fromUtf8(value.data(), qsizetype(end)).trimmed();
    // Judged by the head alone: a text that opens with that much white space counts as blank even
    // if words follow.
    if (head.isEmpty()) {
        return std::nullopt;
    }
    return ShownText::cut(head, maxChars);
}

} // namespace

// A missing link address is no error here: the card comes back with an empty linkUrl, and
// readLinkCard then refuses it.
LinkCardPayload LinkCardPayload::fromJson(const Json& json) {
    LinkCardPayload card;
    card.linkUrl = readTrimmedCut(json, "linkUrl").value_or(QString());
    card.sourceHost = readTrimmedCut(json, "sourceHost");
    // The host is worked out from the address only when none was sent. QUrl reads an address
    // without a scheme as a path, which has no host, so the source then stays none.
    if (!card.sourceHost && !card.linkUrl.isEmpty()) {
        const QUrl url(card.linkUrl);
        if (url.isValid() && !url.host().isEmpty()) {
            card.sourceHost = url.host();
        }
    }
    card.title = readCardText(json, "title");
    card.imageUrl = readTrimmedCut(json, "imageUrl");
    card.desc = readCardText(json, "desc");
    // The second key is tried only when "desc" is missing or blank; toJson writes either one back
    // as "desc".
    if (!card.desc) {
        card.desc = readCardText(json, "description");
    }
    // Missing and unknown states fall through to pending, so a new state name does not make the
    // read fail.
    const QString status = readCut(json, "status").value_or(QString()).trimmed().toLower();
    if (status == u"success") {
        card.status = LinkCardStatus::success;
    } else if (status == u"failed" || status == u"fail" || status == u"error") {
        card.status = LinkCardStatus::failed;
    } else {
        card.status = LinkCardStatus::pending;
    }
    return card;
}

Json LinkCardPayload::toJson() const {
    Json json = Json::object();
    if (title) {
        json["title"] = textJson(*title);
    }
    if (desc) {
        json["desc"] = textJson(*desc);
    }
    if (imageUrl) {
        json["imageUrl"] = textJson(*imageUrl);
    }
    json["linkUrl"] = textJson(linkUrl);
    // A host derived in fromJson is written like a sent one, so the next read takes it as given.
    if (sourceHost) {
        json["sourceHost"] = textJson(*sourceHost);
    }
    json["status"] = textJson(linkCardStatusWireName(status));
    return json;
}

// --- RedPacketPayload ---

RedPacketPayload RedPacketPayload::fromJson(const Json& json) {
    // Blank or missing texts take the defaults given here, while the optional ones become none.
    RedPacketPayload packet;
    packet.packetId = JsonReader::readInt64(json, "packetId");
    packet.packetType = readTrimmedCut(json, "packetType").value_or(QStringLiteral("direct"));
    packet.scene = readTrimmedCut(json, "scene").value_or(QStringLiteral("friend"));
    packet.blessing = readTrimmedCut(json, "blessing");
    packet.coverStyle = readTrimmedCut(json, "coverStyle");
    const Json* total = JsonReader::find(json, "totalAmount");
    // Text amounts are accepted, so "12.5" gives 12.5. A missing and an unreadable total both read
    // as 0.
    packet.totalAmount = total ? realFrom(*total).value_or(0.0) : 0.0;
    packet.totalCount = JsonReader::readInt(json, "totalCount");
    packet.remainCount = JsonReader::readInt(json, "remainCount");
    packet.targetPlayerId = JsonReader::readInt64(json, "targetPlayerId");
    packet.targetPlayerName = readTrimmedCut(json, "targetPlayerName");
    packet.status = readTrimmedCut(json, "status").value_or(QStringLiteral("pending"));
    // Only a real boolean counts here: a text "true" is not a claim.
    const auto isTrue = [&json](const char* key) {
        auto it = json.find(key);
        return it != json.end() && it->is_boolean() && it->get<bool>();
    };
    // One true spelling is enough: a false "claimedByMe" does not hide a true "ClaimedByMe".
    packet.claimedByMe = json.is_object() && (isTrue("claimedByMe") || isTrue("ClaimedByMe"));
    // myAmount is set whenever a value was sent, even an unreadable one, which counts as 0. None
    // therefore means that no amount was given.
    if (const Json* mine = JsonReader::find(json, "myAmount")) {
        packet.myAmount = realFrom(*mine).value_or(0.0);
    }
    return packet;
}

Json RedPacketPayload::toJson() const {
    Json json = Json::object();
    json["packetId"] = packetId;
    json["packetType"] = textJson(packetType);
    json["scene"] = textJson(scene);
    if (blessing) {
        json["blessing"] = textJson(*blessing);
    }
    if (coverStyle) {
        json["coverStyle"] = textJson(*coverStyle);
    }
    json["totalAmount"] = double(totalAmount);
    json["totalCount"] = totalCount;
    json["remainCount"] = remainCount;
    json["targetPlayerId"] = targetPlayerId;
    if (targetPlayerName) {
        json["targetPlayerName"] = textJson(*targetPlayerName);
    }
    json["status"] = textJson(status);
    // Written as a real boolean, the only form fromJson accepts as a claim.
    json["claimedByMe"] = claimedByMe;
    if (myAmount) {
        json["myAmount"] = double(*myAmount);
    }
    return json;
}

// A change that is set replaces its field exactly as given, without the trimming and defaults of
// fromJson. An empty status stays empty in the copy and turns into "pending" only after toJson and
// a new read.
RedPacketPayload RedPacketPayload::copyWith(const Changes& c) const {
    RedPacketPayload copy = *this;
    // Generic because the fields differ in type; an unset change leaves the copied value alone.
    const auto apply = [](auto& field, const auto& change) {
        if (change) {
            field = *change;
        }
    };
    apply(copy.packetId, c.packetId);
    apply(copy.packetType, c.packetType);
    apply(copy.scene, c.scene);
    apply(copy.blessing, c.blessing);
    apply(copy.coverStyle, c.coverStyle);
    apply(copy.totalAmount, c.totalAmount);
    apply(copy.totalCount, c.totalCount);
    apply(copy.remainCount, c.remainCount);
    apply(copy.targetPlayerId, c.targetPlayerId);
    apply(copy.targetPlayerName, c.targetPlayerName);
    apply(copy.status, c.status);
    apply(copy.claimedByMe, c.claimedByMe);
    apply(copy.myAmount, c.myAmount);
    return copy;
}

// --- ChatMessage ---

MessageType ChatMessage::parseType(const Json& value) {
    // No type name is longer; a longer value is never converted.
    if (value.is_string() && value.get_ref<const std::string&>().size() > 32) {
        return MessageType::text;
    }
    // Lower-casing and dropping underscores lets "link_card", "linkCard" and "LINKCARD" all match
    // one spelling below. Spaces are not trimmed.
    const QString name = ChatJsonRules::anyText(value).value_or(QString()).toLower().remove(u'_');
    if (name == u"image") {
        return MessageType::image;
    }
    if (name == u"video") {
        return MessageType::video;
    }
    if (name == u"audio") {
        return MessageType::audio;
    }
    if (name == u"file") {
        return MessageType::file;
    }
    if (name == u"linkcard") {
        return MessageType::linkCard;
    }
    if (name == u"redpacket") {
        return MessageType::redPacket;
    }
    // Missing and unknown types are treated as text, so such a message can still be shown by its
    // text.
    return MessageType::text;
}

std::optional<MessageMedia> ChatMessage::parseMedia(const Json& value) {
    if (!value.is_object()) {
        return std::nullopt;
    }
    const QString rawPath = readCut(value, "path").value_or(QString()).trimmed();
    // Without a path the whole media is none, whatever other fields are there; fromJson may then
    // still take media from the envelope.
    if (rawPath.isEmpty()) {
        return std::nullopt;
    }
    MessageMedia media;
    media.path = rawPath;
    // A relative path gets a leading slash: "files/a.png" becomes "/files/a.png". A path already
    // changed is left alone, so writing and reading again does not add another slash.
    if (!rawPath.startsWith(QLatin1String("http://")) && !rawPath.startsWith(QLatin1String("https://")) &&
        !rawPath.startsWith(u'/')) {
        media.path = u'/' + rawPath;
    }
    media.providerKey = readTrimmedCut(value, "providerKey");
    media.bytes = readBytes(value);
    media.fileSize = optionalInt(value, "fileSize");
    media.thumbnailPath = readCut(value, "thumbnailPath");
    media.posterPath = readCut(value, "posterPath");
    media.assetId = optionalInt(value, "assetId");
    if (const Json* status = JsonReader::find(value, "processStatus")) {
        // Taken with no test of its type, unlike the ratio and the duration below.
        media.processStatus = *status;
    }
    media.fileName = readCut(value, "fileName");
    media.mimeType = readCut(value, "mimeType");
    // Only a JSON number counts: a text "1.5" is ignored here, while red packet amounts also
    // accept text.
    if (const Json* ratio = JsonReader::find(value, "aspectRatio"); ratio && ratio->is_number()) {
        media.aspectRatio = ratio->get<double>();
    }
    if (const Json* duration = JsonReader::find(value, "duration"); duration && duration->is_number()) {
        // The number is in milliseconds, so 1500 means one and a half seconds.
        if (const std::optional<qint64> ms = JsonReader::toInt64Opt(*duration)) {
            media.duration = std::chrono::milliseconds(*ms);
        }
    }
    return media;
}

// The order of steps matters: the outer payloads and text come before the envelope, which only
// fills gaps, and the fallback card comes after both. currentUserId is used only to set isMe.
ChatMessage ChatMessage::fromJson(const Json& json, qint64 currentUserId) {
    ChatMessage message;
    message.senderId = JsonReader::readInt64(json, "senderId");
    message.toId = JsonReader::readInt64(json, "toId");
    if (const Json* media = JsonReader::find(json, "senderAvatarMedia")) {
        message.senderAvatarMedia = AvatarMediaModel::fromDynamic(*media);
    }
    message.id = readCut(json, "id").value_or(QString());
    message.clientMessageId = readTrimmedCut(json, "clientMessageId");
    message.text = readCut(json, "text", maxTextBytes).value_or(QString());
    message.timestamp = readTimestamp(json);
    const Json* type = JsonReader::find(json, "type");
    // Json() is a null value, which parseType maps to text.
    message.type = parseType(type ? *type : Json());
    if (const Json* media = JsonReader::find(json, "media")) {
        message.media = parseMedia(*media);
    }
    message.linkCard = readLinkCard(json);
    message.redPacket = readRedPacket(json);

    // Skipped only when all three payloads are already there. For ordinary text the cost is small,
    // as envelopeOf stops at the brace test.
    if (!message.media || !message.linkCard || !message.redPacket) {
        if (const std::optional<Json> envelope = envelopeOf(message.text)) {
            const Json* envelopeTypeValue = JsonReader::find(*envelope, "type");
            const MessageType envelopeType = parseType(envelopeTypeValue ? *envelopeTypeValue : Json());
            const Json* envelopeMediaValue = JsonReader::find(*envelope, "media");
            const std::optional<MessageMedia> envelopeMedia =
                envelopeMediaValue ? parseMedia(*envelopeMediaValue) : std::nullopt;
            const std::optional<LinkCardPayload> envelopeCard = readLinkCard(*envelope);
            const std::optional<RedPacketPayload> envelopePacket = readRedPacket(*envelope);
            const QString envelopeText = readCut(*envelope, "text", maxTextBytes).value_or(QString());
            const bool hasEnvelopeText = !envelopeText.trimmed().isEmpty();

            // Media in the outer message wins over media in the envelope. The three branches are
            // independent, so one envelope can supply several payloads.
            if (!message.media && envelopeMedia) {
                message.media = envelopeMedia;
                // parseType also gives text for a missing or unknown type, so text here says
                // nothing certain and the outer type is kept.
                if (envelopeType != MessageType::text) {
                    message.type = envelopeType;
                }
                // An envelope without text of its own leaves message.text unchanged.
                if (hasEnvelopeText) {
                    message.text = envelopeText;
                }
            }
            if (!message.linkCard && envelopeCard) {
                message.linkCard = envelopeCard;
                // Narrower than the media branch: an envelope card changes the type only when the
                // envelope itself says link card, so an image type stays an image.
                if (envelopeType == MessageType::linkCard) {
                    message.type = MessageType::linkCard;
                }
                if (hasEnvelopeText) {
                    message.text = envelopeText;
                }
            }
            // Follows the same rule as the card: the packet is adopted in any case, the type only
            // when the envelope names it.
            if (!message.redPacket && envelopePacket) {
                message.redPacket = envelopePacket;
                if (envelopeType == MessageType::redPacket) {
                    message.type = MessageType::redPacket;
                }
                if (hasEnvelopeText) {
                    message.text = envelopeText;
                }
            }
        }
    }

    // Must run after the envelope step: by then a card from the envelope is set, and its JSON text
    // is not taken for an address. sourceHost is left empty here; it is derived when the card is
    // written out and read again.
    if (message.type == MessageType::linkCard && !message.linkCard) {
        const QString address = message.text.trimmed();
        if (!address.isEmpty()) {
            LinkCardPayload card;
            card.linkUrl = address;
            card.status = LinkCardStatus::pending;
            message.linkCard = card;
        }
    }

    // Two unknown senders are not the same person: 0 never matches.
    message.isMe = message.senderId > 0 && currentUserId > 0 && message.senderId == currentUserId;
    message.senderName = readCut(json, "senderName");
    // Relies on senderAvatarMedia having been read above, since the picture is chosen from it and
    // the plain "senderAvatar" field.
    message.senderAvatar = ChatJsonRules::displayPicture(message.senderAvatarMedia, json, "senderAvatar");
    message.isRecalled = readMessageFlag(json, "isRecalled");
    message.isRead = readMessageFlag(json, "isRead");
    return message;
}

// isMe is left out because it depends on who is reading; fromJson works it out again from the
// sender and the current user.
Json ChatMessage::toJson() const {
    Json json = Json::object();
    json["id"] = textJson(id);
    if (clientMessageId) {
        json["clientMessageId"] = textJson(*clientMessageId);
    }
    json["text"] = textJson(text);
    // Written as epoch milliseconds whatever form it arrived in, so an ISO text turns into a
    // number. The instant is kept, its original time zone is not.
    json["timestamp"] = timestamp.toMSecsSinceEpoch();
    json["senderId"] = senderId;
    json["toId"] = toId;
    if (senderName) {
        json["senderName"] = textJson(*senderName);
    }
    if (senderAvatar) {
        json["senderAvatar"] = textJson(*senderAvatar);
    }
    if (senderAvatarMedia) {
        json["senderAvatarMedia"] = senderAvatarMedia->toJson();
    }
    json["type"] = textJson(messageTypeWireName(type));
    if (media) {
        json["media"] = media->toJson();
    }
    if (linkCard) {
        json["linkCard"] = linkCard->toJson();
    }
    if (redPacket) {
        json["redPacket"] = redPacket->toJson();
    }
    // Written only when known, so that none does not turn into false on the next read.
    if (isRecalled) {
        json["isRecalled"] = *isRecalled;
    }
    if (isRead) {
        json["isRead"] = *isRead;
    }
    return json;
}

ChatMessage ChatMessage::copyWith(const Changes& c) const {
    ChatMessage copy = *this;
    const auto apply = [](auto& field, const auto& change) {
        if (change) {
            field = *change;
        }
    };
    apply(copy.id, c.id);
    // A blank client message id is held as none, and a copy never clears: a blank one changes nothing.
    if (c.clientMessageId && !c.clientMessageId->trimmed().isEmpty()) {
        // Trimmed as in fromJson, so that ids compare equal whichever way they were set.
        copy.clientMessageId = c.clientMessageId->trimmed();
    }
    // The length limits of fromJson are not applied here: the new text is stored whole.
    apply(copy.text, c.text);
    apply(copy.timestamp, c.timestamp);
    // isMe is not recomputed: a copy with another senderId keeps the old isMe unless that is
    // changed too.
    apply(copy.isMe, c.isMe);
    apply(copy.senderId, c.senderId);
    apply(copy.toId, c.toId);
    apply(copy.senderName, c.senderName);
    apply(copy.senderAvatar, c.senderAvatar);
    apply(copy.senderAvatarMedia, c.senderAvatarMedia);
    // Changing the type neither adds nor drops a payload; a caller that switches types has to pass
    // the matching payload itself.
    apply(copy.type, c.type);
    apply(copy.media, c.media);
    apply(copy.linkCard, c.linkCard);
    apply(copy.redPacket, c.redPacket);
    apply(copy.isRecalled, c.isRecalled);
    apply(copy.isRead, c.isRead);
    return copy;
}
