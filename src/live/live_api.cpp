/*
 * Turns the answers to LiveRepository requests into typed results, or throws a LiveApiError with a
 * text for the user. A public call builds a request and hands it with a fallback text to a helper:
 * mapped for one object, listed for a list, paged for a page, done when the result does not
 * matter. These await unwrap, which insists on a result, or ensureOk, which allows none. Both send
 * failures to raise, which picks the failure kind and decides whether the service's message goes
 * along.
 */
#include "live/live_api.h"

#include "l10n/failure_texts.h"
#include "live/live_json.h"
#include "utils/failure_classifier.h"

#include <nlohmann/json.hpp>

#include <type_traits>

namespace {

using Json = nlohmann::ordered_json;
using Raw = ApiResponse<Json>;

} // namespace

// Picks one text by priority: the unknown-outcome notice, then a service message that is more than
// blanks, then the fallback. A message of two spaces therefore gives the fallback, while "余额不足" is
// returned as it came, since trimming serves only the test.
QString LiveApiError::shownText(FailureKind kind, const QString& fallback,
                                const std::optional<QString>& serviceMessage) {
    if (kind == FailureKind::unknownOutcome) {
        return FailureTexts::outcomeUnknown();
    }
    return serviceMessage && !serviceMessage->trimmed().isEmpty() ? *serviceMessage : fallback;
}

// A failed answer as the operation's error. Only an answer of the service carries its message: the REST
// client's own failures (codes below 0, and "server_error" for an error answer that was no envelope) have
// texts for logs, never for a person.
void LiveApi::raise(const Raw& response, const Fallback& fallback) {
    // unwrap gets here when success is set but the result is empty; ensureOk calls raise only
    // without success.
    if (response.success) {
        // A success without a result carries only the service's "success", which is no reason to show.
        throw LiveApiError(FailureKind::malformed, fallback.text);
    }
    // Paying calls have their codes classified by a separate function, so the same code may yield
    // another kind there than it does for a plain read.
    const FailureKind kind = fallback.paying ? FailureClassifier::ofAtMostOnceApiCode(response.code)
                                             : FailureClassifier::ofApiCode(response.code);
    std::optional<QString> message;
    // With code -1, or with "server_error", message stays empty and the fallback is what remains
    // to show. With code 1001 and "余额不足" the service's words go along. Code 0 counts as the
    // service's own.
    if (response.code >= 0 && response.message != u"server_error") {
        message = response.message;
    }
    throw LiveApiError(kind, fallback.text, message);
}

namespace {

// Reads a list of phrases in its order, duplicates included. A missing key or a value that is no
// array gives an empty list, not an error, and elements that are blank after trimming are dropped.
QStringList phrasesOf(const Json& map, std::string_view key) {
    QStringList phrases;
    const Json* list = LiveJson::find(map, key);
    if (!list || !list->is_array()) {
        return phrases;
    }
    for (const Json& element : *list) {
        const QString phrase = LiveJson::text(element).trimmed();
        if (!phrase.isEmpty()) {
            phrases.append(phrase);
        }
    }
    return phrases;
}

} // namespace

// Gives readers an object in every case, with LiveJson's empty one in place of an array, a number
// or null. The reference may point into result, which has to outlive it, so the helpers hold
// result in a local.
const Json& LiveApi::map(const Json& result) {
    return result.is_object() ? result : LiveJson::emptyObject();
}

// This and the other templates are defined in a source file, so only code here can instantiate
// them; a use elsewhere would need the definitions in a header.
template <typename Reader> QList<LiveApi::ReadType<Reader>> LiveApi::list(const Json& result, Reader reader) {
    return LiveJson::objectList(result, std::move(reader));
}

// For calls that can't go on without a result: a success with none is thrown as malformed. The
// parameters are taken by value, so they live in the coroutine frame across the suspension.
QCoro::Task<Json> LiveApi::unwrap(Request request, Fallback fallback) {
    Raw response = co_await std::move(request);
    if (!response.success || !response.result) {
        // raise throws on both of its paths, which is what makes the dereference of result below
        // valid.
        raise(response, fallback);
    }
    co_return std::move(*response.result);
}

