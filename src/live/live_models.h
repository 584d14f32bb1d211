#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <QtGlobal>

#include <nlohmann/json_fwd.hpp>

#include <memory>
#include <optional>
#include <string_view>

#include "live/live_money.h"

// The live models of rooms, people, public-screen lines and server events. Immutable values read by the
// rules of live/live_json; a reader never fails.

enum class LiveRole { viewer, roomAdmin, host };

// The role of a value's text in lower case: "host", "room_admin"; anything else (nothing too) is a viewer.
LiveRole parseLiveRole(const nlohmann::ordered_json& value);

// The host's own room.
struct MyLiveRoom {
    qint64 roomId = 0;
    QString roomNo;
    QString streamId;
    QString title;
    std::optional<QString> coverUrl;
    std::optional<QString> notice;
    QList<qint64> categoryIds;
    std::optional<QString> pushConfigJson;
    qint64 status = 0; // 2: banned
    std::optional<QString> banReason;
    qint64 fansCount = 0;

    static MyLiveRoom fromJson(const nlohmann::ordered_json& json);
};

struct LiveStartResult {
    static constexpr qint64 minHeartbeatSeconds = 10;
    static constexpr qint64 maxHeartbeatSeconds = 60;

    QString roomNo;
    QString streamId;
    qint64 sessionId = 0;
    std::optional<QDateTime> startTime;
    bool resumed = false;
    qint64 heartbeatIntervalSeconds = minHeartbeatSeconds; // clamped to 10..60

    static LiveStartResult fromJson(const nlohmann::ordered_json& json);
};

struct LiveSessionSummary {
    qint64 durationSeconds = 0;
    qint64 giftCount = 0;
    LiveMoney earnAmount;
    qint64 peakOnline = 0;
    qint64 likeCount = 0;
    qint64 newFans = 0;

    static LiveSessionSummary fromJson(const nlohmann::ordered_json& json);
};

// A host or a room admin in brief; any value reads, a non-object as an empty one.
struct LiveHostBrief {
    qint64 id = 0;
    std::optional<QString> nickName;
    std::optional<QString> avatar;

    QString displayName() const;
    static LiveHostBrief fromJson(const nlohmann::ordered_json& value);
};

struct LiveRoomCard {
    qint64 roomId = 0;
    QString title;
    std::optional<QString> coverUrl;
    qint64 onlineCount = 0;
    bool isRecommend = false;
    bool isLiving = true; // only the JSON boolean false says otherwise
    LiveHostBrief host;

    static LiveRoomCard fromJson(const nlohmann::ordered_json& json);
};

struct LiveCategory {
    qint64 id = 0;
    QString name;

    static LiveCategory fromJson(const nlohmann::ordered_json& json);
};

struct LiveBannerImage {
    QString imageUrl;
    QString openType = QStringLiteral("inner");
    std::optional<QString> linkUrl;

    static LiveBannerImage fromJson(const nlohmann::ordered_json& json);
};

struct LiveBanner {
    qint64 id = 0;
    QString title;
    qint64 insertRow = 0;          // a negative value reads as 0
    QList<LiveBannerImage> images; // only those with a picture

    static LiveBanner fromJson(const nlohmann::ordered_json& json);
};

struct LiveShareInfo {
    QString url;
    std::optional<QString> title;
    std::optional<QString> coverUrl;
    std::optional<QString> hostName;
    std::optional<QString> hostAvatar;

    QString displayHost() const;
    QString displayTitle() const;
    QString shareText() const;
    static LiveShareInfo fromJson(const nlohmann::ordered_json& json);
};

struct LiveUserCard {
    qint64 playerId = 0;
    std::optional<QString> nickName;
    std::optional<QString> avatar;
    std::optional<QString> signature;
    bool isHost = false;
    qint64 fansCount = 0;
    bool isMuted = false;
    bool isRoomAdmin = false;
    bool canManage = false;
    qint64 wealthLevel = 0;

    static LiveUserCard fromJson(const nlohmann::ordered_json& json);
};

enum class LiveChatKind { chat, enter, gift, system };

// One line of a room's public screen; built by the room's messaging and its controller, never read.
struct LiveChatMessage {
    QString id;
    LiveChatKind kind = LiveChatKind::chat;
    QString text;
    QString senderId;
    QString senderName;
    std::optional<QString> avatar;
    qint64 wealthLevel = 0;
    qint64 redPacketId = 0;

    LiveChatMessage withLevel(qint64 level) const;
};

// One server event of a room: its type and its data map (empty when the data was no object).
class LiveImEvent {
public:
    using Json = nlohmann::ordered_json;

    LiveImEvent(QString type, Json data);
    // Shares `data` (null or not an object: no data).
    LiveImEvent(QString type, std::shared_ptr<const Json> data);

    const QString& type() const { return m_type; }
    const Json& data() const;

    double number(std::string_view key) const;
    qint64 integer(std::string_view key) const;
    QString str(std::string_view key) const;

private:
    QString m_type;
    std::shared_ptr<const Json> m_data;
};
