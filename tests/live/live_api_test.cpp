// LiveApi against the local service over loopback: what each failure raises, what a success without a
// usable result gives, the request bodies and paths built from typed values, the tolerant answers, and the
// time limits on the manual clock.

#include "l10n/failure_texts.h"
#include "live/live_api.h"
#include "live/live_format.h"
#include "live/live_rig.h"
#include "main/test_registry.h"
#include "repositories/red_packet_repository.h"
#include "support/clock_drive.h"
#include "support/log_capture.h"
#include "support/run_task.h"
#include "utils/failure_classifier.h"
#include "utils/failure_kind.h"

#include <QTest>

#include <functional>

using liverig::Json;
using liverig::Rig;

namespace {

// One operation run for its failure only.
using ApiCall = std::function<QString()>;

// The path is both the key and the route the knobs are set on, so a data row names just the path.
// The values are functions rather than tasks: a task is used up by one run, while a function
// builds a fresh one, and the refusal test runs the same entry twice. A key must match the path
// its call really requests, as with setRoomAdmin(..., false) and the remove route, or the armed
// refusal would miss the call.
QHash<QString, ApiCall> apiCalls() {
    return {
        {"/live/enter", [] { return liverig::failureOf(LiveApi::enter(liverig::kAliceRoom)); }},
        {"/live/stop", [] { return liverig::failureOf(LiveApi::stop()); }},
        {"/live/heartbeat", [] { return liverig::failureOf(LiveApi::heartbeat(3)); }},
        {"/live/follow", [] { return liverig::failureOf(LiveApi::follow(liverig::kAlice)); }},
        {"/players/info/0", [] { return liverig::failureOf(LiveApi::balance()); }},
        {"/live/sendGift",
         [] {
             return liverig::failureOf(
                 LiveApi::sendGift(liverig::kAliceRoom, 2, 1, LiveGiftSource::backpack, std::nullopt));
         }},
        {"/live/roomAdmin/remove",
         [] { return liverig::failureOf(LiveApi::setRoomAdmin(liverig::kCarol, false)); }},
        {"/live/withdraw/orders", [] { return liverig::failureOf(LiveApi::withdrawOrders(1)); }},
        {"/live/earnings/summary", [] { return liverig::failureOf(LiveApi::earningsSummary()); }},
    };
}

// Every request that moves money or claims something, run to its end whatever it raises.
QHash<QString, std::function<void()>> payingCalls() {
    // A generic lambda, because the calls return tasks of different result types. It takes the
    // task by value and moves it on to failureOf; the failure text is dropped, since the test
    // using this table counts requests and does not look at the outcome. The entries below capture
    // it by copy because they outlive this function.
    const auto live = [](auto task) { (void)liverig::failureOf(std::move(task)); };
    return {
        {"/live/sendGift",
         [=] { live(LiveApi::sendGift(liverig::kAliceRoom, 1, 1, LiveGiftSource::balance, std::nullopt)); }},
        {"/live/rewards/claim", [=] { live(LiveApi::claimReward(QStringLiteral("signin"))); }},
        {"/live/redpacket/send",
         [=] { live(LiveApi::sendRedPacket(liverig::kAliceRoom, 1000, 2, 0, false, std::nullopt)); }},
        {"/live/redpacket/grab", [=] { live(LiveApi::grabRedPacket(1)); }},
        {"/live/withdraw/apply", [=] { live(LiveApi::applyWithdraw(1, LiveMoney::fromUnits(100), {})); }},
        {"/live/withdraw/cancel", [=] { live(LiveApi::cancelWithdraw(1)); }},
        {"/live/withdraw/account/save",
         [=] {
             LiveWithdrawAccount account;
             account.accountType = QStringLiteral("bank");
             account.realName = QStringLiteral("鲍勃");
             account.accountNo = QStringLiteral("6222020000000000");
             account.bankName = QStringLiteral("银行");
             live(LiveApi::saveWithdrawAccount(account));
         }},
        {"/live/withdraw/account/delete", [=] { live(LiveApi::deleteWithdrawAccount(1)); }},
        {"/live/withdraw/cert",
         [=] { live(LiveApi::submitCert(QStringLiteral("鲍勃"), QStringLiteral("11010519491231002X"))); }},
        {"/redPacket/create",
         [] {
             (void)runTask(RedPacketRepository().create(
                 Json{{"roomId", liverig::kAliceRoom}, {"totalAmount", 10}, {"count", 1}}));
         }},
        {"/redPacket/grab", [] { (void)runTask(RedPacketRepository().grab(1)); }},
    };
}

// The kind, service message and text a live operation failed with; rejected "<ok>" when it succeeded.
struct LiveFailure {
    // The defaults stand for "no failure seen". The kind alone cannot tell success from a refusal,
    // as both read rejected, so a check has to look at the text as well.
    FailureKind kind = FailureKind::rejected;
    std::optional<QString> serviceMessage;
    QString text = QStringLiteral("<ok>");
};

// Runs the task through a probe and sorts what it threw by type. A task that succeeded and one
// that was not done when the wait ended both give the default value, so the text "<ok>" says no
// more than that no failure was caught.
template <typename T> LiveFailure liveFailureOf(QCoro::Task<T> task) {
    TaskProbe<T> probe(std::move(task));
    if (!probe.waitDone() || !probe.failed()) {
        return {};
    }
    // The probe holds the failure as an exception pointer, and rethrowing it is the way back to
    // its concrete type. Handlers are tried in order, so the specific one has to stay ahead of the
    // general one.
    try {
        std::rethrow_exception(probe.error());
    } catch (const LiveApiError& e) {
        return {e.kind(), e.serviceMessage(), e.text()};
    } catch (const std::exception& e) {
        // A foreign exception becomes a text that no row expects, so the comparison fails and
        // prints what() instead of ending the test with an escaped exception.
        return {FailureKind::rejected, std::nullopt,
                QStringLiteral("<not a LiveApiError: %1>").arg(e.what())};
    }
}

// The dump is compact and keeps the key order of the body. The expected texts are compared
// character by character and list keys as they are sent, for instance roomId, targetPlayerId,
// reason, which is not alphabetical, so reordering the fields of a request breaks the comparison.
QString bodyText(const Json& body) {
    return QString::fromStdString(body.dump());
}

// `count` objects made by `item` from their index.
Json objects(int count, const std::function<Json(int)>& item) {
    // Started as an explicit array so that a count of 0 gives an empty list and not a null result,
    // which the client treats differently.
    Json list = Json::array();
    for (int i = 0; i < count; ++i) {
        list.push_back(item(i));
    }
    return list;
}

// A hostile answer of one endpoint and what the client kept of it.
struct HostileCase {
    // The path has to be the one that kept() requests: the answer is amended on that route, and
    // with another path kept() would read the service's ordinary answer. The result is a function
    // so that a large answer is built when its case runs, not while the table is put together.
    QString path;
    std::function<Json()> result;
    std::function<QString()> kept;
};

// The keys are the row names used in listsKeepWhatWasAskedForOrTheirCap_data. The whole table is
// rebuilt for a row, but just the chosen case builds its thousands of objects. The helper lambdas
// are locals, so the stored functions take them by copy; a reference would dangle once the table
// is returned.
QHash<QString, HostileCase> hostileLists() {
    const auto size = [](qsizetype n) { return QString::number(n); };
    // Ids are the index plus 1, here and in the other items, so they are distinct and not 0. A
    // shorter list on the client's side then comes from its cap and not from a repeated or missing
    // id.
    const auto room = [](int i) { return Json{{"roomId", i + 1}, {"title", "r"}}; };
    const auto row = [](int i) { return Json{{"rank", i + 1}, {"playerId", i + 1}, {"amount", 1}}; };
    return {
        {"categories",
         {"/live/categories",
          [] { return objects(1000, [](int i) {
                   return Json{{"id", i + 1}, {"name", "c"}};
               }); },
          [=] { return size(runTask(LiveApi::categories()).size()); }}},
        {"rooms page",
         {"/live/rooms",
          [=] {
              // The request asks for a page of 20, and the service answers with 200 rows. The
              // client has to cut by what it asked for and not rely on the service to keep to the
              // page size.
              return Json{{"hasMore", true}, {"items", objects(200, room)}};
          },
          [=] { return size(runTask(LiveApi::rooms(std::nullopt, false, QString(), 1)).items.size()); }}},
        {"leaderboard",
         {"/live/leaderboard",
          [=] {
              // The caller's own row stands beside the list, so it has to survive the cut of 3000
              // rows to 1000. The reading function below adds " mine" when it is there, which
              // gives "1000 mine".
              return Json{{"items", objects(3000, row)}, {"mine", row(0)}};
          },
          [=] {
              const LiveLeaderboard board =
                  runTask(LiveApi::leaderboard(LiveLeaderboardType::rich, LiveLeaderboardPeriod::day));
              return size(board.items.size()) + (board.mine ? QStringLiteral(" mine") : QString());
          }}},
        {"room rank",
         {"/live/rank",
          [=] {
              return Json{{"items", objects(3000, row)}};
          },
          [=] {
              return size(runTask(LiveApi::rank(liverig::kAliceRoom, LiveRankScope::total)).items.size());
          }}},
        {"banners",
         {"/live/banners",
          [] {
              // Each banner carries one picture, because a banner without pictures is dropped by
              // the client. With empty ones the count would be 0 and would say nothing about the
              // cap of 20.
              return objects(200, [](int i) {
                  return Json{{"id", i + 1},
                              {"images", Json::array({Json{{"imageUrl", "https://p/1.png"}}})}};
              });
          },
          [=] { return size(runTask(LiveApi::banners(0)).size()); }}},
        {"banner pictures",
         {"/live/banners",
          [] {
              // Two banners show that the picture cap counts per banner: the first is cut from
              // 1002 to 20, while the second keeps its 2. A cap shared between them would leave
              // the second with none, and the text would no longer be "20 2".
              const Json image{{"imageUrl", "https://p/1.png"}};
              return Json::array({Json{{"id", 1}, {"images", objects(1002, [&](int) { return image; })}},
                                  Json{{"id", 2}, {"images", Json::array({image, image})}}});
          },
          [=] {
              QStringList counts;
              for (const LiveBanner& banner : runTask(LiveApi::banners(0))) {
                  counts.append(size(banner.images.size()));
              }
              return counts.join(u' ');
          }}},
        {"withdraw orders page",
         {"/live/withdraw/orders",
          [] {
              return Json{{"items", objects(200, [](int i) { return Json{{"id", i + 1}, {"amount", 1}}; })}};
          },
          [=] { return size(runTask(LiveApi::withdrawOrders(1)).items.size()); }}},
    };
}

// Works like hostileLists, but for one overlong text at a time. The text is plain ASCII, so its
// bytes, characters and QString units agree at 300,000 and the expected lengths can be read
// directly as characters.
QHash<QString, HostileCase> hostileTexts() {
    const std::string huge(300'000, 'x');
    // Gives the length and, when the text ends in an ellipsis, the ellipsis too. The mark itself
    // is counted: a name cut to 100 characters plus the mark reads "101…", while an uncut one
    // would read "300000".
    const auto length = [](const QString& text) {
        return QString::number(text.size()) +
               (text.endsWith(QChar(0x2026)) ? QStringLiteral("…") : QString());
    };
    // Builds the answer of the enter call with one field made huge. The inner function copies the
    // key pointer, not its characters, so the argument has to be a string literal or something
    // else that outlives the table.
    const auto detail = [=](const char* key) {
        return [=] {
            Json detail{
                {"roomId", liverig::kAliceRoom}, {"title", "t"}, {"host", Json{{"id", liverig::kAlice}}}};
            // The nickname belongs to the nested host object, while title and notice sit at the
            // top level. Comparing through string_view compares the characters; a plain == on two
            // char pointers would compare addresses.
            if (std::string_view(key) == "nickName") {
                detail["host"]["nickName"] = huge;
            } else {
                detail[key] = huge;
            }
            return detail;
        };
    };
    // Shared by the cases that amend the enter route. It has to run once per case, since keptOf
    // amends a single answer and a second call would read the ordinary room.
    const auto entered = [] { return runTask(LiveApi::enter(liverig::kAliceRoom)); };
    return {
        {"room title", {"/live/enter", detail("title"), [=] { return length(entered().title); }}},
        {"room notice",
         {"/live/enter", detail("notice"), [=] { return length(entered().notice.value_or("")); }}},
        {"host nickname",
         {"/live/enter", detail("nickName"), [=] { return length(entered().host.displayName()); }}},
        {"room card title",
         {"/live/rooms",
          [=] {
              return Json{{"items", Json::array({Json{{"roomId", 1}, {"title", huge}}})}};
          },
          [=] { return length(runTask(LiveApi::rooms(std::nullopt, false, {}, 1)).items.first().title); }}},
        {"category name",
         {"/live/categories",
          [=] {
              return Json::array({Json{{"id", 1}, {"name", huge}}});
          },
          [=] { return length(runTask(LiveApi::categories()).first().name); }}},
        {"board nickname",
         {"/live/leaderboard",
          [=] {
              return Json{{"items", Json::array({Json{{"rank", 1}, {"nickName", huge}}})}};
          },
          [=] {
              // The nickname is an optional inside a temporary answer. The reference passed to
              // length() stays valid because the temporary lives to the end of the full
              // expression, and length() hands back a string of its own. Keeping the reference for
              // later would dangle.
              return length(
                  *runTask(LiveApi::leaderboard(LiveLeaderboardType::host, LiveLeaderboardPeriod::week))
                       .items.first()
                       .item.nickName);
          }}},
        {"user card signature",
         {"/live/userCard",
          [=] {
              return Json{{"playerId", liverig::kCarol}, {"signature", huge}};
          },
          [=] {
              return length(*runTask(LiveApi::userCard(liverig::kAliceRoom, liverig::kCarol)).signature);
          }}},
        {"wealth level name",
         {"/live/wealth",
          [=] {
              // The row has level 1 because rows without a usable level are refused, and first()
              // below needs a row that was kept.
              return Json{{"levels", Json::array({Json{{"level", 1}, {"name", huge}}})}, {"level", 1}};
          },
          [=] { return length(runTask(LiveApi::wealth()).levels.first().name); }}},
        {"PK opponent nickname",
         {"/live/pk/current",
          [=] {
              // pkCurrent gives an optional, and the reading function goes straight through it, so
              // the answer has to be read as a PK: an id, a status and both sides. The inviter is
              // the room that is asked about, which leaves the long name on the opponent.
              return Json{{"pkId", 1},
                          {"status", 2},
                          {"inviter", Json{{"roomId", liverig::kAliceRoom}, {"nickName", "a"}}},
                          {"invitee", Json{{"roomId", liverig::kErinRoom}, {"nickName", huge}}}};
          },
          [=] { return length(runTask(LiveApi::pkCurrent(liverig::kAliceRoom))->invitee.displayName()); }}},
        // Multi-byte characters: the head is cut between characters, never inside one.
        {"emoji title",
         {"/live/enter",
          [] {
              // One character here takes four UTF-8 bytes and two QString units, so 20,000 of them
              // make 80,000 bytes or 40,000 units. The limit of 1,024 counts units: 512 whole
              // characters stay, and with the ellipsis the length reads 1025.
              std::string emoji;
              for (int i = 0; i < 20000; ++i) {
                  emoji += "\xF0\x9F\x98\x80";
              }
              return Json{{"roomId", liverig::kAliceRoom}, {"title", emoji}};
          },
          [=] {
              // The last unit is the ellipsis, so the one before it is the end of the kept text.
              // It has to be the second half of a surrogate pair; a first half there means that a
              // character was split, and " broken" makes the comparison fail.
              const QString title = entered().title;
              return length(title) +
                     (title.at(title.size() - 2).isLowSurrogate() ? QString() : QStringLiteral(" broken"));
          }}},
    };
}

// A score and a level as the screens print them.
QString scoreAndLevel(double score, qint64 level) {
    return formatLiveAmount(score) + QStringLiteral(" Lv.") + QString::number(level);
}

// A named function because the leaderboard cases of hostileNumbers share it and differ just in the
// answer. It needs at least one kept row, as first() on an empty list is not allowed.
QString firstBoardRow() {
    const LiveLeaderboard board =
        runTask(LiveApi::leaderboard(LiveLeaderboardType::rich, LiveLeaderboardPeriod::day));
    return scoreAndLevel(board.items.first().item.amount, board.items.first().item.wealthLevel);
}

QString wealthSummary() {
    const LiveWealth wealth = runTask(LiveApi::wealth());
    QStringList levels;
    for (const LiveWealthLevel& level : wealth.levels) {
        levels.append(QString::number(level.level) + u'@' + formatLiveAmount(level.minAmount));
    }
    return scoreAndLevel(wealth.amount, wealth.level) + QStringLiteral(" [") + levels.join(u' ') + u']';
}

// Boards and wealth answers with values far out of range, each with the text it must print.
QHash<QString, HostileCase> hostileNumbers() {
    // Amount and level are taken as Json and not as numbers, so one builder can send a double, a
    // text or a number too long for an integer type. The returned function keeps copies, since it
    // runs after this call has ended.
    const auto board = [](Json amount, Json level) {
        return [=] {
            return Json{
                {"items", Json::array({Json{{"rank", 1}, {"amount", amount}, {"wealthLevel", level}}})}};
        };
    };
    const auto wealth = [](Json amount, Json level, Json levels) {
        return [=] { return Json{{"amount", amount}, {"level", level}, {"levels", levels}}; };
    };
    // Two well-formed rows, so that in the negative wealth case the score and level are the sole
    // odd values and the thresholds must come through unchanged.
    const Json twoLevels =
        Json::array({Json{{"level", 1}, {"minAmount", 0}}, Json{{"level", 2}, {"minAmount", 100}}});
    // The 30-digit number goes through Json::parse because no C++ integer literal can hold it; the
    // next case sends the same digits as text. In the case with two rows of one level, the row
    // 2@100 comes first and stays, the later 2@50 repeats its level, and the rows with level 0 and
    // -3 have no valid level, which leaves 1@0 and 2@100.
    return {
        {"1e308 score", {"/live/leaderboard", board(1e308, 3), firstBoardRow}},
        {"30 digits",
         {"/live/leaderboard", board(Json::parse("123456789012345678901234567890"), 3), firstBoardRow}},
        {"30 digits as text",
         {"/live/leaderboard", board("123456789012345678901234567890", 3), firstBoardRow}},
        {"a millionth below 0", {"/live/leaderboard", board(-0.000001, 3), firstBoardRow}},
        {"negative score and level", {"/live/leaderboard", board(-5, -1), firstBoardRow}},
        {"level past the last", {"/live/leaderboard", board(10, 1e9), firstBoardRow}},
        {"negative wealth", {"/live/wealth", wealth(-5, -1, twoLevels), wealthSummary}},
        {"two rows of one level",
         {"/live/wealth",
          wealth(150, 2,
                 Json::array({Json{{"level", 1}, {"minAmount", 0}}, Json{{"level", 2}, {"minAmount", 100}},
                              Json{{"level", 2}, {"minAmount", 50}}, Json{{"level", 0}, {"minAmount", 1}},
                              Json{{"level", -3}, {"minAmount", 1}}})),
          wealthSummary}},
        {"threshold of 1e308",
         {"/live/wealth", wealth(1e308, 1, Json::array({Json{{"level", 1}, {"minAmount", 1e308}}})),
          wealthSummary}},
    };
}

// The rows of a hostile table: each case by name with what it must keep.
void addHostileRows(const QList<QPair<QString, QString>>& rows) {
    // The columns have to exist before the first row is added. The name is stored as data as well
    // as the row's tag because the test looks its case up by it. It must equal a key of the
    // matching table: a missing key gives an empty case, and calling its empty function throws.
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("expected");
    for (const auto& [name, expected] : rows) {
        QTest::newRow(qPrintable(name)) << name << expected;
    }
}

// What the client kept of the case's hostile answer, given once by the service.
QString keptOf(Rig& rig, const HostileCase& hostile) {
    // The answer has to be armed before the client asks. It is used for one request, so kept()
    // reads it with its first call on that route, and later calls get the service's own answer
    // again.
    rig.service().knobs().amendResult(Rig::route(hostile.path), hostile.result(), 1);
    return hostile.kept();
}

} // namespace

// Each test arms a knob on one or more routes of the local service, runs LiveApi operations and
// compares what the caller gets or what the service saw. QtTest runs init() and cleanup() around
// every data row, so each row has a service of its own and no armed answer, signed-in user or
// request count passes from one to the next. A function ending in _data supplies the rows of the
// test it is named after.
class LiveApiTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void refusalsRaiseTheServiceMessageElseTheFallback_data();
    void refusalsRaiseTheServiceMessageElseTheFallback();
    void resultsThatAreNullOrNoObject();
    void requestsCarryOnlyTypedValues_data();
    void requestsCarryOnlyTypedValues();
    void tolerantAnswers();
    void balanceIsReadInCents();
    void timeLimitsPerOperation_data();
    void timeLimitsPerOperation();
    void withdrawalsLogNoBodyAndKeepNoIdNumber();
    void payingCallsReachTheServiceOnceWhenTheReplyIsLost_data();
    void payingCallsReachTheServiceOnceWhenTheReplyIsLost();
    void failuresCarryTheirKind_data();
    void failuresCarryTheirKind();
    void listsKeepWhatWasAskedForOrTheirCap_data();
    void listsKeepWhatWasAskedForOrTheirCap();
    void textsAreCutOnArrival_data();
    void textsAreCutOnArrival();
    void scoresAndLevelsStayInBounds_data();
    void scoresAndLevelsStayInBounds();

private:
    // Owned here and valid between init() and cleanup(). Test bodies may use it without a null
    // check because QtTest does not run them when init() has failed.
    std::unique_ptr<Rig> m_rig;
};

