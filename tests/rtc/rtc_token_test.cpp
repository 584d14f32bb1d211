/*
 * Checks how a call token is read from JSON, fetched from the local service, and renewed before it
 * expires. Tests that need the service sign ann in, set the desk to grant, refuse or delay, start
 * a task, and then move a manual clock so that delays and retry waits pass without real time.
 * Issuing records an expiry per room key, and the staleness and renewal checks read it back. That
 * record is static state of RtcTokenRenewer shared by the whole process, so the tests that touch
 * it reset it before they begin and again at their end.
 */
#include "main/test_registry.h"
#include "rtc_rig.h"

#include "call/rtc_token_api.h"
#include "local_service/call_registry.h"
#include "local_service/rtc_token_desk.h"
#include "repositories/rtc_token_repository.h"
#include "support/local_service_fixture.h"
#include "support/log_capture.h"

#include <QTest>

#include <array>

namespace {

using Json = nlohmann::ordered_json;

// Fixes where the service's clock starts. Expected expiries are worked out from the clock's
// current time, so no check depends on this exact value.
constexpr qint64 kStartMs = 1'700'000'000'000;
// The error text expected when the service supplies no message to show: a refusal with an empty
// text, an empty token, or a result that is not an object.
const QString kTokenFailure = QStringLiteral("获取通话 Token 失败");

// Ann (7) belongs to room 500 only. Room 501 holds ben (9) and cid (11), which gives the failure
// rows a group she may not enter.
Json seed() {
    Json s = testkit::usersSeed({{testkit::kAnn, QStringLiteral("ann")},
                                 {testkit::kBen, QStringLiteral("ben")},
                                 {testkit::kCid, QStringLiteral("cid")}});
    s["rooms"] =
        Json::array({Json{{"id", 500}, {"name", "ann and ben"}, {"ownerId", 7}, {"memberIds", {7, 9}}},
                     Json{{"id", 501}, {"name", "ben and cid"}, {"ownerId", 9}, {"memberIds", {9, 11}}}});
    return s;
}

// The local service with ann signed in, on a manual clock.
class TokenRig {
public:
    TokenRig()
        : fixture(seed(), testkit::LocalServiceFixture::Options{kStartMs, true}) {}

    // Sign-in is tried only once the service is up. Tests wrap this in QVERIFY, so a false ends
    // the test before any token is asked for.
    bool start() { return fixture.start() && fixture.signIn(QStringLiteral("ann")); }
    localsvc::RtcTokenDesk& desk() { return fixture.service().rtcTokens(); }
    // Counts requests that reached the token path, refused ones included. Tests that may have
    // earlier traffic compare against a count taken beforehand.
    int requests() { return fixture.count(QString::fromLatin1(RtcTokenRepository::tokenPath)); }
    ManualClock& clock() { return fixture.clock(); }
    // The delay runs on the manual clock, so a delayed answer stays open until the test advances
    // the clock. This is how a test acts while a request is under way.
    void delayRequests(int ms) {
        fixture.service().knobs().setDelay(
            testkit::LocalServiceFixture::route(QString::fromLatin1(RtcTokenRepository::tokenPath)), ms);
    }

    testkit::LocalServiceFixture fixture;
};

// Takes both parameters by value because a coroutine keeps its own copies of them in its frame.
// The shared list therefore stays alive even if the test's pointer goes first.
QCoro::Task<> recordToken(std::shared_ptr<QStringList> into, QString token) {
    into->append(token);
    co_return;
}

// The lambda is a plain function that hands its capture to recordToken. Were it a coroutine
// itself, it would read the capture through the lambda object, which may be gone when the body
// runs.
RtcTokenRenewer::Apply recorder(std::shared_ptr<QStringList> into) {
    return [into](QString token) { return recordToken(into, std::move(token)); };
}

std::optional<QString> roomArgument(const QString& room) {
    return room == u"<none>" ? std::nullopt : std::optional<QString>(room);
}

} // namespace

// There are no init or cleanup slots, so each test builds its own rig or clock. Qt Test pairs a
// slot with the one of the same name ending in _data and runs it once per row.
class RtcTokenTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void readsTheTokenResult_data();
    void readsTheTokenResult();
    void issueSendsTheRoomAndRecordsTheExpiry_data();
    void issueSendsTheRoomAndRecordsTheExpiry();
    void issueFailures_data();
    void issueFailures();
    void staleWithinAMinuteOfExpiry_data();
    void staleWithinAMinuteOfExpiry();
    void concurrentRenewalsShareOneSequence();
    void forgetDuringTheWaitStopsWithoutARequest();
    void forgetDuringTheRequestRecordsButDoesNotApply();
    void sixFailedTriesGiveFalseAfterTheSchedule();
    void noPositiveExpireInIsNeverStale();
};

