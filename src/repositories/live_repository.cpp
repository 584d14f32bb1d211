/*
 * Turns each live operation into a path and, for a POST, a JSON body, and hands them to HttpUtil
 * through a few layered helpers. The helper an operation picks sets its rules: getJson and
 * postJson use the default wait, postShort the short one, the paying helpers forbid a repeated
 * send, and getList and postList cap the reply's list. The short and paying helpers all end in
 * postJson, while the list helpers go to HttpUtil themselves. Optional body fields are left out
 * when the caller gives none.
 */
#include "repositories/live_repository.h"

#include "session/http_util.h"
#include "utils/json/json_page_cut.h"

namespace {

using Json = nlohmann::ordered_json;
using Response = LiveRepository::Response;

Response getJson(QString path) {
    return HttpUtil::get(std::move(path), &HttpUtil::keepJson);
}

// A list of at most `maxItems`: the reply, its result or the result's "items" is cut where it is read.
HttpUtil::PostOptions listOf(int maxItems) {
    // Only the page limit is set, so list requests keep the default wait, and a caller may add
    // further options, as banners does with readOnWorker.
    HttpUtil::PostOptions options;
    options.page = {maxItems, QStringLiteral("[LiveRepository]")};
    return options;
}

Response getList(QString path, int maxItems) {
    return HttpUtil::get(std::move(path), &HttpUtil::keepJson, listOf(maxItems));
}

Response postList(QString path, Json body, int maxItems) {
    return HttpUtil::post(std::move(path), std::move(body), &HttpUtil::keepJson, listOf(maxItems));
}

// Every POST without a capped list passes through here, so the wait and the resend rule are set in
// one place. An empty timeoutSeconds leaves the wait to HttpUtil, and atMostOnce stays false
// unless a paying helper asks for it.
Response postJson(QString path, Json body, std::optional<int> timeoutSeconds = std::nullopt,
                  bool atMostOnce = false) {
    HttpUtil::PostOptions options;
    options.timeoutSeconds = timeoutSeconds;
    options.atMostOnce = atMostOnce;
    return HttpUtil::post(std::move(path), std::move(body), &HttpUtil::keepJson, std::move(options));
}

// Shortens the wait but leaves atMostOnce false; a call that spends or claims something belongs in
// postShortPaying instead.
Response postShort(QString path, Json body) {
    return postJson(std::move(path), std::move(body), LiveRepository::shortLimitSeconds);
}

// A request that moves money or claims something: a lost reply must never be answered by a second copy.
Response postPaying(QString path, Json body, std::optional<int> timeoutSeconds = std::nullopt) {
    // The last argument is atMostOnce; without it postJson would fall back to false and the
    // guarantee would be gone.
    return postJson(std::move(path), std::move(body), timeoutSeconds, true);
}

// Joins both rules: claimReward, for example, runs through postShortPaying, postPaying and
// postJson and reaches HttpUtil with timeoutSeconds 15 and atMostOnce true.
Response postShortPaying(QString path, Json body) {
    return postPaying(std::move(path), std::move(body), LiveRepository::shortLimitSeconds);
}

// A path with a decimal query value.
QString withQuery(const char* path, qint64 value) {
    // The path must already end in the parameter name and its equals sign:
    // "/live/pk/current?roomId=" with 42 gives "/live/pk/current?roomId=42". A decimal number
    // needs no percent-encoding.
    return QString::fromLatin1(path) + QString::number(value);
}

// The page size asked for here has to match the cap given to postList, or the reply would be cut
// below what was requested: earningsSessions(2) sends page 2 with pageSize 20 and keeps at most 20
// items.
Json pageBody(qint64 page) {
    return Json{{"page", page}, {"pageSize", LiveRepository::pageSize}};
}

// Unlike the other overloads this one returns a whole path, not a query or body value. With no
// default label, a compiler that checks enum switches can point out an enumerator without a case.
const char* wordOf(LiveModerationAction action) {
    switch (action) {
    case LiveModerationAction::mute:
        return "/live/mute";
    case LiveModerationAction::unmute:
        return "/live/unmute";
    case LiveModerationAction::kick:
        return "/live/kick";
    }
    // Reached only by a value outside the three enumerators; the return is still needed, since
    // running off the end of the function would be undefined behaviour.
    return "/live/mute";
}

// This overload and the next are two-way choices: an enumerator added later would silently become
// "session" or "host" until it gets its own branch.
const char* wordOf(LiveRankScope scope) {
    return scope == LiveRankScope::total ? "total" : "session";
}

const char* wordOf(LiveLeaderboardType type) {
    return type == LiveLeaderboardType::rich ? "rich" : "host";
}

const char* wordOf(LiveLeaderboardPeriod period) {
    switch (period) {
    case LiveLeaderboardPeriod::day:
        return "day";
    case LiveLeaderboardPeriod::week:
        return "week";
    case LiveLeaderboardPeriod::month:
        return "month";
    }
    return "day";
}

} // namespace