// Bob is the default user. Tests that need a host or an admin sign in as alice on top of this, and
// have to sign in as bob again if they go on with his calls. The service must be up before the
// sign-in, which is itself a request.
void LiveApiTest::init() {
    m_rig = std::make_unique<Rig>();
    QVERIFY(m_rig->start());
    QVERIFY(m_rig->signIn(QStringLiteral("bob")));
}

// Tears the service down now instead of at the next init(), so nothing of it is left running
// between rows.
void LiveApiTest::cleanup() {
    m_rig.reset();
}

// Covers each entry of apiCalls() once, with the text of its own operation. A path added here
// without an entry there fails at the check for an empty call.
void LiveApiTest::refusalsRaiseTheServiceMessageElseTheFallback_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("fallback");
    QTest::newRow("enter") << "/live/enter"
                           << "进入直播间失败";
    QTest::newRow("stop") << "/live/stop"
                          << "下播失败";
    QTest::newRow("heartbeat") << "/live/heartbeat"
                               << "心跳失败";
    QTest::newRow("follow") << "/live/follow"
                            << "关注失败";
    QTest::newRow("balance") << "/players/info/0"
                             << "加载余额失败";
    QTest::newRow("send gift") << "/live/sendGift"
                               << "送礼失败";
    QTest::newRow("remove admin") << "/live/roomAdmin/remove"
                                  << "取消房管失败";
    QTest::newRow("orders") << "/live/withdraw/orders"
                            << "加载提现记录失败";
    QTest::newRow("earnings") << "/live/earnings/summary"
                              << "加载收益失败";
}