void RtcTokenTest::readsTheTokenResult_data() {
    QTest::addColumn<QString>("json");
    QTest::addColumn<qint64>("appId");
    QTest::addColumn<QString>("token");
    QTest::addColumn<qint64>("expireIn");
    QTest::addColumn<QString>("userId");
    QTest::newRow("camelCase") << R"({"appId":12,"token":"t","expireIn":3600,"userId":"7"})" << qint64(12)
                               << "t" << qint64(3600) << "7";
    QTest::newRow("PascalCase") << R"({"AppId":13,"Token":"T","ExpireIn":60,"UserId":"8"})" << qint64(13)
                                << "T" << qint64(60) << "8";
    // The camelCase key wins even though the PascalCase one comes first in the text: appId is 2,
    // not 1. Fields that are absent read as 0 or an empty string.
    QTest::newRow("camelCase first") << R"({"AppId":1,"appId":2,"Token":"P","token":"c"})" << qint64(2) << "c"
                                     << qint64(0) << "";
    // Types are converted both ways: the text "12" gives 12, the number 123 gives "123", and 59.9
    // is cut to 59, not rounded to 60.
    QTest::newRow("numeric texts and numbers") << R"({"appId":"12","token":123,"expireIn":59.9,"userId":42})"
                                               << qint64(12) << "123" << qint64(59) << "42";
    QTest::newRow("fraction is cut") << R"({"appId":12.9})" << qint64(12) << "" << qint64(0) << "";
    // A fraction is cut only when it is a JSON number. The text "12.9" does not read as a whole
    // number and gives 0, not 12.
    QTest::newRow("unreadable text") << R"({"appId":"x","expireIn":"12.9"})" << qint64(0) << "" << qint64(0)
                                     << "";
    // An object inside a list is not looked into, so every field keeps its default.
    QTest::newRow("not an object") << R"([{"appId":12}])" << qint64(0) << "" << qint64(0) << "";
    QTest::newRow("a text") << R"("appId")" << qint64(0) << "" << qint64(0) << "";
}

// QTEST compares with the current row's column of the given name, which is why only the input is
// fetched here.
void RtcTokenTest::readsTheTokenResult() {
    QFETCH(QString, json);
    const RtcTokenResult r = RtcTokenResult::fromJson(Json::parse(json.toStdString()));
    QTEST(r.appId, "appId");
    QTEST(r.token, "token");
    QTEST(r.expireIn, "expireIn");
    QTEST(r.userId, "userId");
}

// `body` is the exact JSON sent and `key` the name the expiry is filed under. No room and an empty
// room both send {} and share the empty key.
void RtcTokenTest::issueSendsTheRoomAndRecordsTheExpiry_data() {
    QTest::addColumn<QString>("room");
    QTest::addColumn<QString>("body");
    QTest::addColumn<QString>("key");
    QTest::newRow("no room") << "<none>"
                             << "{}"
                             << "";
    QTest::newRow("empty room") << ""
                                << "{}"
                                << "";
    QTest::newRow("voice room of a group joined") << "gvoice_500_1_g500"
                                                  << R"({"roomId":"gvoice_500_1_g500"})"
                                                  << "gvoice_500_1_g500";
    QTest::newRow("own call") << "call_1_7_9"
                              << R"({"roomId":"call_1_7_9"})"
                              << "call_1_7_9";
    // Call 5 is never registered. The id names 7, ann, first, as the caller, and that is enough
    // for her to be let in.
    QTest::newRow("own call before its invitation") << "call_5_7_9"
                                                    << R"({"roomId":"call_5_7_9"})"
                                                    << "call_5_7_9";
}

void RtcTokenTest::issueSendsTheRoomAndRecordsTheExpiry() {
    QFETCH(QString, room);
    QFETCH(QString, body);
    QFETCH(QString, key);
    TokenRig rig;
    QVERIFY(rig.start());
    RtcTokenRenewer::resetForTests();
    // The registry takes the call id without the "call_" prefix that the room name carries.
    rig.fixture.service().calls().registerCall(QStringLiteral("1_7_9"), testkit::kAnn, testkit::kBen);
    rig.desk().setExpireIn(120);
    const RtcTokenResult r = runTask(RtcTokenApi::issueToken(roomArgument(room)));
    QCOMPARE(QString::fromStdString(rig.desk().requests().last().dump()), body);
    QCOMPARE(r.appId, rig.desk().appId());
    QCOMPARE(r.userId, QStringLiteral("7"));
    QCOMPARE(r.expireIn, qint64(120));
    // The manual clock does not move during the request, so the expiry can be compared exactly:
    // 120 s becomes now + 120000 ms.
    QCOMPARE(RtcTokenRenewer::expiryOf(key), std::optional<qint64>(rig.clock().nowMs() + 120000));
    // The desk must accept the token for this very app, room and user, so a token issued for the
    // wrong room would fail here.
    QCOMPARE(rig.desk().check(r.token, r.appId, key, QStringLiteral("7")), localsvc::RtcTokenDesk::ok);
    RtcTokenRenewer::resetForTests();
}

