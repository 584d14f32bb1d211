/*
 * Builds the live-room values from JSON and derives the texts shown for them. Each fromJson starts
 * from a value with its defaults and fills it by key through the LiveJson helpers, nested parts
 * such as a card's host or a banner's images going through their own fromJson. Rules that belong
 * to one field, such as a clamp, a fallback or a dropped element, are applied here, so callers get
 * values already within range. LiveImEvent instead keeps the whole JSON object and reads a key
 * when asked.
 */
#include "live/live_models.h"

#include "live/live_json.h"
#include "utils/shown_text.h"

#include <nlohmann/json.hpp>

#include <algorithm>

using Json = nlohmann::ordered_json;
using namespace LiveJson;

LiveRole parseLiveRole(const Json& value) {
    const QString role = text(value).toLower();
    if (role == u"host") {
        return LiveRole::host;
    }
    if (role == u"room_admin") {
        return LiveRole::roomAdmin;
    }
    // An unknown role ends as viewer, so a role name added by the server gives no extra rights
    // until it is handled here.
    return LiveRole::viewer;
}

MyLiveRoom MyLiveRoom::fromJson(const Json& json) {
    MyLiveRoom r;
    r.roomId = integerAt(json, "roomId");
    r.roomNo = textAt(json, "roomNo");
    r.streamId = textAt(json, "streamId");
    r.title = textAt(json, "title", ShownText::titleChars);
    r.coverUrl = optionalTextAt(json, "coverUrl");
    r.notice = optionalTextAt(json, "notice", ShownText::noticeChars);
    r.categoryIds = idListAt(json, "categoryIds");
    // Unlike the title, notice and ban reason, this text is read without a ShownText length: it is
    // JSON, and a shortened one could no longer be parsed.
    r.pushConfigJson = optionalTextAt(json, "pushConfigJson");
    r.status = integerAt(json, "status");
    r.banReason = optionalTextAt(json, "banReason", ShownText::messageChars);
    r.fansCount = integerAt(json, "fansCount");
    return r;
}

LiveStartResult LiveStartResult::fromJson(const Json& json) {
    LiveStartResult r;
    r.roomNo = textAt(json, "roomNo");
    r.streamId = textAt(json, "streamId");
    r.sessionId = integerAt(json, "sessionId");
    r.startTime = optionalTimeAt(json, "startTime");
    r.resumed = flagAt(json, "resumed");
    // A 5 becomes 10 and a 300 becomes 60, so the interval is never zero or negative. std::clamp
    // needs all three arguments to be of one type, hence the qint64 limits.
    r.heartbeatIntervalSeconds =
        std::clamp(integerAt(json, "heartbeatIntervalSeconds"), minHeartbeatSeconds, maxHeartbeatSeconds);
    return r;
}

LiveSessionSummary LiveSessionSummary::fromJson(const Json& json) {
    LiveSessionSummary s;
    s.durationSeconds = integerAt(json, "durationSeconds");
    s.giftCount = integerAt(json, "giftCount");
    s.earnAmount = LiveMoney::fromJsonAt(json, "earnAmount");
    s.peakOnline = integerAt(json, "peakOnline");
    s.likeCount = integerAt(json, "likeCount");
    s.newFans = integerAt(json, "newFans");
    return s;
}

QString LiveHostBrief::displayName() const {
    // Only an absent nickname brings in the id: id 42 then shows as 主播42.
    return nickName ? *nickName : QStringLiteral("主播%1").arg(id);
}

LiveHostBrief LiveHostBrief::fromJson(const Json& value) {
    LiveHostBrief h;
    h.id = integerAt(value, "id");
    h.nickName = optionalTextAt(value, "nickName", ShownText::nameChars);
    h.avatar = optionalTextAt(value, "avatar");
    return h;
}

LiveRoomCard LiveRoomCard::fromJson(const Json& json) {
    LiveRoomCard c;
    c.roomId = integerAt(json, "roomId");
    c.title = textAt(json, "title", ShownText::titleChars);
    c.coverUrl = optionalTextAt(json, "coverUrl");
    c.onlineCount = integerAt(json, "onlineCount");
    c.isRecommend = flagAt(json, "isRecommend");
    const Json* living = find(json, "isLiving");
    // The type test must come before get<bool>(), which throws on other types. A missing key,
    // null, 0 or the text "false" all leave the room live.
    c.isLiving = !(living && living->is_boolean() && !living->get<bool>());
    c.host = LiveHostBrief::fromJson(objectOrEmpty(json, "host"));
    return c;
}