void LiveApiTest::refusalsRaiseTheServiceMessageElseTheFallback() {
    QFETCH(QString, path);
    QFETCH(QString, fallback);
    // The function is copied out of a temporary table, so it stays usable in the lines below. For
    // an unknown path value() gives an empty function, which the next check catches before it
    // would be called.
    const ApiCall call = apiCalls().value(path);
    QVERIFY(call);
    // Each refusal holds for one request, so the second is armed after the first has been used up.
    // The same call then shows both halves of the rule: a message from the service is passed on
    // word for word, and an empty one gives way to the operation's own text.
    m_rig->service().knobs().refuse(Rig::route(path), QStringLiteral("直播间维护中"), 1);
    QCOMPARE(call(), QStringLiteral("直播间维护中"));
    m_rig->service().knobs().refuse(Rig::route(path), QString(), 1);
    QCOMPARE(call(), fallback);
}

void LiveApiTest::resultsThatAreNullOrNoObject() {
    localsvc::ServiceKnobs& knobs = m_rig->service().knobs();
    // A model answer needs a result; an answer of nothing does not.
    knobs.amendResult(Rig::route(QStringLiteral("/live/enter")), Json(), 1);
    QCOMPARE(liverig::failureOf(LiveApi::enter(liverig::kAliceRoom)), QStringLiteral("进入直播间失败"));
    // A result of the wrong shape is not the same as none. The array is accepted and read as a
    // room with its fields at their defaults, hence id 0, whereas the null above makes the
    // operation fail.
    knobs.amendResult(Rig::route(QStringLiteral("/live/enter")), Json::array({1}), 1);
    QCOMPARE(runTask(LiveApi::enter(liverig::kAliceRoom)).roomId, qint64(0));

    // Alice is the one who can go live in her room, and stop() needs a session to end, so a start
    // comes before each stop.
    QVERIFY(m_rig->signIn(QStringLiteral("alice")));
    runTask(LiveApi::start(QStringLiteral("{}"), QStringLiteral("周五夜聊")));
    knobs.amendResult(Rig::route(QStringLiteral("/live/stop")), Json(), 1);
    // For stop() a null result is still a success: the caller gets an empty optional, without an
    // exception. The second round, with the service's own answer, shows that a summary is read
    // when there is one.
    QVERIFY(!runTask(LiveApi::stop()));
    runTask(LiveApi::start(QStringLiteral("{}"), QString()));
    const std::optional<LiveSessionSummary> summary = runTask(LiveApi::stop());
    QVERIFY(summary);

    // A list, a number and null all mean "no PK now". The list holds an object on purpose: the
    // client must not reach into it and take that object for a PK.
    for (const Json& notAPk : {Json::array({Json::object()}), Json(5), Json()}) {
        knobs.amendResult(Rig::route(QStringLiteral("/live/pk/current")), notAPk, 1);
        QVERIFY(!runTask(LiveApi::pkCurrent(liverig::kAliceRoom)));
    }
    // A list answer whose result is no list is an empty list.
    knobs.amendResult(Rig::route(QStringLiteral("/live/gifts")), Json::object(), 1);
    QVERIFY(runTask(LiveApi::gifts()).isEmpty());
}