// The lenient counterpart of unwrap: success alone is enough, and an absent result comes back as
// nullopt for the caller to interpret.
QCoro::Task<std::optional<Json>> LiveApi::ensureOk(Request request, Fallback fallback) {
    Raw response = co_await std::move(request);
    if (!response.success) {
        raise(response, fallback);
    }
    co_return std::move(response.result);
}

// Expects an object with "hasMore" and "items". If the result is some other kind of value, both
// are looked up in the empty object from map.
template <typename Reader>
QCoro::Task<LivePage<LiveApi::ReadType<Reader>>> LiveApi::paged(Request request, Fallback fallback,
                                                                Reader reader) {
    QCoro::Task<Json> unwrapping = unwrap(std::move(request), std::move(fallback));
    const Json result = co_await std::move(unwrapping);
    const Json& page = map(result);
    co_return LivePage<ReadType<Reader>>{LiveJson::flagAt(page, "hasMore"),
                                         list(LiveJson::valueAt(page, "items"), reader)};
}

// The reader runs after the await and gets an object in every case, so a result such as 5 or []
// reaches it as an empty object. As a by-value parameter it outlives the suspension, so callers
// can pass a temporary lambda.
template <typename Reader>
QCoro::Task<LiveApi::ReadType<Reader>> LiveApi::mapped(Request request, Fallback fallback, Reader reader) {
    QCoro::Task<Json> unwrapping = unwrap(std::move(request), std::move(fallback));
    const Json result = co_await std::move(unwrapping);
    co_return reader(map(result));
}

template <typename Reader>
QCoro::Task<QList<LiveApi::ReadType<Reader>>> LiveApi::listed(Request request, Fallback fallback,
                                                              Reader reader) {
    QCoro::Task<Json> unwrapping = unwrap(std::move(request), std::move(fallback));
    const Json result = co_await std::move(unwrapping);
    co_return list(result, reader);
}

// Waits for the answer and drops its result. A failure still throws, so the caller has to await
// the task to learn of it.
QCoro::Task<> LiveApi::done(Request request, Fallback fallback) {
    QCoro::Task<std::optional<Json>> ensuring = ensureOk(std::move(request), std::move(fallback));
    const std::optional<Json> ignored = co_await std::move(ensuring);
    Q_UNUSED(ignored);
}

// Not a coroutine itself: it builds the request and returns the helper's task, as the other
// one-statement calls do. The fallback text is what the user reads when the service gives no
// usable message.
QCoro::Task<LiveRoomDetail> LiveApi::enter(qint64 roomId) {
    return mapped(LiveRepository::enter(roomId), QStringLiteral("进入直播间失败"), &LiveRoomDetail::fromJson);
}

QCoro::Task<MyLiveRoom> LiveApi::myRoom() {
    return mapped(LiveRepository::myRoom(), QStringLiteral("加载直播间失败"), &MyLiveRoom::fromJson);
}

QCoro::Task<LiveStartResult> LiveApi::start(QString pushConfigJson, QString title) {
    return mapped(LiveRepository::start(std::move(pushConfigJson), std::move(title)),
                  QStringLiteral("开播失败"), &LiveStartResult::fromJson);
}

// A success without a summary object is still a successful stop and gives nullopt; only a failed
// answer throws.
QCoro::Task<std::optional<LiveSessionSummary>> LiveApi::stop() {
    QCoro::Task<std::optional<Json>> ensuring = ensureOk(LiveRepository::stop(), QStringLiteral("下播失败"));
    const std::optional<Json> result = co_await std::move(ensuring);
    if (!result || !result->is_object()) {
        co_return std::nullopt;
    }
    co_return LiveSessionSummary::fromJson(*result);
}

QCoro::Task<> LiveApi::heartbeat(qint64 onlineCount) {
    return done(LiveRepository::heartbeat(onlineCount), QStringLiteral("心跳失败"));
}

// A success without a result gives 0 rather than an error.
QCoro::Task<qint64> LiveApi::watchTick(qint64 roomId) {
    QCoro::Task<std::optional<Json>> ensuring =
        ensureOk(LiveRepository::watchTick(roomId), QStringLiteral("观看计时失败"));
    const std::optional<Json> result = co_await std::move(ensuring);
    co_return result ? LiveJson::integer(*result) : 0;
}

