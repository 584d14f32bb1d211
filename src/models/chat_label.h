#pragma once

#include <QHashFunctions>
#include <QList>
#include <QString>
#include <QtGlobal>

#include <nlohmann/json_fwd.hpp>

#include <optional>

// The user's chat labels and which rooms each holds.

// A label the user made, or the favourites label.
class ChatLabelKind {
public:
    enum Value : int { custom = 0, favorites = 1 };

    constexpr ChatLabelKind(Value value)
        : m_value(value) {}
    constexpr operator Value() const { return m_value; }

    constexpr int value() const { return int(m_value); }
    // The member with that code, none for any other code.
    static std::optional<ChatLabelKind> fromValue(int code);

private:
    Value m_value;
};

// The key of a room in label memberships: the label code of the room kind (1 direct, 2 group), ":" and
// the peer's or group's id. Not the chat store's per-room key, nor the local database's room key.
class ChatLabelRoomKey {
public:
    static constexpr int directChatType = 1;
    static constexpr int groupChatType = 2;

    ChatLabelRoomKey(int chatType, qint64 targetId)
        : m_chatType(chatType)
        , m_targetId(targetId) {}

    int chatType() const { return m_chatType; }
    qint64 targetId() const { return m_targetId; }
    // "1:42", "2:7".
    QString text() const { return QString::number(m_chatType) + u':' + QString::number(m_targetId); }

    bool operator==(const ChatLabelRoomKey&) const = default;

private:
    int m_chatType;
    qint64 m_targetId;
};

inline size_t qHash(const ChatLabelRoomKey& key, size_t seed = 0) noexcept {
    return qHashMulti(seed, key.chatType(), key.targetId());
}

struct ChatLabel {
    using Json = nlohmann::ordered_json;

    qint64 id = 0;
    QString name;
    ChatLabelKind kind = ChatLabelKind::custom;
    int sortOrder = 0; // the list is shown in ascending order

    // An unknown or missing kind reads as custom.
    static ChatLabel fromJson(const Json& json);

    bool operator==(const ChatLabel&) const = default;
};

// One room in one label.
struct ChatLabelItem {
    using Json = nlohmann::ordered_json;

    qint64 labelId = 0;
    int chatType = 0; // 1 direct, 2 group
    qint64 targetId = 0;

    ChatLabelRoomKey roomKey() const { return ChatLabelRoomKey(chatType, targetId); }

    static ChatLabelItem fromJson(const Json& json);

    bool operator==(const ChatLabelItem&) const = default;
};

struct ChatLabelSnapshot {
    using Json = nlohmann::ordered_json;

    QList<ChatLabel> labels;
    QList<ChatLabelItem> items;

    // "labels"/"Labels" and "items"/"Items"; a value that is no list gives an empty list, entries that
    // are no maps are skipped.
    static ChatLabelSnapshot fromJson(const Json& json);

    bool operator==(const ChatLabelSnapshot&) const = default;
};