// The operation picks the call from the table in the test, the path says where the service should
// have seen it, and query and body are the exact texts expected. A body of "null" means that none
// was sent, as with the calls that use a query; "{}" is a body with no fields.
void LiveApiTest::requestsCarryOnlyTypedValues_data() {
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("query");
    QTest::addColumn<QString>("body");

    // The call passes category 0, followed false and a keyword of three blanks. None of them is a
    // filter, so they are left out, and just the paging fields remain.
    QTest::newRow("rooms with blanks") << "rooms blank"
                                       << "/live/rooms"
                                       << ""
                                       << R"({"page":1,"pageSize":20})";
    // The keyword is passed with blanks around it and one inside. The outer ones are trimmed and
    // the inner one stays, as it is part of what was typed.
    QTest::newRow("rooms with everything")
        << "rooms full"
        << "/live/rooms"
        << ""
        << R"({"categoryId":3,"followed":true,"keyword":"夜 聊","page":2,"pageSize":20})";
    QTest::newRow("report without content") << "report blank"
                                            << "/live/report"
                                            << ""
                                            << R"({"roomId":1024,"targetPlayerId":10003,"reason":"spam"})";
    QTest::newRow("report with content")
        << "report"
        << "/live/report"
        << ""
        << R"({"roomId":1024,"targetPlayerId":10003,"reason":"spam","content":"广告"})";
    // Without a combo the field is missing altogether instead of being sent as null; the next row
    // shows it when it is given.
    QTest::newRow("gift without combo") << "gift"
                                        << "/live/sendGift"
                                        << ""
                                        << R"({"roomId":1024,"giftId":2,"count":1,"source":"backpack"})";
    QTest::newRow("gift with combo")
        << "combo gift"
        << "/live/sendGift"
        << ""
        << R"({"roomId":1024,"giftId":2,"count":3,"source":"balance","comboId":"c1"})";
    // The caller gives no duration for a kick or an unmute, yet the request carries
    // durationMinutes with 0, so the field belongs to the shape of these requests.
    QTest::newRow("kick") << "kick"
                          << "/live/kick"
                          << ""
                          << R"({"roomId":1024,"targetPlayerId":10003,"durationMinutes":0})";
    QTest::newRow("unmute") << "unmute"
                            << "/live/unmute"
                            << ""
                            << R"({"roomId":1024,"targetPlayerId":10003,"durationMinutes":0})";
    QTest::newRow("rank") << "rank"
                          << "/live/rank"
                          << ""
                          << R"({"roomId":1024,"scope":"total"})";
    QTest::newRow("leaderboard") << "leaderboard"
                                 << "/live/leaderboard"
                                 << "type=rich&period=week"
                                 << "null";
    QTest::newRow("share") << "share"
                           << "/live/share/info"
                           << "roomId=1024"
                           << "null";
    QTest::newRow("leave the mic") << "leave mic"
                                   << "/live/cohost/end"
                                   << ""
                                   << R"({"roomId":1024})";
    // Unlike the calls that send no body, this one sends an empty object when there is no keyword.
    QTest::newRow("candidates without keyword") << "candidates"
                                                << "/live/pk/candidates"
                                                << ""
                                                << "{}";
    // The amount is given as 1250 cents and must go out as 12.5. The remark is a single blank and
    // is left out, like the other blank texts.
    QTest::newRow("withdraw with blank remark") << "withdraw blank"
                                                << "/live/withdraw/apply"
                                                << ""
                                                << R"({"accountId":4,"amount":12.5})";
    // 30 whole units are written as 30 and not as 30.0, which matters because the body is compared
    // as text. The remark loses its outer blanks.
    QTest::newRow("withdraw whole amount") << "withdraw"
                                           << "/live/withdraw/apply"
                                           << ""
                                           << R"({"accountId":4,"amount":30,"remark":"月底"})";
    QTest::newRow("red packet")
        << "red packet"
        << "/live/redpacket/send"
        << ""
        << R"({"roomId":1024,"totalAmount":10,"totalCount":3,"delaySeconds":60,"followOnly":true})";
    QTest::newRow("orders page") << "orders"
                                 << "/live/withdraw/orders"
                                 << ""
                                 << R"({"page":2,"pageSize":20})";
}