QCoro::Task<> LiveApi::like(qint64 roomId, qint64 count) {
    return done(LiveRepository::like(roomId, count), QStringLiteral("点赞失败"));
}

// The result is not read: passing means that the task completes, and a refusal arrives as a
// LiveApiError.
QCoro::Task<> LiveApi::checkChat(qint64 roomId, QString text) {
    return done(LiveRepository::checkChat(roomId, std::move(text)), QStringLiteral("发送失败"));
}

// The two lists are read apart, so an answer with only "host" still gives those phrases, with an
// empty viewer list beside them.
QCoro::Task<LiveQuickPhrases> LiveApi::quickPhrases() {
    return mapped(LiveRepository::quickPhrases(), QStringLiteral("加载快捷弹幕失败"), [](const Json& map) {
        return LiveQuickPhrases{phrasesOf(map, "host"), phrasesOf(map, "viewer")};
    });
}

QCoro::Task<LiveUserCard> LiveApi::userCard(qint64 roomId, qint64 playerId) {
    return mapped(LiveRepository::userCard(roomId, playerId), QStringLiteral("加载资料失败"),
                  &LiveUserCard::fromJson);
}

QCoro::Task<> LiveApi::report(qint64 roomId, qint64 targetPlayerId, QString reason, QString content) {
    return done(LiveRepository::report(roomId, targetPlayerId, std::move(reason), std::move(content)),
                QStringLiteral("举报失败"));
}

// Gives true only with both a result and its flag set; a success without a result gives false, not
// an error.
QCoro::Task<bool> LiveApi::follow(qint64 hostPlayerId) {
    QCoro::Task<std::optional<Json>> ensuring =
        ensureOk(LiveRepository::follow(hostPlayerId), QStringLiteral("关注失败"));
    const std::optional<Json> result = co_await std::move(ensuring);
    co_return result&& LiveJson::flag(*result);
}

QCoro::Task<> LiveApi::unfollow(qint64 hostPlayerId) {
    return done(LiveRepository::unfollow(hostPlayerId), QStringLiteral("取消关注失败"));
}

QCoro::Task<LiveShareInfo> LiveApi::shareInfo(qint64 roomId) {
    return mapped(LiveRepository::shareInfo(roomId), QStringLiteral("获取分享链接失败"),
                  &LiveShareInfo::fromJson);
}

QCoro::Task<> LiveApi::moderate(LiveModerationAction action, qint64 roomId, qint64 targetPlayerId) {
    return done(LiveRepository::moderate(action, roomId, targetPlayerId), QStringLiteral("操作失败"));
}

// Reads the ids as text first and converts them afterwards, so "42" with blanks around it still
// gives 42. The set merges duplicates and does not keep the order of the list.
QCoro::Task<QSet<qint64>> LiveApi::mutedPlayerIds(qint64 roomId) {
    QCoro::Task<Json> unwrapping =
        unwrap(LiveRepository::moderationList(roomId), QStringLiteral("加载禁言名单失败"));
    const Json result = co_await std::move(unwrapping);
    QSet<qint64> ids;
    const QList<QString> idTexts = list(result, [](const Json& entry) {
        const Json* id = LiveJson::find(entry, "playerId");
        // The second spelling is tried only when the first key is not found. With neither, the
        // empty text fails the number test below and the entry drops out.
        if (!id) {
            id = LiveJson::find(entry, "PlayerId");
        }
        return id ? LiveJson::text(*id) : QString();
    });
    for (const QString& idText : idTexts) {
        bool ok = false;
        const qint64 id = idText.trimmed().toLongLong(&ok);
        // toLongLong clears ok on empty, non-numeric or overflowing text; "0" and "-3" parse but
        // are dropped, as ids here must be above zero.
        if (ok && id > 0) {
            ids.insert(id);
        }
    }
    co_return ids;
}

QCoro::Task<QList<LiveHostBrief>> LiveApi::roomAdmins() {
    return listed(LiveRepository::roomAdmins(), QStringLiteral("加载房管列表失败"), &LiveHostBrief::fromJson);
}

