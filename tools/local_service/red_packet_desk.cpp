/*
 * Runs the life of a red packet: create checks the request and splits the money into shares, grab
 * moves one share into the claims, and detail lists the claims. An untaken share sits in `shares`
 * and a taken one in `claims`, and the status is worked out from these two lists and the expired
 * flag instead of being stored. payloadFor builds the view of a packet that all three answers and
 * the pushed update carry. Amounts become cents on the way in and are divided by 100 on the way
 * out.
 */
#include "local_service/red_packet_desk.h"

#include "local_service/endpoint_support.h"
#include "local_service/hub_method_table.h"
#include "local_service/local_service.h"

#include <QDateTime>
#include <QUrl>

#include <algorithm>
#include <cmath>
#include <numeric>

namespace localsvc {

namespace {

// The order of the tests decides: an expired packet stays "expired" even with no share left.
// Otherwise a packet of 3 shares is "pending" with no claim, "partial" after one or two, and
// "finished" after the third.
QString statusOf(const StoredRedPacket& packet) {
    if (packet.expired) {
        return QStringLiteral("expired");
    }
    if (packet.shares.empty()) {
        return QStringLiteral("finished");
    }
    return packet.claims.empty() ? QStringLiteral("pending") : QStringLiteral("partial");
}

// An "exclusive" packet has a single recipient but still belongs to a room, so it counts as a
// group kind. The other kind create accepts is "direct".
bool isGroupKind(const QString& type) {
    return type == u"lucky" || type == u"normal" || type == u"exclusive";
}

// Rounds because decimal amounts are inexact in binary: 0.29 * 100 comes out just under 29, and
// truncating would lose a cent. Infinity and NaN become 0, which create then refuses as too small.
qint64 cents(double amount) {
    return std::isfinite(amount) ? qint64(std::llround(amount * 100)) : 0;
}

double amountOf(const RedPacketDesk::Json& in, const char* key) {
    if (!in.contains(key) || !in[key].is_number()) {
        refusals::badField(key);
    }
    return in[key].get<double>();
}

// Falls back to the account name when the nickname is missing, empty or not a string, and to an
// empty string for an unknown user, so callers need no check of their own.
QString nameOf(const StateStore& state, qint64 userId) {
    const StoredUser* user = state.user(userId);
    if (!user) {
        return QString();
    }
    const QString nick = user->profile.contains("nickName") && user->profile["nickName"].is_string()
                             ? QString::fromStdString(user->profile["nickName"].get<std::string>())
                             : QString();
    return nick.isEmpty() ? user->account : nick;
}

// The answer of a grab the service turned down; the envelope itself succeeds.
RedPacketDesk::Json refusedGrab(const char* message, RedPacketDesk::Json payload) {
    return RedPacketDesk::Json{{"success", false}, {"message", message}, {"amount", 0}, {"payload", std::move(payload)}};
}

} // namespace

RedPacketDesk::RedPacketDesk(LocalService& service)
    : m_service(service) {}

void RedPacketDesk::install() {
    addUserEndpoint(m_service, HttpMethod::Post, QStringLiteral("/redPacket/create"),
                    [this](const SealedRequest& r, qint64 userId) { return create(body::object(r), userId); });
    addUserEndpoint(m_service, HttpMethod::Post, QStringLiteral("/redPacket/grab"),
                    [this](const SealedRequest& r, qint64 userId) { return grab(body::object(r), userId); });
    addUserEndpoint(m_service, HttpMethod::Post, QStringLiteral("/redPacket/detail"),
                    [this](const SealedRequest& r, qint64 userId) { return detail(body::object(r), userId); });
    addUserEndpoint(m_service, HttpMethod::Get, QStringLiteral("/Chat/link-preview"),
                    [this](const SealedRequest& r, qint64) {
                        // Recorded before the address is checked, so a query refused for an empty
                        // url is on record too.
                        m_service.hubMethods().recordLinkPreviewQuery(r.query.query(QUrl::FullyEncoded));
                        const QString url = r.query.queryItemValue(QStringLiteral("url"), QUrl::FullyDecoded);
                        if (url.trimmed().isEmpty()) {
                            refusals::badField("url");
                        }
                        // A link without a card is still a successful answer, with "failed" as its
                        // status.
                        return m_service.hubMethods().linkCardPreview(url).value_or(
                            Json{{"linkUrl", url.toStdString()}, {"status", "failed"}});
                    });
}

void RedPacketDesk::expire(qint64 packetId) {
    // An unknown id is ignored. The untaken shares stay in place, so remainCount keeps its value
    // after expiry.
    if (StoredRedPacket* packet = m_service.state().redPacket(packetId)) {
        packet->expired = true;
    }
}

RedPacketDesk::Json RedPacketDesk::payloadFor(const StoredRedPacket& packet, qint64 userId) const {
    Json out{{"packetId", packet.id},
             {"packetType", packet.packetType.toStdString()},
             {"scene", packet.scene.toStdString()},
             {"blessing", packet.blessing.toStdString()},
             {"totalAmount", double(packet.totalCents) / 100.0},
             {"totalCount", packet.totalCount},
             {"remainCount", int(packet.shares.size())},
             {"targetPlayerId", packet.toPlayerId},
             {"status", statusOf(packet).toStdString()}};
    if (packet.packetType == u"exclusive" || packet.packetType == u"direct") {
        out["targetPlayerName"] = nameOf(m_service.state(), packet.toPlayerId).toStdString();
    }
    // Each user has at most one claim, because grab turns down a second, so the first match is
    // enough. "myAmount" is present only when there is a claim, and grab reads "claimedByMe" for
    // its own check.
    const auto mine = std::find_if(packet.claims.cbegin(), packet.claims.cend(),
                                   [userId](const StoredRedPacket::Claim& c) { return c.userId == userId; });
    out["claimedByMe"] = mine != packet.claims.cend();
    if (mine != packet.claims.cend()) {
        out["myAmount"] = double(mine->cents) / 100.0;
    }
    return out;
}

RedPacketDesk::Json RedPacketDesk::create(const Json& in, qint64 userId) {
    StateStore& state = m_service.state();
    // Filled and checked as a local and handed to the store at the very end, so a refused request
    // leaves no packet behind.
    StoredRedPacket packet;
    packet.ownerId = userId;
    packet.packetType = body::text(in, "packetType");
    packet.scene = body::text(in, "scene");
    packet.toPlayerId = body::integer(in, "toPlayerId");
    packet.groupId = body::integer(in, "groupId");
    packet.blessing = body::text(in, "blessing").trimmed();
    const bool group = isGroupKind(packet.packetType);
    if (!group && packet.packetType != u"direct") {
        refusals::badField("packetType");
    }
    if (group) {
        const StoredRoom* room = state.room(packet.groupId);
        if (!room) {
            refusals::noSuchGroup();
        }
        if (!room->hasMember(userId)) {
            refusals::notGroupMember();
        }
        // The named recipient must be another member of the same room; for "normal" and "lucky"
        // packets toPlayerId is not checked.
        if (packet.packetType == u"exclusive" && (!room->hasMember(packet.toPlayerId) || packet.toPlayerId == userId)) {
            refusals::badField("toPlayerId");
        }
    } else if (!state.user(packet.toPlayerId) || packet.toPlayerId == userId) {
        refusals::badField("toPlayerId");
    }
    // "exclusive" and "direct" packets have one share, and a totalCount in their request is not
    // read.
    const int count = packet.packetType == u"normal" || packet.packetType == u"lucky"
                          ? int(body::positive(in, "totalCount"))
                          : 1;
    // A "normal" request gives the price of one share and the total follows: unitAmount 0.5 with
    // totalCount 4 makes 50 cents and 200 cents. The other kinds give the total, which is split
    // below.
    const qint64 unit = packet.packetType == u"normal" ? cents(amountOf(in, "unitAmount")) : 0;
    const qint64 total = packet.packetType == u"normal" ? unit * count : cents(amountOf(in, "totalAmount"));
    // Every share must hold at least one cent: 0.02 for 3 shares is 2 cents, less than 3, and is
    // refused.
    if (total < count || (packet.packetType == u"normal" && unit < 1)) {
        refuseRequest(400, QStringLiteral("amount too small"));
    }
    packet.totalCents = total;
    packet.totalCount = count;
    packet.shares.clear();
    if (packet.packetType == u"normal") {
        packet.shares.assign(size_t(count), unit);
    } else if (packet.packetType == u"lucky" && m_nextLuckySplit && int(m_nextLuckySplit->size()) == count &&
               std::accumulate(m_nextLuckySplit->begin(), m_nextLuckySplit->end(), qint64(0)) == total) {
        // Used once, then dropped. A split whose count or sum does not fit stays set and can still
        // serve a later lucky packet.
        packet.shares = *m_nextLuckySplit;
        m_nextLuckySplit.reset();
    } else {
        // Integer division keeps the sum exact: 1000 cents in 3 shares give 333 each, and the
        // left-over cent makes the first 334. With a count of 1 the single share is the whole
        // total.
        packet.shares.assign(size_t(count), total / count);
        packet.shares.front() += total % count;
    }
    const StoredRedPacket& added = state.addRedPacket(std::move(packet));
    return Json{{"packetId", added.id}, {"payload", payloadFor(added, userId)}};
}

RedPacketDesk::Json RedPacketDesk::grab(const Json& in, qint64 userId) {
    StateStore& state = m_service.state();
    StoredRedPacket* packet = state.redPacket(body::positive(in, "packetId"));
    if (!packet) {
        refuseRequest(404, QStringLiteral("no such red packet"));
    }
    // The view before any change: refused grabs send it back, and the already-claimed test reads
    // it.
    const Json before = payloadFor(*packet, userId);
    if (packet->ownerId == userId) {
        return refusedGrab("cannot grab own packet", before);
    }
    if (isGroupKind(packet->packetType)) {
        // Membership is looked up at the time of the grab, so someone who has left the room since
        // the packet was sent is refused.
        const StoredRoom* room = state.room(packet->groupId);
        if (!room || !room->hasMember(userId)) {
            return refusedGrab("not in group", before);
        }
    }
    if ((packet->packetType == u"exclusive" || packet->packetType == u"direct") && packet->toPlayerId != userId) {
        return refusedGrab("exclusive for others", before);
    }
    // Tested before expiry and emptiness, so a user who already has a share is told so even when
    // the packet is used up.
    if (before["claimedByMe"].get<bool>()) {
        return refusedGrab("already claimed", before);
    }
    if (packet->expired) {
        return refusedGrab("expired", before);
    }
    if (packet->shares.empty()) {
        return refusedGrab("finished", before);
    }
    // Shares leave from the front, which keeps the order of a preset split. Removing the share and
    // adding the claim belong together: shares and claims must add up to totalCount.
    const qint64 share = packet->shares.front();
    packet->shares.erase(packet->shares.begin());
    packet->claims.push_back(
        {userId, share, QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))});
    // Comes after the claim is recorded, so the pushed view has the lowered remainCount and the
    // new status.
    pushUpdate(*packet, userId, share);
    return Json{{"success", true},
                {"message", "ok"},
                {"amount", double(share) / 100.0},
                {"payload", payloadFor(*packet, userId)}};
}