void LiveApiTest::requestsCarryOnlyTypedValues() {
    QFETCH(QString, operation);
    QFETCH(QString, path);
    QFETCH(QString, query);
    QFETCH(QString, body);
    // The operations are functions, so building the table sends nothing and just the chosen one
    // runs. Each argument list is paired with the row of the same name above, and changing one
    // means changing the other.
    const QHash<QString, std::function<QString()>> operations{
        {"rooms blank",
         [] { return liverig::failureOf(LiveApi::rooms(0, false, QStringLiteral("   "), 1)); }},
        {"rooms full",
         [] { return liverig::failureOf(LiveApi::rooms(3, true, QStringLiteral(" 夜 聊 "), 2)); }},
        {"report blank",
         [] {
             return liverig::failureOf(
                 LiveApi::report(1024, liverig::kCarol, QStringLiteral("spam"), QStringLiteral("  ")));
         }},
        {"report",
         [] {
             return liverig::failureOf(
                 LiveApi::report(1024, liverig::kCarol, QStringLiteral("spam"), QStringLiteral(" 广告 ")));
         }},
        {"gift",
         [] {
             return liverig::failureOf(LiveApi::sendGift(1024, 2, 1, LiveGiftSource::backpack, std::nullopt));
         }},
        {"combo gift",
         [] {
             return liverig::failureOf(
                 LiveApi::sendGift(1024, 2, 3, LiveGiftSource::balance, QStringLiteral("c1")));
         }},
        {"kick",
         [] {
             return liverig::failureOf(LiveApi::moderate(LiveModerationAction::kick, 1024, liverig::kCarol));
         }},
        {"unmute",
         [] {
             return liverig::failureOf(
                 LiveApi::moderate(LiveModerationAction::unmute, 1024, liverig::kCarol));
         }},
        {"rank", [] { return liverig::failureOf(LiveApi::rank(1024, LiveRankScope::total)); }},
        {"leaderboard",
         [] {
             return liverig::failureOf(
                 LiveApi::leaderboard(LiveLeaderboardType::rich, LiveLeaderboardPeriod::week));
         }},
        {"share", [] { return liverig::failureOf(LiveApi::shareInfo(1024)); }},
        {"leave mic", [] { return liverig::failureOf(LiveApi::coHostEnd(1024)); }},
        {"candidates", [] { return liverig::failureOf(LiveApi::pkCandidates(std::nullopt)); }},
        {"withdraw blank",
         [] {
             return liverig::failureOf(
                 LiveApi::applyWithdraw(4, LiveMoney::fromCents(1250), QStringLiteral(" ")));
         }},
        {"withdraw",
         [] {
             return liverig::failureOf(
                 LiveApi::applyWithdraw(4, LiveMoney::fromUnits(30), QStringLiteral(" 月底 ")));
         }},
        {"red packet",
         [] { return liverig::failureOf(LiveApi::sendRedPacket(1024, 10, 3, 60, true, std::nullopt)); }},
        {"orders", [] { return liverig::failureOf(LiveApi::withdrawOrders(2)); }},
    };
    // An unknown name would give an empty function, and calling that throws; this check names the
    // problem first.
    QVERIFY(operations.contains(operation));
    // Whether the service accepts it does not matter here, only what was sent.
    (void)operations.value(operation)();
    // Exactly one request is expected, so a retry or a second lookup on the same path would fail
    // here too. The size has to be checked before first(), which needs a non-empty list.
    const QList<liverig::SeenRequest> seen = m_rig->seen(path);
    QCOMPARE(seen.size(), 1);
    QCOMPARE(seen.first().query, query);
    QCOMPARE(bodyText(seen.first().body), body);
}

