/*
 * Turns the live service's JSON into value models for the room, its co-hosts, PK battles and red
 * packets, and answers small questions about them. Nested objects are handed to the fromJson of
 * their own type, so a room detail pulls in its host and co-hosts, and a PK pulls in both sides.
 * Remaining times in the JSON become points on the application Clock at the moment of parsing, and
 * the red packet checks later compare against that same Clock. Parsing late therefore shifts those
 * points later too. The models are updated by copy: withScore, withScores and copyWith return a
 * changed copy and leave the original as it was.
 */
#include "live/live_room_models.h"

#include "live/live_json.h"
#include "utils/async/clock.h"
#include "utils/shown_text.h"

#include <nlohmann/json.hpp>

#include <algorithm>

using Json = nlohmann::ordered_json;
using namespace LiveJson;

namespace {

// The fallback covers only an absent name; a name that is present but empty is returned as it is.
// Without a name, id 42 gives "用户42".
QString userName(const std::optional<QString>& nickName, qint64 id) {
    return nickName ? *nickName : QStringLiteral("用户%1").arg(id);
}

// The same rule for hosts, with its own prefix: without a name, id 42 gives "主播42".
QString hostName(const std::optional<QString>& nickName, qint64 id) {
    return nickName ? *nickName : QStringLiteral("主播%1").arg(id);
}

} // namespace

QString LiveCoHost::displayName() const {
    return userName(nickName, playerId);
}

LiveCoHost LiveCoHost::fromJson(const Json& json) {
    LiveCoHost c;
    c.coHostId = integerAt(json, "coHostId");
    c.playerId = integerAt(json, "playerId");
    c.status = integerAt(json, "status");
    c.nickName = optionalTextAt(json, "nickName", ShownText::nameChars);
    c.avatar = optionalTextAt(json, "avatar");
    c.streamId = optionalTextAt(json, "streamId");
    return c;
}

// The status comes from the caller, because the kind of event decides it and the payload's own
// fields are not consulted for it. The two ids are read through the event, while name, avatar and
// stream come from its data object.
LiveCoHost LiveCoHost::fromEvent(const LiveImEvent& event, qint64 status) {
    const Json& data = event.data();
    LiveCoHost c;
    c.coHostId = event.integer("coHostId");
    c.playerId = event.integer("targetId");
    c.status = status;
    c.nickName = optionalTextAt(data, "nickName", ShownText::nameChars);
    c.avatar = optionalTextAt(data, "avatar");
    c.streamId = optionalTextAt(data, "streamId");
    return c;
}

LiveRoomDetail LiveRoomDetail::fromJson(const Json& json) {
    LiveRoomDetail d;
    d.roomId = integerAt(json, "roomId");
    d.roomNo = textAt(json, "roomNo");
    d.streamId = textAt(json, "streamId");
    d.title = textAt(json, "title", ShownText::titleChars);
    d.coverUrl = optionalTextAt(json, "coverUrl");
    d.notice = optionalTextAt(json, "notice", ShownText::noticeChars);
    d.categoryIds = idListAt(json, "categoryIds");
    d.isLiving = flagAt(json, "isLiving");
    d.sessionId = integerAt(json, "sessionId");
    d.onlineCount = integerAt(json, "onlineCount");
    d.startTime = optionalTimeAt(json, "startTime");
    d.host = LiveHostBrief::fromJson(objectOrEmpty(json, "host"));
    d.hostFansCount = integerAt(json, "hostFansCount");
    d.isFollowing = flagAt(json, "isFollowing");
    d.isMuted = flagAt(json, "isMuted");
    // Without a role in the reply the user is a plain viewer, so management features need a role
    // the service has named.
    const Json* role = find(json, "myRole");
    d.myRole = role ? parseLiveRole(*role) : LiveRole::viewer;
    d.canCoHost = flagAt(json, "canCoHost");
    d.coHosts = objectListAt(json, "coHosts", &LiveCoHost::fromJson);
    d.likeCount = integerAt(json, "likeCount");
    if (const Json* reward = objectAt(json, "newbieReward")) {
        d.newbieReward = LiveRewardGrant::fromJson(*reward);
    }
    d.myWealthLevel = levelAt(json, "myWealthLevel");
    return d;
}