Response LiveRepository::enter(qint64 roomId) {
    return postJson(QStringLiteral("/live/enter"), Json{{"roomId", roomId}});
}

Response LiveRepository::myRoom() {
    return getJson(QStringLiteral("/live/myRoom"));
}

Response LiveRepository::start(QString pushConfigJson, QString title) {
    return postJson(QStringLiteral("/live/start"),
                    Json{{"title", title.toStdString()}, {"pushConfigJson", pushConfigJson.toStdString()}});
}

Response LiveRepository::stop() {
    // Json::object() is sent as {}, whereas a default-built Json would be sent as null.
    return postJson(QStringLiteral("/live/stop"), Json::object());
}

Response LiveRepository::heartbeat(qint64 onlineCount) {
    return postJson(QStringLiteral("/live/heartbeat"), Json{{"onlineCount", onlineCount}});
}

Response LiveRepository::watchTick(qint64 roomId) {
    return postJson(QStringLiteral("/live/watchTick"), Json{{"roomId", roomId}});
}

Response LiveRepository::like(qint64 roomId, qint64 count) {
    return postJson(QStringLiteral("/live/like"), Json{{"roomId", roomId}, {"count", count}});
}

Response LiveRepository::checkChat(qint64 roomId, QString text) {
    return postJson(QStringLiteral("/live/chat/check"),
                    Json{{"roomId", roomId}, {"text", text.toStdString()}});
}

Response LiveRepository::quickPhrases() {
    return getJson(QStringLiteral("/live/quick-phrases"));
}

Response LiveRepository::userCard(qint64 roomId, qint64 playerId) {
    return postJson(QStringLiteral("/live/userCard"), Json{{"roomId", roomId}, {"playerId", playerId}});
}

Response LiveRepository::report(qint64 roomId, qint64 targetPlayerId, QString reason, QString content) {
    Json body{{"roomId", roomId}, {"targetPlayerId", targetPlayerId}, {"reason", reason.toStdString()}};
    // The reason goes out as given, but the content is trimmed first: "  spam " is sent as "spam",
    // and three spaces leave the key out.
    const QString trimmed = content.trimmed();
    if (!trimmed.isEmpty()) {
        body["content"] = trimmed.toStdString();
    }
    return postJson(QStringLiteral("/live/report"), std::move(body));
}

Response LiveRepository::follow(qint64 hostPlayerId) {
    return postShort(QStringLiteral("/live/follow"), Json{{"hostPlayerId", hostPlayerId}});
}

Response LiveRepository::unfollow(qint64 hostPlayerId) {
    return postShort(QStringLiteral("/live/unfollow"), Json{{"hostPlayerId", hostPlayerId}});
}

Response LiveRepository::shareInfo(qint64 roomId) {
    return getJson(withQuery("/live/share/info?roomId=", roomId));
}