void LiveApiTest::tolerantAnswers() {
    localsvc::ServiceKnobs& knobs = m_rig->service().knobs();
    // Only the host (or a room admin) may read the list.
    QVERIFY(m_rig->signIn(QStringLiteral("alice")));
    // Of the five entries two count: the number 5, and the text "7" under the capitalised key. The
    // id 0, the text "x" and the bare "8", which is no object, are skipped without failing the
    // whole answer.
    knobs.amendResult(Rig::route(QStringLiteral("/live/moderationList")),
                      Json::array({Json{{"playerId", 5}}, Json{{"PlayerId", "7"}}, Json{{"playerId", 0}},
                                   Json{{"playerId", "x"}}, Json("8")}),
                      1);
    QCOMPARE(runTask(LiveApi::mutedPlayerIds(liverig::kAliceRoom)), (QSet<qint64>{5, 7}));
    QVERIFY(m_rig->signIn(QStringLiteral("bob")));

    // The text "true" is not the boolean true, so the first call reads as not followed. The second
    // gets the service's own answer and reads true.
    knobs.amendResult(Rig::route(QStringLiteral("/live/follow")), Json("true"), 1);
    QVERIFY(!runTask(LiveApi::follow(liverig::kAlice)));
    QVERIFY(runTask(LiveApi::follow(liverig::kAlice)));

    // Again the number 1 is not taken for true, so hasMore is false. The bare 4 is no order and is
    // dropped. The order gives its amount as text and names no actual amount, and actualAmount
    // still reads 999 cents, so it falls back to the amount.
    knobs.amendResult(Rig::route(QStringLiteral("/live/withdraw/orders")),
                      Json{{"hasMore", 1}, {"items", Json::array({Json{{"id", 3}, {"amount", "9.99"}}, 4})}},
                      1);
    const LivePage<LiveWithdrawOrder> orders = runTask(LiveApi::withdrawOrders(1));
    QVERIFY(!orders.hasMore);
    QCOMPARE(orders.items.size(), 1);
    QCOMPARE(orders.items.first().actualAmount.cents, qint64(999));

    // Phrases are trimmed and the number 666 becomes text, while the blank one and the null are
    // dropped. A viewer entry that is a text instead of a list gives no phrases, and the host list
    // is kept all the same.
    knobs.amendResult(Rig::route(QStringLiteral("/live/quick-phrases")),
                      Json{{"host", Json::array({" 欢迎 ", "  ", 666, nullptr})}, {"viewer", "主播好"}}, 1);
    const LiveQuickPhrases phrases = runTask(LiveApi::quickPhrases());
    QCOMPARE(phrases.host, (QStringList{QStringLiteral("欢迎"), QStringLiteral("666")}));
    QVERIFY(phrases.viewer.isEmpty());

    // A blank address counts as none, so that a caller is not sent to an empty page; the plain
    // answer afterwards shows that a real one is read.
    knobs.amendResult(Rig::route(QStringLiteral("/live/config")), Json{{"rechargeUrl", "   "}}, 1);
    QVERIFY(!runTask(LiveApi::rechargeUrl()));
    QVERIFY(runTask(LiveApi::rechargeUrl()).value_or(QString()).endsWith(u"/recharge"));

    // The demo's second banner has no picture and is dropped.
    const QList<LiveBanner> banners = runTask(LiveApi::banners(0));
    QCOMPARE(banners.size(), 1);
    QCOMPARE(banners.first().insertRow, qint64(2));

    // A sent red packet whose answer lacks the balance reports none, not 0 coins; no packet reads as id 0.
    QVERIFY(m_rig->signIn(QStringLiteral("alice")));
    runTask(LiveApi::start(QStringLiteral("{}"), QString()));
    knobs.amendResult(Rig::route(QStringLiteral("/live/redpacket/send")),
                      Json{{"balance", nullptr}, {"packet", 3}}, 1);
    const LiveRedPacketSent sent =
        runTask(LiveApi::sendRedPacket(liverig::kAliceRoom, 10, 2, 0, false, std::nullopt));
    QVERIFY(!sent.balance);
    QCOMPARE(sent.packet.packetId, qint64(0));
    const LiveRedPacketSent plain =
        runTask(LiveApi::sendRedPacket(liverig::kAliceRoom, 10, 2, 0, false, std::nullopt));
    // Alice's 12050 cents are reduced by two packets of 10 coins, 1000 cents each, leaving 10050.
    // The first send was carried out and charged as well: amending its result changed what the
    // client read, not what the service did.
    QCOMPARE(plain.balance, std::optional<LiveMoney>(LiveMoney::fromCents(12050 - 2000)));
    QVERIFY(plain.packet.packetId > 0);
    QVERIFY(plain.packet.isActive());
}

// Goes through the forms in which the money can arrive. Each amended answer is used once, so the
// last call reads the service's own figure.
void LiveApiTest::balanceIsReadInCents() {
    localsvc::ServiceKnobs& knobs = m_rig->service().knobs();
    const QString route = Rig::route(QStringLiteral("/players/info/0"));
    knobs.amendResult(route, Json{{"money", "12.50"}}, 1);
    QCOMPARE(runTask(LiveApi::balance()).cents, qint64(1250));
    // A null under the first spelling does not end the search: the capitalised key is tried next,
    // and 3 coins read as 300 cents. With null and no second key the balance is 0.
    knobs.amendResult(route, Json{{"money", nullptr}, {"Money", 3}}, 1);
    QCOMPARE(runTask(LiveApi::balance()).cents, qint64(300));
    knobs.amendResult(route, Json{{"money", nullptr}}, 1);
    QCOMPARE(runTask(LiveApi::balance()).cents, qint64(0));
    // 14.5 coins are 1450 cents, and a hundredth of that is 14.5 cents, which must round up to 15.
    // Cutting off the fraction, or a floating-point result just under the half, would give 14.
    knobs.amendResult(route, Json{{"money", 14.5}}, 1);
    const LiveMoney balance = runTask(LiveApi::balance());
    QCOMPARE(balance.times(0.01).cents, qint64(15));
    // Bob's seeded coins.
    QCOMPARE(runTask(LiveApi::balance()).cents, qint64(0));
}

