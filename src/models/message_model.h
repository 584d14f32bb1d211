#pragma once

#include "models/avatar_media_model.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QtGlobal>

#include <nlohmann/json.hpp>

#include <chrono>
#include <optional>

// One chat message as the whole client holds it, with its media, link-card and red-packet parts. The
// same reader takes history pages, pushed messages, the sealed local payloads and search results; the
// written form is what the local store seals and the send path puts on the hub. All are plain values: a
// change is a copy.

enum class MessageType { text, image, video, audio, file, linkCard, redPacket };

// "text", "image", "video", "audio", "file", "link_card", "red_packet".
QString messageTypeWireName(MessageType type);

// Acknowledgement state of an outgoing message: one tick for sent, two for delivered and read.
class MessageAckStatus {
public:
    enum Value : int { sent = 1, delivered = 2, read = 3 };

    constexpr MessageAckStatus(Value value)
        : m_value(value) {}
    constexpr operator Value() const { return m_value; }

    constexpr int code() const { return int(m_value); }
    // The service has taken the message once the state is past sent.
    constexpr bool isAcknowledged() const { return code() > 1; }

private:
    Value m_value;
};

enum class LinkCardStatus { pending, success, failed };

// "pending", "success", "failed".
QString linkCardStatusWireName(LinkCardStatus status);

struct MessageMedia {
    using Json = nlohmann::ordered_json;

    QString path; // a full http(s) address, or a stored path beginning with "/"; never blank
    std::optional<QString> thumbnailPath;
    std::optional<QString> posterPath;
    std::optional<QString> providerKey;
    std::optional<qint64> assetId;
    std::optional<Json> processStatus; // as the service sent it (a number or a text)
    std::optional<QString> fileName;
    std::optional<qint64> fileSize;
    std::optional<QString> mimeType;
    std::optional<double> aspectRatio;
    std::optional<std::chrono::milliseconds> duration;
    std::optional<QByteArray> bytes; // the picture being sent, so its bubble shows before the upload ends

    // "path", then each present field in declaration order; "duration" in whole milliseconds, "bytes" as
    // a list of integers.
    Json toJson() const;

    bool operator==(const MessageMedia&) const = default;
};

struct LinkCardPayload {
    using Json = nlohmann::ordered_json;

    std::optional<QString> title;
    std::optional<QString> desc;
    std::optional<QString> imageUrl;
    QString linkUrl;
    std::optional<QString> sourceHost;
    LinkCardStatus status = LinkCardStatus::pending;

    // A title or description longer than this is cut (with an ellipsis) where it is read.
    static constexpr qsizetype maxTextChars = 1000;

    // Never fails: texts are trimmed and blank ones absent, a title or description cut at maxTextChars; the
    // host of the address stands in for a missing "sourceHost"; "success" is success, "failed"/"fail"/"error"
    // failed, anything else pending.
    static LinkCardPayload fromJson(const Json& json);
    // "title", "desc", "imageUrl" when present, "linkUrl", "sourceHost" when present, "status".
    Json toJson() const;

    bool operator==(const LinkCardPayload&) const = default;
};

struct RedPacketPayload {
    using Json = nlohmann::ordered_json;

    qint64 packetId = 0;
    QString packetType =
        QStringLiteral("direct"); // "direct", or the group kinds "normal", "lucky", "exclusive"
    QString scene = QStringLiteral("friend");
    std::optional<QString> blessing;
    std::optional<QString> coverStyle;
    double totalAmount = 0.0;
    int totalCount = 0;
    int remainCount = 0;
    qint64 targetPlayerId = 0; // the one user an exclusive packet is meant for
    std::optional<QString> targetPlayerName;
    QString status = QStringLiteral("pending"); // "finished", "expired" and "refunded" mean something
    bool claimedByMe = false;
    std::optional<double> myAmount;