LiveCategory LiveCategory::fromJson(const Json& json) {
    return {integerAt(json, "id"), textAt(json, "name", ShownText::nameChars)};
}

LiveBannerImage LiveBannerImage::fromJson(const Json& json) {
    LiveBannerImage i;
    i.imageUrl = textAt(json, "imageUrl");
    // The fallback repeats the default of the openType field; change both together.
    i.openType = textOr(json, "openType", QStringLiteral("inner"));
    i.linkUrl = optionalTextAt(json, "linkUrl");
    return i;
}

LiveBanner LiveBanner::fromJson(const Json& json) {
    LiveBanner b;
    b.id = integerAt(json, "id");
    b.title = textAt(json, "title", ShownText::nameChars);
    // The template argument is needed because the literal 0 is an int and the value a qint64.
    b.insertRow = std::max<qint64>(0, integerAt(json, "insertRow"));
    // An image without an address is skipped, but the banner itself is still returned, so its
    // image list may be empty.
    forEachObject(valueAt(json, "images"), [&](const Json& element) {
        LiveBannerImage image = LiveBannerImage::fromJson(element);
        if (!image.imageUrl.isEmpty()) {
            b.images.append(std::move(image));
        }
    });
    return b;
}

QString LiveShareInfo::displayHost() const {
    return hostName ? *hostName : QStringLiteral("主播");
}

QString LiveShareInfo::displayTitle() const {
    // With neither title nor host name this gives 主播的直播间, since displayHost supplies its own
    // fallback.
    return title ? *title : displayHost() + QStringLiteral("的直播间");
}

QString LiveShareInfo::shareText() const {
    // The parts are joined with + and not put in by arg, so a "%1" inside a title or name stays
    // plain text.
    return displayHost() + QStringLiteral(" 正在直播「") + displayTitle() +
           QStringLiteral("」，点击进入直播间：") + url;
}

LiveShareInfo LiveShareInfo::fromJson(const Json& json) {
    LiveShareInfo s;
    s.url = textAt(json, "url");
    s.title = optionalTextAt(json, "title", ShownText::titleChars);
    s.coverUrl = optionalTextAt(json, "coverUrl");
    s.hostName = optionalTextAt(json, "hostName", ShownText::nameChars);
    s.hostAvatar = optionalTextAt(json, "hostAvatar");
    return s;
}

LiveUserCard LiveUserCard::fromJson(const Json& json) {
    LiveUserCard c;
    c.playerId = integerAt(json, "playerId");
    c.nickName = optionalTextAt(json, "nickName", ShownText::nameChars);
    c.avatar = optionalTextAt(json, "avatar");
    c.signature = optionalTextAt(json, "signature", ShownText::lineChars);
    c.isHost = flagAt(json, "isHost");
    c.fansCount = integerAt(json, "fansCount");
    c.isMuted = flagAt(json, "isMuted");
    c.isRoomAdmin = flagAt(json, "isRoomAdmin");
    c.canManage = flagAt(json, "canManage");
    c.wealthLevel = levelAt(json, "wealthLevel");
    return c;
}

// The original line stays unchanged; the copy keeps its id, so it still stands for the same line.
LiveChatMessage LiveChatMessage::withLevel(qint64 level) const {
    LiveChatMessage copy = *this;
    copy.wealthLevel = level;
    return copy;
}

// The type is tested before the move. An array, a number or null is replaced by an empty object,
// so m_data is set and holds an object after either constructor.
LiveImEvent::LiveImEvent(QString type, Json data)
    : m_type(std::move(type))
    , m_data(std::make_shared<const Json>(data.is_object() ? std::move(data) : Json::object())) {}

// The JSON is not copied: a holder of a non-const pointer to it could still change what this event
// reads. The null test must precede is_object().
LiveImEvent::LiveImEvent(QString type, std::shared_ptr<const Json> data)
    : m_type(std::move(type))
    , m_data(data && data->is_object() ? std::move(data) : std::make_shared<const Json>(Json::object())) {}

// The reference lives as long as this event or another owner of the same JSON. A moved-from event
// has given up its pointer, so neither this nor the readers below may be called on it.
const Json& LiveImEvent::data() const {
    return *m_data;
}

// This gives a double; for an amount in exact cents, pass data() to LiveMoney::fromJsonAt.
double LiveImEvent::number(std::string_view key) const {
    return decimalAt(*m_data, key);
}

qint64 LiveImEvent::integer(std::string_view key) const {
    return integerAt(*m_data, key);
}

QString LiveImEvent::str(std::string_view key) const {
    return textAt(*m_data, key);
}
