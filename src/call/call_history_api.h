#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <QtGlobal>

#include <nlohmann/json_fwd.hpp>

#include <optional>

struct AvatarMediaModel;

// One call record of the signed-in user as the service keeps it. The service decides the missed style;
// the client never works it out itself.
struct CallHistoryItem {
    qint64 id = 0;
    qint64 peerUserId = 0;
    QString peerName;
    QString peerAvatar; // display address, empty when there is none
    QString mediaType = QStringLiteral("audio");
    QString direction = QStringLiteral("outgoing");
    QString status;
    QDateTime startedAt;
    qint64 durationSeconds = 0;
    bool isMissedStyle = false;

    bool isOutgoing() const;
    bool isVideo() const;

    // Each field under its camelCase key, else the PascalCase one; unreadable fields keep their defaults.
    static CallHistoryItem fromJson(const nlohmann::ordered_json& map);
    // A time as local time: a date-time text (ISO-8601, trimmed) or whole milliseconds since the epoch;
    // anything else, or nothing, is the epoch.
    static QDateTime asDate(const nlohmann::ordered_json* value);
};

// One peer's header and every call with him.
struct CallPeerDetail {
    qint64 peerUserId = 0;
    QString peerName;
    QString peerAvatar;
    QString peerAccount;
    std::optional<QString> about;
    QList<CallHistoryItem> calls;

    static CallPeerDetail fromJson(const nlohmann::ordered_json& map);
};

struct CallHistoryPage {
    bool hasMore = false;
    QList<CallHistoryItem> items;

    // The records under "items" (objects only) and "hasMore" (else "HasMore") when it is the boolean true.
    static CallHistoryPage fromJson(const nlohmann::ordered_json& map);
};

// The display address of a peer's avatar from the stored text and media reference; none when neither names
// a network address. Local file references are never taken from remote data.
std::optional<QString> resolveCallPeerAvatar(const QString& avatar, const std::optional<AvatarMediaModel>& media);
// The key of the first cached upload provider with both a key and a public address.
std::optional<QString> firstCallAvatarProviderKey();