Response LiveRepository::moderate(LiveModerationAction action, qint64 roomId, qint64 targetPlayerId) {
    // One body serves all three actions, so unmute and kick carry durationMinutes 0 as well; only
    // the path tells them apart.
    return postJson(QString::fromLatin1(wordOf(action)),
                    Json{{"roomId", roomId}, {"targetPlayerId", targetPlayerId}, {"durationMinutes", 0}});
}

Response LiveRepository::moderationList(qint64 roomId) {
    return postJson(QStringLiteral("/live/moderationList"), Json{{"roomId", roomId}, {"kind", "mute"}});
}

Response LiveRepository::roomAdmins() {
    return getJson(QStringLiteral("/live/roomAdmins"));
}

Response LiveRepository::roomAdminList(qint64 roomId) {
    return postJson(QStringLiteral("/live/roomAdminList"), Json{{"roomId", roomId}});
}

Response LiveRepository::setRoomAdmin(qint64 playerId, bool add) {
    // The flag picks the path and is not part of the body, which is the same for both directions.
    return postJson(add ? QStringLiteral("/live/roomAdmin/add") : QStringLiteral("/live/roomAdmin/remove"),
                    Json{{"playerId", playerId}});
}

Response LiveRepository::coHostApply(qint64 roomId) {
    return postShort(QStringLiteral("/live/cohost/apply"), Json{{"roomId", roomId}});
}

Response LiveRepository::coHostCancel(qint64 roomId) {
    return postShort(QStringLiteral("/live/cohost/cancel"), Json{{"roomId", roomId}});
}

// Accept and reject take a coHostId, while apply, cancel, end and list take a roomId. Both are
// plain qint64, so the compiler does not notice when they are mixed up.
Response LiveRepository::coHostAccept(qint64 coHostId) {
    return postShort(QStringLiteral("/live/cohost/accept"), Json{{"coHostId", coHostId}});
}

Response LiveRepository::coHostReject(qint64 coHostId) {
    return postShort(QStringLiteral("/live/cohost/reject"), Json{{"coHostId", coHostId}});
}

Response LiveRepository::coHostEnd(qint64 roomId, std::optional<qint64> playerId) {
    Json body{{"roomId", roomId}};
    // A missing key has its own meaning here, so an empty optional must not be sent as 0 or null.
    if (playerId) {
        body["playerId"] = *playerId;
    }
    return postShort(QStringLiteral("/live/cohost/end"), std::move(body));
}

Response LiveRepository::coHostList(qint64 roomId) {
    return postShort(QStringLiteral("/live/cohost/list"), Json{{"roomId", roomId}});
}

Response LiveRepository::pkCandidates(std::optional<QString> keyword) {
    // Starts as an empty object so that a call without a keyword still sends {} and not null. The
    // keyword is not trimmed, unlike the one in rooms.
    Json body = Json::object();
    if (keyword) {
        body["keyword"] = keyword->toStdString();
    }
    return postShort(QStringLiteral("/live/pk/candidates"), std::move(body));
}

Response LiveRepository::pkInvite(qint64 roomId) {
    return postShort(QStringLiteral("/live/pk/invite"), Json{{"roomId", roomId}});
}

Response LiveRepository::pkCancel(qint64 pkId) {
    return postShort(QStringLiteral("/live/pk/cancel"), Json{{"pkId", pkId}});
}

Response LiveRepository::pkAccept(qint64 pkId) {
    return postShort(QStringLiteral("/live/pk/accept"), Json{{"pkId", pkId}});
}

Response LiveRepository::pkReject(qint64 pkId) {
    return postShort(QStringLiteral("/live/pk/reject"), Json{{"pkId", pkId}});
}

Response LiveRepository::pkEnd() {
    return postShort(QStringLiteral("/live/pk/end"), Json::object());
}

Response LiveRepository::pkCurrent(qint64 roomId) {
    return getJson(withQuery("/live/pk/current?roomId=", roomId));
}