// The new score passes through boundedScore before it is stored; ids, stream, name and avatar
// carry over unchanged.
LivePkSide LivePkSide::withScore(double newScore) const {
    LivePkSide copy = *this;
    copy.score = boundedScore(newScore);
    return copy;
}

QString LivePkSide::displayName() const {
    return hostName(nickName, hostId);
}

LivePkSide LivePkSide::fromJson(const Json& value) {
    LivePkSide s;
    s.roomId = integerAt(value, "roomId");
    s.hostId = integerAt(value, "hostId");
    s.streamId = textAt(value, "streamId");
    s.nickName = optionalTextAt(value, "nickName", ShownText::nameChars);
    s.avatar = optionalTextAt(value, "avatar");
    s.score = scoreAt(value, "score");
    return s;
}

// Only the two scores change. Status and deadlineMs are copied, so a score update leaves the
// running countdown alone.
LivePk LivePk::withScores(double inviterScore, double inviteeScore) const {
    LivePk copy = *this;
    copy.inviter = inviter.withScore(inviterScore);
    copy.invitee = invitee.withScore(inviteeScore);
    return copy;
}

LivePk LivePk::fromJson(const Json& json) {
    LivePk p;
    p.pkId = integerAt(json, "pkId");
    p.status = integerAt(json, "status");
    p.inviter = LivePkSide::fromJson(objectOrEmpty(json, "inviter"));
    p.invitee = LivePkSide::fromJson(objectOrEmpty(json, "invitee"));
    p.winnerHostId = integerAt(json, "winnerHostId");
    p.durationSeconds = integerAt(json, "durationSeconds");
    p.punishSeconds = integerAt(json, "punishSeconds");
    // The status selects which remaining time counts, and a status outside 1 to 3 selects none,
    // which leaves deadlineMs empty. With status 2, "fightRemainMs" 90000 and the Clock at
    // 1000000, the deadline becomes 1090000; the other two remainders are ignored even when
    // present.
    const char* remainKey = p.status == 1   ? "inviteRemainMs"
                            : p.status == 2 ? "fightRemainMs"
                            : p.status == 3 ? "punishRemainMs"
                                            : nullptr;
    const qint64 remainMs = remainKey ? remainMsAt(json, remainKey) : 0;
    if (remainMs >= 1) {
        p.deadlineMs = Clock::instance().nowMs() + remainMs;
    }
    p.endReason = optionalTextAt(json, "endReason");
    return p;
}

QString LivePkCandidate::displayName() const {
    return hostName(nickName, hostId);
}

LivePkCandidate LivePkCandidate::fromJson(const Json& json) {
    LivePkCandidate c;
    c.roomId = integerAt(json, "roomId");
    c.hostId = integerAt(json, "hostId");
    c.nickName = optionalTextAt(json, "nickName", ShownText::nameChars);
    c.avatar = optionalTextAt(json, "avatar");
    c.title = optionalTextAt(json, "title", ShownText::titleChars);
    c.onlineCount = integerAt(json, "onlineCount");
    c.busy = flagAt(json, "busy");
    return c;
}

// All three conditions must hold, and the expiry instant itself is already outside: with
// expireAtMs 5000 the packet is active at 4999 but not at 5000. Waiting to open does not matter
// here; isOpen answers that.
bool LiveRedPacket::isActive() const {
    return status == 1 && remainCount > 0 && Clock::instance().nowMs() < expireAtMs;
}

// This is not the opposite of isActive. A packet with status 1 and shares left whose expiry time
// has passed is neither active nor finished until its status or count changes.
bool LiveRedPacket::isFinished() const {
    return status == 2 || status == 3 || remainCount <= 0;
}

// The opening instant counts as open: with openAtMs 5000 the packet is closed at 4999 and open at
// 5000, the same moment openRemainMs reaches 0.
bool LiveRedPacket::isOpen() const {
    return Clock::instance().nowMs() >= openAtMs;
}

// Once the packet is open the difference turns negative, hence the lower bound. The explicit
// template argument is needed because the literal 0 is an int and std::max wants both arguments of
// one type.
qint64 LiveRedPacket::openRemainMs() const {
    return std::max<qint64>(0, openAtMs - Clock::instance().nowMs());
}