QCoro::Task<QList<LiveHostBrief>> LiveApi::roomAdminList(qint64 roomId) {
    return listed(LiveRepository::roomAdminList(roomId), QStringLiteral("加载房管列表失败"),
                  &LiveHostBrief::fromJson);
}

// add chooses the fallback as well, so the error names the direction that failed.
QCoro::Task<> LiveApi::setRoomAdmin(qint64 playerId, bool add) {
    return done(LiveRepository::setRoomAdmin(playerId, add),
                add ? QStringLiteral("设置房管失败") : QStringLiteral("取消房管失败"));
}

QCoro::Task<LiveCoHost> LiveApi::coHostApply(qint64 roomId) {
    return mapped(LiveRepository::coHostApply(roomId), QStringLiteral("申请连麦失败"), &LiveCoHost::fromJson);
}

QCoro::Task<> LiveApi::coHostCancel(qint64 roomId) {
    return done(LiveRepository::coHostCancel(roomId), QStringLiteral("取消申请失败"));
}

QCoro::Task<LiveCoHost> LiveApi::coHostAccept(qint64 coHostId) {
    return mapped(LiveRepository::coHostAccept(coHostId), QStringLiteral("同意连麦失败"),
                  &LiveCoHost::fromJson);
}

QCoro::Task<> LiveApi::coHostReject(qint64 coHostId) {
    return done(LiveRepository::coHostReject(coHostId), QStringLiteral("拒绝连麦失败"));
}

// playerId goes on as an optional, so the case of no player given stays distinct from any id, 0
// included.
QCoro::Task<> LiveApi::coHostEnd(qint64 roomId, std::optional<qint64> playerId) {
    return done(LiveRepository::coHostEnd(roomId, playerId), QStringLiteral("下麦失败"));
}

QCoro::Task<QList<LiveCoHost>> LiveApi::coHostList(qint64 roomId) {
    return listed(LiveRepository::coHostList(roomId), QStringLiteral("加载连麦列表失败"),
                  &LiveCoHost::fromJson);
}

QCoro::Task<QList<LivePkCandidate>> LiveApi::pkCandidates(std::optional<QString> keyword) {
    return listed(LiveRepository::pkCandidates(std::move(keyword)), QStringLiteral("加载主播列表失败"),
                  &LivePkCandidate::fromJson);
}

QCoro::Task<LivePk> LiveApi::pkInvite(qint64 roomId) {
    return mapped(LiveRepository::pkInvite(roomId), QStringLiteral("发起 PK 失败"), &LivePk::fromJson);
}

QCoro::Task<> LiveApi::pkCancel(qint64 pkId) {
    return done(LiveRepository::pkCancel(pkId), QStringLiteral("取消邀请失败"));
}

QCoro::Task<LivePk> LiveApi::pkAccept(qint64 pkId) {
    return mapped(LiveRepository::pkAccept(pkId), QStringLiteral("接受 PK 失败"), &LivePk::fromJson);
}

QCoro::Task<> LiveApi::pkReject(qint64 pkId) {
    return done(LiveRepository::pkReject(pkId), QStringLiteral("拒绝 PK 失败"));
}

QCoro::Task<> LiveApi::pkEnd() {
    return done(LiveRepository::pkEnd(), QStringLiteral("结束 PK 失败"));
}

// Having no current PK is a normal answer: a missing result or one that is no object gives
// nullopt, whereas pkInvite and pkAccept insist on a result.
QCoro::Task<std::optional<LivePk>> LiveApi::pkCurrent(qint64 roomId) {
    QCoro::Task<std::optional<Json>> ensuring =
        ensureOk(LiveRepository::pkCurrent(roomId), QStringLiteral("加载 PK 状态失败"));
    const std::optional<Json> result = co_await std::move(ensuring);
    if (!result || !result->is_object()) {
        co_return std::nullopt;
    }
    co_return LivePk::fromJson(*result);
}

QCoro::Task<QList<LiveCategory>> LiveApi::categories() {
    return listed(LiveRepository::categories(), QStringLiteral("加载分类失败"), &LiveCategory::fromJson);
}