// `knob` picks a fault to set on the desk. Where it is empty, the refusal comes from the service's
// own rules about the room.
void RtcTokenTest::issueFailures_data() {
    QTest::addColumn<QString>("knob");
    QTest::addColumn<QString>("room");
    QTest::addColumn<QString>("expected");
    QTest::newRow("refusal with a message") << "refuse:服务繁忙"
                                            << "<none>"
                                            << "服务繁忙";
    QTest::newRow("refusal without one") << "refuse:"
                                         << "<none>" << kTokenFailure;
    QTest::newRow("success with an empty token") << "emptyToken"
                                                 << "<none>" << kTokenFailure;
    QTest::newRow("result not an object") << "rawList"
                                          << "<none>" << kTokenFailure;
    QTest::newRow("room of no known kind") << ""
                                           << "live_5"
                                           << "房间不存在";
    QTest::newRow("call of two others") << ""
                                        << "call_1_9_11"
                                        << "无权进入该通话";
    // Before an invitation only the caller its id names may enter: here ann is named as the callee.
    QTest::newRow("call not placed, not its caller") << ""
                                                     << "call_2_9_7"
                                                     << "无权进入该通话";
    QTest::newRow("call id of no shape") << ""
                                         << "call_2_7"
                                         << "无权进入该通话";
    QTest::newRow("voice room of another group") << ""
                                                 << "gvoice_501_1_g501"
                                                 << "您不是该群成员";
    QTest::newRow("voice room of no group") << ""
                                            << "gvoice_x_1"
                                            << "房间不存在";
}

void RtcTokenTest::issueFailures() {
    QFETCH(QString, knob);
    QFETCH(QString, room);
    QFETCH(QString, expected);
    TokenRig rig;
    QVERIFY(rig.start());
    RtcTokenRenewer::resetForTests();
    rig.fixture.service().calls().registerCall(QStringLiteral("1_9_11"), testkit::kBen, testkit::kCid);
    if (knob.startsWith(u"refuse:")) {
        // Cuts the seven characters of "refuse:". What is left is the message, possibly empty, as
        // in the row that expects the fallback text.
        rig.desk().setRefusal(std::pair<qint64, QString>(500, knob.mid(7)));
    } else if (knob == u"emptyToken") {
        rig.desk().setEmptyToken(true);
    } else if (knob == u"rawList") {
        rig.desk().setRawResult(Json::array({1, 2}));
    }
    TaskProbe<RtcTokenResult> probe(RtcTokenApi::issueToken(roomArgument(room)));
    QVERIFY(probe.waitDone());
    QVERIFY(probe.failed());
    QCOMPARE(probe.errorText(), expected);
    // One request shows two things: the room was judged by the service, and issuing does not retry
    // by itself, which is left to the renewer.
    QCOMPARE(rig.requests(), 1);
    QVERIFY(!RtcTokenRenewer::expiryOf(room == u"<none>" ? QString() : room));
}

// The limit is strict: a token is stale with less than 60 s left. From 61 s, advancing 1000 ms
// leaves 60000 and it is still fresh; 1001 ms leaves 59999 and it is stale.
void RtcTokenTest::staleWithinAMinuteOfExpiry_data() {
    QTest::addColumn<qint64>("expireIn");
    QTest::addColumn<qint64>("after");
    QTest::addColumn<bool>("stale");
    QTest::newRow("61 s left") << qint64(61) << qint64(0) << false;
    QTest::newRow("60 s left") << qint64(61) << qint64(1000) << false;
    QTest::newRow("59.999 s left") << qint64(61) << qint64(1001) << true;
    QTest::newRow("expired") << qint64(61) << qint64(62000) << true;
    QTest::newRow("an hour") << qint64(3600) << qint64(0) << false;
}