    bool isExclusive() const { return packetType == u"exclusive"; }
    bool isFinished() const { return status == u"finished"; }
    bool isExpired() const { return status == u"expired" || status == u"refunded"; }
    bool canOpen() const { return !claimedByMe && !isFinished() && !isExpired() && status != u"refunded"; }

    static RedPacketPayload fromJson(const Json& json);
    Json toJson() const;

    struct Changes {
        std::optional<qint64> packetId;
        std::optional<QString> packetType;
        std::optional<QString> scene;
        std::optional<QString> blessing;
        std::optional<QString> coverStyle;
        std::optional<double> totalAmount;
        std::optional<int> totalCount;
        std::optional<int> remainCount;
        std::optional<qint64> targetPlayerId;
        std::optional<QString> targetPlayerName;
        std::optional<QString> status;
        std::optional<bool> claimedByMe;
        std::optional<double> myAmount;
    };
    // Each given field replaces its value; a copy never clears a field.
    RedPacketPayload copyWith(const Changes& changes) const;

    bool operator==(const RedPacketPayload&) const = default;
};

struct ChatMessage {
    using Json = nlohmann::ordered_json;

    // Where a message is read (pages, hub events, stored payloads), its text keeps at most this many UTF-8
    // bytes, the size it is stored with; a longer one keeps its head (cut between characters) followed by
    // cutMark. Every other text field keeps at most maxFieldBytes the same way. No person writes a
    // megabyte; a hostile sender would otherwise cost that in every copy, layout and write of the message.
    static constexpr qsizetype maxTextBytes = 1024 * 1024;
    static constexpr qsizetype maxFieldBytes = 64 * 1024;
    static inline const QString cutMark = QStringLiteral("\u2026");

    // Whether `id` is the own id of a message the service has not acknowledged yet.
    static bool isLocalId(QStringView id) { return id.startsWith(u"local_"); }

    QString id; // the service's id as text; "local_" and the client message id until acknowledged
    std::optional<QString> clientMessageId; // never blank
    QString text;
    QDateTime timestamp; // local time
    bool isMe = false;
    qint64 senderId = 0;
    qint64 toId = 0; // the receiving user of a direct message, the group of a group message
    std::optional<QString> senderName;
    std::optional<QString> senderAvatar; // a display address, never a bare stored path
    std::optional<AvatarMediaModel> senderAvatarMedia;
    MessageType type = MessageType::text;
    std::optional<MessageMedia> media;
    std::optional<LinkCardPayload> linkCard;
    std::optional<RedPacketPayload> redPacket;
    std::optional<bool> isRecalled;
    std::optional<bool> isRead;

    // Never fails. A message is the user's own only when its sender and `currentUserId` are the same id
    // above 0. A missing or unreadable timestamp reads as the epoch, so reading the same payload twice
    // gives the same message.
    static ChatMessage fromJson(const Json& json, qint64 currentUserId);
    // The stored and sent form; isMe is never written.
    Json toJson() const;

    // The message type of a "type" value: lower-cased, underscores removed; unknown gives text.
    static MessageType parseType(const Json& value);
    // The media part of a message; none when the value is no map or has no usable path.
    static std::optional<MessageMedia> parseMedia(const Json& value);

    struct Changes {
        std::optional<QString> id;
        std::optional<QString> clientMessageId;
        std::optional<QString> text;
        std::optional<QDateTime> timestamp;
        std::optional<bool> isMe;
        std::optional<qint64> senderId;
        std::optional<qint64> toId;
        std::optional<QString> senderName;
        std::optional<QString> senderAvatar;
        std::optional<AvatarMediaModel> senderAvatarMedia;
        std::optional<MessageType> type;
        std::optional<MessageMedia> media;
        std::optional<LinkCardPayload> linkCard;
        std::optional<RedPacketPayload> redPacket;
        std::optional<bool> isRecalled;
        std::optional<bool> isRead;
    };
    // Each given field replaces its value; a copy never clears a field.
    ChatMessage copyWith(const Changes& changes) const;

    bool operator==(const ChatMessage&) const = default;
};