Response LiveRepository::categories() {
    return getList(QStringLiteral("/live/categories"), maxCategories);
}

Response LiveRepository::rooms(std::optional<qint64> categoryId, bool followed, QString keyword,
                               qint64 page) {
    Json body = Json::object();
    // No id, 0 and negative ids all mean no category filter: rooms(0, false, "  cat ", 1) sends
    // only keyword "cat", page 1 and pageSize 20.
    if (categoryId && *categoryId > 0) {
        body["categoryId"] = *categoryId;
    }
    if (followed) {
        body["followed"] = true;
    }
    const QString trimmed = keyword.trimmed();
    if (!trimmed.isEmpty()) {
        body["keyword"] = trimmed.toStdString();
    }
    body["page"] = page;
    body["pageSize"] = pageSize;
    return postList(QStringLiteral("/live/rooms"), std::move(body), pageSize);
}

Response LiveRepository::banners(qint64 categoryId) {
    HttpUtil::PostOptions options = listOf(maxBanners);
    // Two limits apply: listOf caps the banners themselves, and this hook caps the pictures inside
    // each banner, which the page limit does not reach.
    options.readOnWorker = [](Json& reply) {
        // contains is false for a value that is not an object, so a reply that is itself an array
        // is taken as the list. If the value found is not an array, the hook changes nothing.
        Json* banners = reply.contains("result") ? &reply["result"] : &reply;
        if (!banners->is_array()) {
            return;
        }
        for (Json& banner : *banners) {
            // Testing contains first keeps operator[] from adding a null "images" to a banner that
            // has none. The banner is held by reference, so the cut applies to the reply and not
            // to a copy.
            if (banner.is_object() && banner.contains("images")) {
                JsonPageCut::logCut(QStringLiteral("[LiveRepository] a banner's pictures:"),
                                    maxBannerPictures,
                                    JsonPageCut::cutList(banner["images"], maxBannerPictures));
            }
        }
    };
    return HttpUtil::get(withQuery("/live/banners?categoryId=", categoryId), &HttpUtil::keepJson,
                         std::move(options));
}

Response LiveRepository::gifts() {
    return getJson(QStringLiteral("/live/gifts"));
}

Response LiveRepository::backpack() {
    return getJson(QStringLiteral("/live/backpack"));
}

Response LiveRepository::rewards() {
    return getJson(QStringLiteral("/live/rewards"));
}

Response LiveRepository::claimReward(QString kind) {
    return postShortPaying(QStringLiteral("/live/rewards/claim"), Json{{"kind", kind.toStdString()}});
}

Response LiveRepository::sendGift(qint64 roomId, qint64 giftId, qint64 count, LiveGiftSource source,
                                  std::optional<QString> comboId) {
    Json body{{"roomId", roomId},
              {"giftId", giftId},
              {"count", count},
              {"source", source == LiveGiftSource::backpack ? "backpack" : "balance"}};
    // Only presence is tested, so a comboId that is given but empty is still sent; the blessing of
    // a red packet follows the same rule.
    if (comboId) {
        body["comboId"] = comboId->toStdString();
    }
    return postShortPaying(QStringLiteral("/live/sendGift"), std::move(body));
}

Response LiveRepository::playerInfo() {
    return getJson(QStringLiteral("/players/info/0"));
}

Response LiveRepository::liveConfig() {
    return getJson(QStringLiteral("/live/config"));
}

Response LiveRepository::redPackets(qint64 roomId) {
    return getJson(withQuery("/live/redpacket/list?roomId=", roomId));
}

Response LiveRepository::sendRedPacket(qint64 roomId, qint64 totalAmount, qint64 totalCount,
                                       qint64 delaySeconds, bool followOnly,
                                       std::optional<QString> blessing) {
    // followOnly is sent when false too, unlike "followed" in rooms, which appears only when true.
    Json body{{"roomId", roomId},
              {"totalAmount", totalAmount},
              {"totalCount", totalCount},
              {"delaySeconds", delaySeconds},
              {"followOnly", followOnly}};
    if (blessing) {
        body["blessing"] = blessing->toStdString();
    }
    return postShortPaying(QStringLiteral("/live/redpacket/send"), std::move(body));
}