QString LiveRedPacket::displaySender() const {
    return userName(senderName, senderId);
}

// An empty field in the changes means "keep the current value". Since myAmount is itself optional,
// it can be set or replaced this way but not cleared back to none.
LiveRedPacket LiveRedPacket::copyWith(const Changes& changes) const {
    LiveRedPacket copy = *this;
    copy.status = changes.status.value_or(status);
    copy.remainCount = changes.remainCount.value_or(remainCount);
    copy.claimedByMe = changes.claimedByMe.value_or(claimedByMe);
    if (changes.myAmount) {
        copy.myAmount = changes.myAmount;
    }
    return copy;
}

LiveRedPacket LiveRedPacket::fromJson(const Json& json) {
    // The Clock is read once so that both times share one base. With remainders of 60000 to
    // opening and 600000 to expiry, the two points lie exactly 540000 apart, however long the
    // parsing takes.
    const qint64 readAtMs = Clock::instance().nowMs();
    LiveRedPacket p;
    p.packetId = integerAt(json, "packetId");
    p.senderId = integerAt(json, "senderId");
    p.senderName = optionalTextAt(json, "senderName", ShownText::nameChars);
    p.senderAvatar = optionalTextAt(json, "senderAvatar");
    p.totalAmount = LiveMoney::fromJsonAt(json, "totalAmount");
    p.totalCount = integerAt(json, "totalCount");
    p.remainCount = integerAt(json, "remainCount");
    p.followOnly = flagAt(json, "followOnly");
    p.blessing = optionalTextAt(json, "blessing", ShownText::lineChars);
    p.status = integerAt(json, "status");
    p.openAtMs = readAtMs + remainMsAt(json, "openRemainMs");
    p.expireAtMs = readAtMs + remainMsAt(json, "expireRemainMs");
    p.claimedByMe = flagAt(json, "claimedByMe");
    p.myAmount = LiveMoney::optionalAt(json, "myAmount");
    return p;
}

LiveRedPacketGrab LiveRedPacketGrab::fromJson(const Json& json) {
    LiveRedPacketGrab g;
    g.success = flagAt(json, "success");
    g.code = textAt(json, "code");
    g.message = textAt(json, "message");
    g.amount = LiveMoney::fromJsonAt(json, "amount");
    g.balance = LiveMoney::optionalAt(json, "balance");
    if (const Json* packet = objectAt(json, "packet")) {
        g.packet = LiveRedPacket::fromJson(*packet);
    }
    return g;
}

QString LiveRedPacketClaim::displayName() const {
    return userName(nickName, playerId);
}

LiveRedPacketClaim LiveRedPacketClaim::fromJson(const Json& json) {
    LiveRedPacketClaim c;
    c.playerId = integerAt(json, "playerId");
    c.nickName = optionalTextAt(json, "nickName", ShownText::nameChars);
    c.avatar = optionalTextAt(json, "avatar");
    c.amount = LiveMoney::fromJsonAt(json, "amount");
    c.claimTime = optionalTimeAt(json, "claimTime");
    c.isBest = flagAt(json, "isBest");
    return c;
}

LiveRedPacketDetail LiveRedPacketDetail::fromJson(const Json& json) {
    // The braces fill the members in the order they are declared, packet first and then claims, so
    // this list has to follow any reordering of the struct.
    return {LiveRedPacket::fromJson(objectOrEmpty(json, "packet")),
            objectListAt(json, "claims", &LiveRedPacketClaim::fromJson)};
}

LiveRedPacketRules LiveRedPacketRules::fromJson(const Json& json) {
    LiveRedPacketRules r;
    r.minAmount = integerAt(json, "minAmount");
    r.maxAmount = integerAt(json, "maxAmount");
    r.maxCount = integerAt(json, "maxCount");
    r.expireMinutes = integerAt(json, "expireMinutes");
    // The default delays survive when the key is absent or holds something other than an array. A
    // real array replaces them completely: without the clear, [0, 30] would be appended after 0,
    // 60, 180 and 300. An empty array leaves no delays at all.
    if (const Json* delays = find(json, "delaySeconds"); delays && delays->is_array()) {
        r.delaySeconds.clear();
        for (const Json& delay : *delays) {
            r.delaySeconds.append(integer(delay));
        }
    }
    return r;
}