RedPacketDesk::Json RedPacketDesk::detail(const Json& in, qint64 userId) {
    const StateStore& state = m_service.state();
    const StoredRedPacket* packet = m_service.state().redPacket(body::positive(in, "packetId"));
    if (!packet) {
        refuseRequest(404, QStringLiteral("no such red packet"));
    }
    const StoredRoom* room = isGroupKind(packet->packetType) ? state.room(packet->groupId) : nullptr;
    const bool allowed = packet->ownerId == userId || packet->toPlayerId == userId || (room && room->hasMember(userId));
    if (!allowed) {
        refusals::noRight();
    }
    // Stays 0 for kinds other than "lucky", so none of their claims is marked best.
    qint64 best = 0;
    if (packet->packetType == u"lucky") {
        for (const StoredRedPacket::Claim& claim : packet->claims) {
            best = std::max(best, claim.cents);
        }
    }
    Json claims = Json::array();
    for (const StoredRedPacket::Claim& claim : packet->claims) {
        const StoredUser* user = state.user(claim.userId);
        // The mark waits until no share is left, since a later one could be larger. With shares
        // 300, 500 and 200, two claims give a bestAmount of 5.0 but no mark; the third grab marks
        // the 500 claim, and equal best claims would all be marked.
        claims.push_back(Json{{"playerId", claim.userId},
                              {"nickName", nameOf(state, claim.userId).toStdString()},
                              {"account", user ? user->account.toStdString() : std::string()},
                              {"amount", double(claim.cents) / 100.0},
                              {"isBest", best > 0 && claim.cents == best && packet->shares.empty()},
                              {"claimTime", claim.time.toStdString()}});
    }
    return Json{{"payload", payloadFor(*packet, userId)}, {"claims", claims}, {"bestAmount", double(best) / 100.0}};
}

void RedPacketDesk::pushUpdate(const StoredRedPacket& packet, qint64 grabberId, qint64 share) {
    const bool isGroup = isGroupKind(packet.packetType);
    const qint64 toId = isGroup ? packet.groupId : packet.toPlayerId;
    // One event serves all participants, so the packet is rendered for user id 0 and not from the
    // grabber's side; who grabbed and how much stands in grabPlayerId and grabAmount.
    Json event{{"packetId", packet.id},
               {"messageId", packet.messageId},
               {"isGroup", isGroup},
               {"senderId", packet.ownerId},
               {"toId", toId},
               {"grabPlayerId", grabberId},
               {"grabAmount", double(share) / 100.0},
               {"redPacket", payloadFor(packet, 0)},
               {"text", packet.blessing.toStdString()}};
    m_service.hubMethods().pushToParticipants(isGroup, packet.ownerId, toId, QStringLiteral("MessageRedPacketUpdated"),
                                              event);
}

} // namespace localsvc