QCoro::Task<LivePage<LiveRoomCard>> LiveApi::rooms(std::optional<qint64> categoryId, bool followed,
                                                   QString keyword, qint64 page) {
    return paged(LiveRepository::rooms(categoryId, followed, std::move(keyword), page),
                 QStringLiteral("加载直播列表失败"), &LiveRoomCard::fromJson);
}

QCoro::Task<QList<LiveBanner>> LiveApi::banners(qint64 categoryId) {
    QCoro::Task<QList<LiveBanner>> listing =
        listed(LiveRepository::banners(categoryId), QStringLiteral("加载广告失败"), &LiveBanner::fromJson);
    QList<LiveBanner> banners = co_await std::move(listing);
    // Banners without images are dropped after reading, so the returned ones have at least one
    // image and the list may be shorter than the service's.
    banners.removeIf([](const LiveBanner& banner) { return banner.images.isEmpty(); });
    co_return banners;
}

QCoro::Task<QList<LiveGift>> LiveApi::gifts() {
    return listed(LiveRepository::gifts(), QStringLiteral("加载礼物失败"), &LiveGift::fromJson);
}

QCoro::Task<QList<LiveBackpackItem>> LiveApi::backpack() {
    return listed(LiveRepository::backpack(), QStringLiteral("加载背包失败"), &LiveBackpackItem::fromJson);
}

QCoro::Task<QList<LiveRewardTask>> LiveApi::rewards() {
    return listed(LiveRepository::rewards(), QStringLiteral("加载奖励失败"), &LiveRewardTask::fromJson);
}

// paying() gives raise the mark by which it classifies a failure with the at-most-once codes, as
// for sending gifts and red packets.
QCoro::Task<LiveRewardGrant> LiveApi::claimReward(QString kind) {
    return mapped(LiveRepository::claimReward(std::move(kind)), paying(QStringLiteral("领取失败")),
                  &LiveRewardGrant::fromJson);
}

QCoro::Task<LiveSendGiftResult> LiveApi::sendGift(qint64 roomId, qint64 giftId, qint64 count,
                                                  LiveGiftSource source, std::optional<QString> comboId) {
    return mapped(LiveRepository::sendGift(roomId, giftId, count, source, std::move(comboId)),
                  paying(QStringLiteral("送礼失败")), &LiveSendGiftResult::fromJson);
}

// Takes the balance out of the player info. "money" is tried first and "Money" only when that
// yields nothing, so the first wins if both are there.
QCoro::Task<LiveMoney> LiveApi::balance() {
    return mapped(LiveRepository::playerInfo(), QStringLiteral("加载余额失败"), [](const Json& user) {
        const std::optional<LiveMoney> money = LiveMoney::optionalAt(user, "money");
        return money ? *money : LiveMoney::fromJsonAt(user, "Money");
    });
}

// A failed load throws, while a missing "rechargeUrl" is left to the optional, so callers have two
// cases to handle.
QCoro::Task<std::optional<QString>> LiveApi::rechargeUrl() {
    return mapped(LiveRepository::liveConfig(), QStringLiteral("加载配置失败"),
                  [](const Json& config) { return LiveJson::optionalTextAt(config, "rechargeUrl"); });
}

QCoro::Task<QList<LiveRedPacket>> LiveApi::redPackets(qint64 roomId) {
    return listed(LiveRepository::redPackets(roomId), QStringLiteral("加载红包失败"),
                  &LiveRedPacket::fromJson);
}

// The balance stays optional in the result, and a missing "packet" is read from an empty object,
// so the packet's reader has to cope with absent fields.
QCoro::Task<LiveRedPacketSent> LiveApi::sendRedPacket(qint64 roomId, qint64 totalAmount, qint64 totalCount,
                                                      qint64 delaySeconds, bool followOnly,
                                                      std::optional<QString> blessing) {
    return mapped(LiveRepository::sendRedPacket(roomId, totalAmount, totalCount, delaySeconds, followOnly,
                                                std::move(blessing)),
                  paying(QStringLiteral("发红包失败")), [](const Json& result) {
                      return LiveRedPacketSent{
                          LiveMoney::optionalAt(result, "balance"),
                          LiveRedPacket::fromJson(LiveJson::objectOrEmpty(result, "packet"))};
                  });
}

