#pragma once

#include "models/chat_room.h"
#include "models/message_model.h"

#include <QDateTime>
#include <QString>
#include <QtGlobal>

#include <nlohmann/json.hpp>

#include <optional>

// One chat message event of the hub ("ReceivePrivateMessage", "ReceiveGroupMessage", and the echo of the
// user's own sends), read once for everyone who handles it: the chat list's store and the open
// conversation. Keys may be camelCase or PascalCase, numbers may come as texts, the map may be wrapped in
// a list or carry its fields in "data"/"Data" (see ChatSignalRHandlers). Reading never fails on a field;
// each handler keeps its own rules on which messages it takes.
struct IncomingMessage {
    using Json = nlohmann::ordered_json;

    ChatType kind = ChatType::direct; // the event's: private messages are direct, group messages group
    qint64 serverId = 0;              // the service's id as a number; 0 when missing or unreadable
    QString idText; // the id as the payload writes it (a number as its digits); may be empty
    std::optional<QString> clientMessageId; // trimmed, never blank
    qint64 senderId = 0;
    qint64 toId = 0;  // the receiving user of a private message, the group of a group message
    QString typeName; // the type as written, which the chat list's preview reads
    MessageType type = MessageType::text;
    QString text;
    QDateTime timestamp; // local time; the current time when missing or unreadable
    std::optional<MessageMedia> media;
    // A link-card message without a card gets a pending one for its text's address.
    std::optional<LinkCardPayload> linkCard;
    std::optional<RedPacketPayload> redPacket;
    std::optional<QString> senderName;   // untrimmed, never blank
    std::optional<QString> senderAvatar; // as written, untrimmed
    Json senderAvatarMedia;              // as written; null when missing
    Json payload;                        // the normalized map the fields were read from

    // None when the argument is neither a map nor a list starting with one.
    static std::optional<IncomingMessage> read(const Json& raw, ChatType kind);
    // The same for an argument already normalized by ChatSignalRHandlers::normalizeIncomingData.
    static IncomingMessage readMap(Json map, ChatType kind);

    // The avatar media as JSON text (a text as it is); none when missing.
    std::optional<QString> senderAvatarMediaText() const;
    // The avatar a private message gives its room in the chat list: the sender's avatar media resolved,
    // else a sender avatar that is a full address.
    std::optional<QString> roomAvatar() const;
    // The copy the local store keeps, read by the stored form's own reader so it reads back the same.
    ChatMessage storedCopy(qint64 currentUserId) const;
};