// The delays lie one second on either side of the 15 s limit, and on either side of the 60 s one.
// The same 16 s that end an unfollow must leave a heartbeat alone, which shows that the limit
// belongs to the operation and is not shared.
void LiveApiTest::timeLimitsPerOperation_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("delayMs");
    QTest::addColumn<bool>("fails");
    QTest::newRow("15 s call, 16 s late") << "/live/unfollow" << 16'000 << true;
    QTest::newRow("15 s call, 14 s late") << "/live/unfollow" << 14'000 << false;
    QTest::newRow("60 s call, 16 s late") << "/live/heartbeat" << 16'000 << false;
    QTest::newRow("60 s call, 61 s late") << "/live/heartbeat" << 61'000 << true;
}

void LiveApiTest::timeLimitsPerOperation() {
    QFETCH(QString, path);
    QFETCH(int, delayMs);
    QFETCH(bool, fails);
    // The heartbeat needs a running session, so alice goes live first. The delay is set after
    // that, once the preparing calls are done.
    QVERIFY(m_rig->signIn(QStringLiteral("alice")));
    runTask(LiveApi::start(QStringLiteral("{}"), QString()));
    m_rig->service().knobs().setDelay(Rig::route(path), delayMs);
    TaskProbe<void> probe(path == u"/live/unfollow" ? LiveApi::unfollow(liverig::kErin)
                                                    : LiveApi::heartbeat(1));
    // Time passes just when the clock is driven. It has to go on stepping while a request is in
    // flight, since the delayed answer is what the call is waiting for. The limit of 70 s lies
    // beyond the longest delay of 61 s, so either the answer or the time-out has come by then;
    // steps of 500 ms are fine enough for the one-second margins.
    QVERIFY(driveClockUntil(m_rig->clock(), [&probe] { return probe.isDone(); },
                            {.stepMs = 500, .maxAdvanceMs = 70'000, .stepWhileRequestsInFlight = true}));
    QCOMPARE(probe.failed(), fails);
    if (fails) {
        // A time-out is no refusal: its kind says so, and what a person reads is the operation's own text,
        // never the REST client's marker.
        QCOMPARE(failureKindName(FailureClassifier::ofException(probe.error())), "network");
        QCOMPARE(probe.errorText(),
                 path == u"/live/unfollow" ? QStringLiteral("取消关注失败") : QStringLiteral("心跳失败"));
    }
    m_rig->service().knobs().setDelay(Rig::route(path), 0);
}

void LiveApiTest::withdrawalsLogNoBodyAndKeepNoIdNumber() {
    QVERIFY(m_rig->signIn(QStringLiteral("alice")));
    const QString accountNo = QStringLiteral("6222020200112233445");
    const QString idNumber = QStringLiteral("11010519491231002X");
    // The capture has to start before the first call that handles the numbers, so that the lines
    // logged by the certificate, saving, listing and withdrawal calls are checked together at the
    // end.
    LogCapture log;
    runTask(LiveApi::submitCert(QStringLiteral("安琪"), idNumber));
    LiveWithdrawAccount account;
    account.accountType = QStringLiteral("bank");
    account.realName = QStringLiteral("安琪");
    account.accountNo = accountNo;
    account.bankName = QStringLiteral("招商银行");
    runTask(LiveApi::saveWithdrawAccount(account));
    const QList<LiveWithdrawAccount> accounts = runTask(LiveApi::withdrawAccounts());
    QCOMPARE(accounts.size(), 1);
    // The summary shows the first and last four digits of the account number and masks the rest.
    QCOMPARE(accounts.first().summary(), QStringLiteral("招商银行 · 6222 **** 3445"));
    // Nothing earned yet: the service refuses, with its own words.
    QCOMPARE(
        liverig::failureOf(LiveApi::applyWithdraw(accounts.first().id, LiveMoney::fromUnits(20), QString())),
        QStringLiteral("可提现余额不足"));
    QCOMPARE(runTask(LiveApi::withdrawRules()).certRealName, std::optional<QString>(QStringLiteral("安琪")));
    // The prefix 6222020 is looked for besides the full numbers, to catch a number that was logged
    // in part. It is longer than the four leading digits a masked summary shows, so a logged
    // summary would not trip it.
    for (const QString& line : log.lines()) {
        QVERIFY2(!line.contains(accountNo) && !line.contains(idNumber) && !line.contains(u"6222020"),
                 qPrintable(line));
    }
    QCOMPARE(m_rig->seen(QStringLiteral("/live/withdraw/cert")).size(), 1);
}

// The class is complete at this point, so the slots defined further down belong to the run as
// well.
PELORA_TEST_MAIN(LiveApiTest)
void LiveApiTest::payingCallsReachTheServiceOnceWhenTheReplyIsLost_data() {
    // The rows are taken from the keys of payingCalls(), so a call added to that table is tested
    // without a second list to keep in step. The order of the rows is that of a hash and carries
    // no meaning.
    QTest::addColumn<QString>("path");
    const QStringList paths = payingCalls().keys();
    for (const QString& path : paths) {
        QTest::newRow(qPrintable(path)) << path;
    }
}

void LiveApiTest::payingCallsReachTheServiceOnceWhenTheReplyIsLost() {
    QFETCH(QString, path);
    // The service acts on the request, then the connection drops before its answer: the transport must
    // not try again on a fresh session, or the money moves twice.
    m_rig->service().knobs().dropReplies(Rig::route(path), -1);
    // Counting the difference leaves out requests made on this route before the call. The count is
    // the service's own, so it also sees a repeat that the transport would make without telling
    // the caller.
    const int before = m_rig->service().knobs().requestCount(Rig::route(path));
    payingCalls().value(path)();
    QCOMPARE(m_rig->service().knobs().requestCount(Rig::route(path)) - before, 1);
}

// The kind travels as an int and is turned back into a FailureKind in the test. The knob names are
// matched there by text, and whatever is not one of the first four is handled as nullResult.
void LiveApiTest::failuresCarryTheirKind_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("knob"); // refuse, refuseSilently, dropRequest, dropReply, nullResult
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("serviceMessage"); // empty: none
    QTest::addColumn<QString>("text");
    const QString unknown = FailureTexts::outcomeUnknown();
    QTest::newRow("refused with a message") << "/live/follow"
                                            << "refuse" << int(FailureKind::rejected) << "直播间维护中"
                                            << "直播间维护中";
    QTest::newRow("refused without one") << "/live/withdraw/orders"
                                         << "refuseSilently" << int(FailureKind::rejected) << ""
                                         << "加载提现记录失败";
    QTest::newRow("no answer to a reading call") << "/live/earnings/summary"
                                                 << "dropRequest" << int(FailureKind::network) << ""
                                                 << "加载收益失败";
    QTest::newRow("no answer to an action that pays nothing")
        << "/live/follow"
        << "dropReply" << int(FailureKind::network) << ""
        << "关注失败";
    // The same lost reply gives network for a follow and unknownOutcome for a gift or a
    // withdrawal. The service may already have moved the money, so the caller must not be told
    // that it failed.
    QTest::newRow("a gift whose reply is lost")
        << "/live/sendGift"
        << "dropReply" << int(FailureKind::unknownOutcome) << "" << unknown;
    QTest::newRow("a withdrawal whose reply is lost")
        << "/live/withdraw/apply"
        << "dropReply" << int(FailureKind::unknownOutcome) << "" << unknown;
    QTest::newRow("a success without a result") << "/live/enter"
                                                << "nullResult" << int(FailureKind::malformed) << ""
                                                << "进入直播间失败";
}

void LiveApiTest::failuresCarryTheirKind() {
    QFETCH(QString, path);
    QFETCH(QString, knob);
    QFETCH(QString, serviceMessage);
    QFETCH(QString, text);
    localsvc::ServiceKnobs& knobs = m_rig->service().knobs();
    const QString route = Rig::route(path);
    // The knob is armed before the call is made. The refusals and the null result hold for one
    // request, which is enough as the operation runs once.
    if (knob == u"refuse") {
        knobs.refuse(route, QStringLiteral("直播间维护中"), 1);
    } else if (knob == u"refuseSilently") {
        knobs.refuse(route, QString(), 1);
    } else if (knob == u"dropRequest") {
        knobs.dropRequests(route, -1);
    } else if (knob == u"dropReply") {
        knobs.dropReplies(route, -1);
    } else {
        knobs.amendResult(route, Json(), 1);
    }
    // Typed calls as in apiCalls(), but through liveFailureOf, since this test needs the kind and
    // the service's message besides the text. Each path used in the data rows needs an entry here.
    const QHash<QString, std::function<LiveFailure()>> calls{
        {"/live/follow", [] { return liveFailureOf(LiveApi::follow(liverig::kAlice)); }},
        {"/live/withdraw/orders", [] { return liveFailureOf(LiveApi::withdrawOrders(1)); }},
        {"/live/earnings/summary", [] { return liveFailureOf(LiveApi::earningsSummary()); }},
        {"/live/enter", [] { return liveFailureOf(LiveApi::enter(liverig::kAliceRoom)); }},
        {"/live/sendGift",
         [] {
             return liveFailureOf(
                 LiveApi::sendGift(liverig::kAliceRoom, 1, 1, LiveGiftSource::balance, std::nullopt));
         }},
        {"/live/withdraw/apply",
         [] { return liveFailureOf(LiveApi::applyWithdraw(1, LiveMoney::fromUnits(100), {})); }},
    };
    QVERIFY(calls.contains(path));
    const LiveFailure failure = calls.value(path)();
    QFETCH(int, kind);
    // The names are compared and not the numbers, so that a mismatch prints readable kinds.
    QCOMPARE(failureKindName(failure.kind), failureKindName(FailureKind(kind)));
    QCOMPARE(failure.text, text);
    // An absent message is read as an empty one, which is how the rows write "none".
    QCOMPARE(failure.serviceMessage.value_or(QString()), serviceMessage);
    // What a person reads is no transport marker.
    QVERIFY2(!failure.text.contains(u'_') && !failure.text.contains(QStringLiteral("Exception")),
             qPrintable(failure.text));
}

void LiveApiTest::listsKeepWhatWasAskedForOrTheirCap_data() {
    // A page keeps what was asked for (20); the lists that are no pages keep their caps.
    addHostileRows({
        {"categories", "100"},
        {"rooms page", "20"},
        {"leaderboard", "1000 mine"},
        {"room rank", "1000"},
        {"banners", "20"},
        {"banner pictures", "20 2"},
        {"withdraw orders page", "20"},
    });
}

void LiveApiTest::listsKeepWhatWasAskedForOrTheirCap() {
    QFETCH(QString, name);
    QFETCH(QString, expected);
    // Created before the client asks, because the line about the cut is logged while the answer is
    // read. The check below requires that line, so a case added to this test has to exceed its
    // cap, or there is nothing to log.
    LogCapture log;
    QCOMPARE(keptOf(*m_rig, hostileLists().value(name)), expected);
    QVERIFY2(log.contains(QStringLiteral("[LiveRepository]")) && log.contains(QStringLiteral(" are kept")),
             qPrintable(log.lines().join(u'\n')));
}

void LiveApiTest::textsAreCutOnArrival_data() {
    // Names 100 characters, a room's title 1,024 (64 typed emoji sequences), notices 5,000, a signature one
    // preview line (300), each and "…".
    addHostileRows({
        {"room title", "1025…"},
        {"room notice", "5001…"},
        {"host nickname", "101…"},
        {"room card title", "1025…"},
        {"category name", "101…"},
        {"board nickname", "101…"},
        {"user card signature", "301…"},
        {"wealth level name", "101…"},
        {"PK opponent nickname", "101…"},
        {"emoji title", "1025…"},
    });
}

// The same path as for the lists: arm the huge answer, run the operation, compare the printed
// length. The result ends in "…" just when the client marked the cut, so a text shortened without
// the mark fails as well.
void LiveApiTest::textsAreCutOnArrival() {
    QFETCH(QString, name);
    QFETCH(QString, expected);
    QCOMPARE(keptOf(*m_rig, hostileTexts().value(name)), expected);
}

void LiveApiTest::scoresAndLevelsStayInBounds_data() {
    // Scores and wealth values are clamped to [0, 10^12] to the cent; levels to [0, 999]; a level row
    // without a level, or repeating one, is refused.
    addHostileRows({
        {"1e308 score", "1000000000000 Lv.3"},
        {"30 digits", "1000000000000 Lv.3"},
        {"30 digits as text", "1000000000000 Lv.3"},
        {"a millionth below 0", "0 Lv.3"},
        {"negative score and level", "0 Lv.0"},
        {"level past the last", "10 Lv.999"},
        {"negative wealth", "0 Lv.0 [1@0 2@100]"},
        {"two rows of one level", "150 Lv.2 [1@0 2@100]"},
        {"threshold of 1e308", "1000000000000 Lv.1 [1@1000000000000]"},
    });
}

// The comparison is made on the printed text, so it covers both the clamping and the formatting. A
// score of -0.000001 has to print as "0" and not as "-0", and 1e308 as the 13 digits of the upper
// bound, not in exponent form.
void LiveApiTest::scoresAndLevelsStayInBounds() {
    QFETCH(QString, name);
    QFETCH(QString, expected);
    QCOMPARE(keptOf(*m_rig, hostileNumbers().value(name)), expected);
}

#include "live_api_test.moc"