QCoro::Task<LiveRedPacketGrab> LiveApi::grabRedPacket(qint64 packetId) {
    return mapped(LiveRepository::grabRedPacket(packetId), paying(QStringLiteral("抢红包失败")),
                  &LiveRedPacketGrab::fromJson);
}

QCoro::Task<LiveRedPacketRules> LiveApi::redPacketRules() {
    return mapped(LiveRepository::redPacketRules(), QStringLiteral("加载红包规则失败"),
                  &LiveRedPacketRules::fromJson);
}

QCoro::Task<LiveRedPacketDetail> LiveApi::redPacketDetail(qint64 packetId) {
    return mapped(LiveRepository::redPacketDetail(packetId), QStringLiteral("加载红包详情失败"),
                  &LiveRedPacketDetail::fromJson);
}

QCoro::Task<LiveRank> LiveApi::rank(qint64 roomId, LiveRankScope scope) {
    return mapped(LiveRepository::rank(roomId, scope), QStringLiteral("加载贡献榜失败"), &LiveRank::fromJson);
}

QCoro::Task<LiveLeaderboard> LiveApi::leaderboard(LiveLeaderboardType type, LiveLeaderboardPeriod period) {
    return mapped(LiveRepository::leaderboard(type, period), QStringLiteral("加载榜单失败"),
                  &LiveLeaderboard::fromJson);
}

QCoro::Task<LiveWealth> LiveApi::wealth() {
    return mapped(LiveRepository::wealth(), QStringLiteral("加载财富等级失败"), &LiveWealth::fromJson);
}

QCoro::Task<LiveEarningsSummary> LiveApi::earningsSummary() {
    return mapped(LiveRepository::earningsSummary(), QStringLiteral("加载收益失败"),
                  &LiveEarningsSummary::fromJson);
}

QCoro::Task<LivePage<LiveEarningsSession>> LiveApi::earningsSessions(qint64 page) {
    return paged(LiveRepository::earningsSessions(page), QStringLiteral("加载收益记录失败"),
                 &LiveEarningsSession::fromJson);
}

QCoro::Task<LiveWithdrawRules> LiveApi::withdrawRules() {
    return mapped(LiveRepository::withdrawRules(), QStringLiteral("加载提现规则失败"),
                  &LiveWithdrawRules::fromJson);
}

QCoro::Task<QList<LiveWithdrawAccount>> LiveApi::withdrawAccounts() {
    return listed(LiveRepository::withdrawAccounts(), QStringLiteral("加载收款账号失败"),
                  &LiveWithdrawAccount::fromJson);
}

QCoro::Task<> LiveApi::saveWithdrawAccount(LiveWithdrawAccount account) {
    return done(LiveRepository::saveWithdrawAccount(account.toJson()),
                paying(QStringLiteral("保存收款账号失败")));
}

QCoro::Task<> LiveApi::deleteWithdrawAccount(qint64 id) {
    return done(LiveRepository::deleteWithdrawAccount(id), paying(QStringLiteral("删除收款账号失败")));
}

// The amount is sent in LiveMoney's own JSON form, so no number format is chosen here. A success
// needs no result, which is why done is enough.
QCoro::Task<> LiveApi::applyWithdraw(qint64 accountId, LiveMoney amount, QString remark) {
    return done(LiveRepository::applyWithdraw(accountId, amount.toJson(), std::move(remark)),
                paying(QStringLiteral("提现申请失败")));
}

QCoro::Task<LivePage<LiveWithdrawOrder>> LiveApi::withdrawOrders(qint64 page) {
    return paged(LiveRepository::withdrawOrders(page), QStringLiteral("加载提现记录失败"),
                 &LiveWithdrawOrder::fromJson);
}

// Uses paying() like applyWithdraw, so failures of applying and of revoking are classified by the
// same rule.
QCoro::Task<> LiveApi::cancelWithdraw(qint64 id) {
    return done(LiveRepository::cancelWithdraw(id), paying(QStringLiteral("撤销失败")));
}

QCoro::Task<> LiveApi::submitCert(QString realName, QString idCardNo) {
    return done(LiveRepository::submitCert(std::move(realName), std::move(idCardNo)),
                paying(QStringLiteral("提交实名失败")));
}