void RtcTokenTest::staleWithinAMinuteOfExpiry() {
    QFETCH(qint64, expireIn);
    QFETCH(qint64, after);
    QFETCH(bool, stale);
    ScopedManualClock clock;
    RtcTokenRenewer::resetForTests();
    // A key with no recorded expiry is not stale.
    QVERIFY(!RtcTokenRenewer::isStale(QStringLiteral("r")));
    RtcTokenRenewer::markIssued(QStringLiteral("r"),
                                RtcTokenResult{1, QStringLiteral("t"), expireIn, QStringLiteral("7")});
    clock->advance(after);
    QCOMPARE(RtcTokenRenewer::isStale(QStringLiteral("r")), stale);
    RtcTokenRenewer::resetForTests();
}

void RtcTokenTest::concurrentRenewalsShareOneSequence() {
    TokenRig rig;
    QVERIFY(rig.start());
    RtcTokenRenewer::resetForTests();
    LogCapture log;
    // Holds the first request open so that the second renewal arrives while the first is still
    // running.
    rig.delayRequests(1000);
    const int before = rig.requests();
    auto firstApplied = std::make_shared<QStringList>();
    auto secondApplied = std::make_shared<QStringList>();
    TaskProbe<bool> first(
        RtcTokenRenewer::renew(QString(), recorder(firstApplied), QStringLiteral("LiveZim")));
    TaskProbe<bool> second(
        RtcTokenRenewer::renew(QString(), recorder(secondApplied), QStringLiteral("Other")));
    // Waits for the request to reach the service before moving the clock, as the delay is held
    // there.
    QVERIFY(pumpUntil([&] { return rig.requests() == before + 1; }));
    rig.clock().advance(1000);
    QVERIFY(first.waitDone() && second.waitDone());
    QCOMPARE(first.value(), true);
    QCOMPARE(second.value(), true);
    QCOMPARE(rig.requests(), before + 1);
    QCOMPARE(firstApplied->size(), 1);
    QVERIFY(!firstApplied->first().isEmpty());
    // The second caller shares the result but its apply function is not called. Only the caller
    // that began the sequence gets the token, and the log carries that caller's tag.
    QVERIFY(secondApplied->isEmpty());
    QVERIFY(log.contains(QStringLiteral("[LiveZim] token renewed key= attempt=1")));
    QVERIFY(!RtcTokenRenewer::isRunning(QString()));
    // Once it has finished, the next renewal starts afresh.
    rig.delayRequests(0);
    TaskProbe<bool> third(
        RtcTokenRenewer::renew(QString(), recorder(secondApplied), QStringLiteral("Other")));
    QVERIFY(third.waitDone());
    QCOMPARE(third.value(), true);
    QCOMPARE(secondApplied->size(), 1);
    RtcTokenRenewer::resetForTests();
}

void RtcTokenTest::forgetDuringTheWaitStopsWithoutARequest() {
    TokenRig rig;
    QVERIFY(rig.start());
    RtcTokenRenewer::resetForTests();
    LogCapture log;
    rig.desk().setRefusal(std::pair<qint64, QString>(500, QStringLiteral("不行")));
    const QString room = QStringLiteral("gvoice_500_1_g500");
    const int before = rig.requests();
    auto applied = std::make_shared<QStringList>();
    TaskProbe<bool> renewal(RtcTokenRenewer::renew(room, recorder(applied), QStringLiteral("Rtc")));
    // The failure line shows that the first try is over and the renewal has its 2000 ms wait
    // ahead.
    QVERIFY(pumpUntil([&] {
        return log.contains(QStringLiteral("[Rtc] renew token failed key=") + room +
                            QStringLiteral(" attempt=1: 不行"));
    }));
    RtcTokenRenewer::forget(room);
    // With the refusal lifted, a second try would succeed, so a renewal that ignored the forget
    // would show up as a true result and an applied token.
    rig.desk().setRefusal(std::nullopt);
    rig.clock().advance(2000);
    QVERIFY(renewal.waitDone());
    QCOMPARE(renewal.value(), false);
    QCOMPARE(rig.requests(), before + 1);
    QVERIFY(applied->isEmpty());
    RtcTokenRenewer::resetForTests();
}