Response LiveRepository::grabRedPacket(qint64 packetId) {
    return postShortPaying(QStringLiteral("/live/redpacket/grab"), Json{{"packetId", packetId}});
}

Response LiveRepository::redPacketRules() {
    return getJson(QStringLiteral("/live/redpacket/rules"));
}

Response LiveRepository::redPacketDetail(qint64 packetId) {
    return getJson(withQuery("/live/redpacket/detail?packetId=", packetId));
}

Response LiveRepository::rank(qint64 roomId, LiveRankScope scope) {
    // The body asks for no page, so the board cap is used in place of pageSize: of 1500 rows the
    // first 1000 at most are kept.
    return postList(QStringLiteral("/live/rank"), Json{{"roomId", roomId}, {"scope", wordOf(scope)}},
                    maxBoardRows);
}

Response LiveRepository::leaderboard(LiveLeaderboardType type, LiveLeaderboardPeriod period) {
    // The two-argument arg fills both places in one pass. The values are fixed words from wordOf
    // and need no percent-encoding: rich and week give "type=rich&period=week".
    return getList(QStringLiteral("/live/leaderboard?type=%1&period=%2")
                       .arg(QLatin1String(wordOf(type)), QLatin1String(wordOf(period))),
                   maxBoardRows);
}

Response LiveRepository::wealth() {
    return getJson(QStringLiteral("/live/wealth"));
}

Response LiveRepository::earningsSummary() {
    return getJson(QStringLiteral("/live/earnings/summary"));
}

Response LiveRepository::earningsSessions(qint64 page) {
    return postList(QStringLiteral("/live/earnings/sessions"), pageBody(page), pageSize);
}

Response LiveRepository::withdrawRules() {
    return getJson(QStringLiteral("/live/withdraw/rules"));
}

Response LiveRepository::withdrawAccounts() {
    return getJson(QStringLiteral("/live/withdraw/accounts"));
}

Response LiveRepository::saveWithdrawAccount(Json account) {
    // The account goes out as the caller built it, with nothing added or checked here. Like
    // deleteWithdrawAccount and submitCert, this is sent at most once but keeps the default wait,
    // since postPaying gets no limit.
    return postPaying(QStringLiteral("/live/withdraw/account/save"), std::move(account));
}

Response LiveRepository::deleteWithdrawAccount(qint64 id) {
    return postPaying(QStringLiteral("/live/withdraw/account/delete"), Json{{"id", id}});
}

Response LiveRepository::applyWithdraw(qint64 accountId, Json amount, QString remark) {
    // The amount is moved in as the caller's Json value, so no number conversion here can round
    // it.
    Json body{{"accountId", accountId}, {"amount", std::move(amount)}};
    const QString trimmed = remark.trimmed();
    if (!trimmed.isEmpty()) {
        body["remark"] = trimmed.toStdString();
    }
    return postShortPaying(QStringLiteral("/live/withdraw/apply"), std::move(body));
}

Response LiveRepository::withdrawOrders(qint64 page) {
    return postList(QStringLiteral("/live/withdraw/orders"), pageBody(page), pageSize);
}

Response LiveRepository::cancelWithdraw(qint64 id) {
    return postShortPaying(QStringLiteral("/live/withdraw/cancel"), Json{{"id", id}});
}

Response LiveRepository::submitCert(QString realName, QString idCardNo) {
    // Neither text is trimmed here, unlike the remark in applyWithdraw, so both reach the request
    // exactly as the caller passes them.
    return postPaying(QStringLiteral("/live/withdraw/cert"),
                    Json{{"realName", realName.toStdString()}, {"idCardNo", idCardNo.toStdString()}});
}