void RtcTokenTest::forgetDuringTheRequestRecordsButDoesNotApply() {
    TokenRig rig;
    QVERIFY(rig.start());
    RtcTokenRenewer::resetForTests();
    // 30 s is below the one-minute limit, so the token counts as stale as soon as it is recorded.
    rig.desk().setExpireIn(30);
    rig.delayRequests(1000);
    const QString room = QStringLiteral("gvoice_500_1_g500");
    const int before = rig.requests();
    auto applied = std::make_shared<QStringList>();
    TaskProbe<bool> renewal(RtcTokenRenewer::renew(room, recorder(applied), QStringLiteral("Rtc")));
    QVERIFY(pumpUntil([&] { return rig.requests() == before + 1; }));
    RtcTokenRenewer::forget(room);
    QVERIFY(!RtcTokenRenewer::expiryOf(room));
    // A renewal asked for after the forget starts on its own.
    QVERIFY(!RtcTokenRenewer::isRunning(room));
    rig.clock().advance(1000);
    QVERIFY(renewal.waitDone());
    QCOMPARE(renewal.value(), false);
    QVERIFY(applied->isEmpty());
    // The answer is recorded although the renewal was forgotten. The expiry counts from when the
    // answer arrives, not from the request: 1000 ms have passed, so it lies 31000 ms after the
    // renewal began.
    QCOMPARE(RtcTokenRenewer::expiryOf(room), std::optional<qint64>(rig.clock().nowMs() + 30000));
    QVERIFY(RtcTokenRenewer::isStale(room));
    RtcTokenRenewer::resetForTests();
}

void RtcTokenTest::sixFailedTriesGiveFalseAfterTheSchedule() {
    TokenRig rig;
    QVERIFY(rig.start());
    RtcTokenRenewer::resetForTests();
    LogCapture log;
    rig.desk().setRefusal(std::pair<qint64, QString>(500, QString()));
    const int before = rig.requests();
    auto applied = std::make_shared<QStringList>();
    TaskProbe<bool> renewal(RtcTokenRenewer::renew(QString(), recorder(applied), QStringLiteral("LiveZim")));
    // Six tries have five waits between them, 59000 ms in total. The wait after try n is at index
    // n - 1, so the first is 2000.
    const std::array<qint64, 5> waits{2000, 4000, 8000, 15000, 30000};
    qint64 waited = 0;
    for (int attempt = 1; attempt <= 6; ++attempt) {
        const QString line =
            QStringLiteral("[LiveZim] renew token failed key= attempt=%1: ").arg(attempt) + kTokenFailure;
        // Each failure must be logged before the clock moves, so that the advance falls in the
        // wait that follows this try.
        QVERIFY2(pumpUntil([&] { return log.contains(line); }), qPrintable(line));
        QCOMPARE(rig.requests(), before + attempt);
        // No wait follows the last try; the renewal ends with false without further clock time.
        if (attempt == 6) {
            break;
        }
        QVERIFY(!renewal.isDone());
        // Just short of the wait nothing is asked; at its end the next try goes out.
        const qint64 wait = waits[std::size_t(attempt - 1)];
        rig.clock().advance(wait - 1);
        // Lets events already due run, so that a try sent too early has a chance to be counted.
        drainEvents();
        QCOMPARE(rig.requests(), before + attempt);
        rig.clock().advance(1);
        waited += wait;
    }
    QVERIFY(renewal.waitDone());
    QCOMPARE(renewal.value(), false);
    QVERIFY(waited >= 59000);
    QVERIFY(applied->isEmpty());
    RtcTokenRenewer::resetForTests();
}

void RtcTokenTest::noPositiveExpireInIsNeverStale() {
    TokenRig rig;
    QVERIFY(rig.start());
    RtcTokenRenewer::resetForTests();
    const QString room = QStringLiteral("gvoice_500_1_g500");
    // Plants an expiry 30 s ahead, to see whether an answer with expireIn 0 overwrites or clears
    // it.
    RtcTokenRenewer::markIssued(room, RtcTokenResult{1, QStringLiteral("t"), 30, QStringLiteral("7")});
    rig.desk().setExpireIn(0);
    runTask(RtcTokenApi::issueToken(room));
    // The earlier expiry stays; a room without any stays without.
    QCOMPARE(RtcTokenRenewer::expiryOf(room), std::optional<qint64>(rig.clock().nowMs() + 30000));
    RtcTokenRenewer::forget(room);
    runTask(RtcTokenApi::issueToken(room));
    QVERIFY(!RtcTokenRenewer::expiryOf(room));
    // Even an hour later the room is not stale, since there is no expiry to measure against.
    rig.clock().advance(3'600'000);
    QVERIFY(!RtcTokenRenewer::isStale(room));
    const int before = rig.requests();
    // With nothing stale, the call reports true at once and sends no request.
    QCOMPARE(runTask(RtcTokenRenewer::renewRoomIfStale(room)), true);
    QCOMPARE(rig.requests(), before);
    RtcTokenRenewer::resetForTests();
}

// The moc include that follows is needed because the Q_OBJECT class is declared in a source file,
// not a header.
PELORA_TEST_MAIN(RtcTokenTest)
#include "rtc_token_test.moc"
