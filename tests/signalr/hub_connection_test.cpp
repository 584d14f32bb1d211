/*
 * Drives a HubConnection against a FakeHub and checks both ends: what the hub received, and what
 * the caller sees as task results, state and callbacks. Each test builds its own Fixture, sets the
 * hub's answers and the options, calls create() and then starts the connection. Time moves when a
 * test advances the manual clock, so delays and time-outs are checked to the millisecond, while
 * socket traffic still needs the event loop. QTRY_ macros and waitDone() therefore wait for
 * traffic, and plain checks straight after a call assert that the effect came without further
 * waiting.
 */
#include "main/test_registry.h"
#include "support/fake_hub.h"

#include "platform/signalr/hub_connection.h"
#include "platform/signalr/hub_error.h"
#include "support/event_pump.h"
#include "support/run_task.h"
#include "utils/async/manual_clock.h"

#include <QTest>

#include <memory>
#include <stdexcept>

using Json = nlohmann::ordered_json;

namespace {

// Compact text with the keys in stored order, since Json is ordered_json; comparing two dumps
// therefore pins the field order as well as the values.
QString dump(const Json& value) {
    return QString::fromStdString(value.dump());
}

// One hub, one connection, the manual clock, and a record of every callback and policy question.
struct Fixture {
    // Members are destroyed in reverse order, so the connection goes first, while the lists its
    // callbacks write to, the hub and the clock still exist. Keep the connection last.
    ScopedManualClock clock;
    FakeHub hub;
    QStringList events;
    QList<QPair<int, qint64>> policyCalls;
    // Null until create() runs; start() and state() dereference it unchecked.
    std::unique_ptr<HubConnection> connection;

    // The policy the app uses: three attempts 2000 ms apart.
    HubConnectionOptions withPolicy(HubConnectionOptions options = {}) {
        // The question is recorded before it is answered, so a refusal is logged too: retries 0, 1
        // and 2 get 2000 ms, retries 3 gets nullopt. The lambda holds this fixture's address, so
        // the fixture must outlive the options.
        options.reconnectPolicy = [this](int retries, qint64 elapsedMs) -> std::optional<qint64> {
            policyCalls << qMakePair(retries, elapsedMs);
            return retries < 3 ? std::optional<qint64>(2000) : std::nullopt;
        };
        return options;
    }

    void create(HubConnectionOptions options = {}, const QByteArray& query = {}) {
        connection = std::make_unique<HubConnection>(hub.hubUrl(query), std::move(options));
        // Callbacks are attached before any start, so events holds the whole history in order. An
        // absent error is written as "none", which keeps it apart from an error with empty text.
        connection->onClosed(
            [this](const std::optional<QString>& e) { events << "closed:" + e.value_or("none"); });
        connection->onReconnecting(
            [this](const std::optional<QString>& e) { events << "reconnecting:" + e.value_or("none"); });
        connection->onReconnected([this](const QString& id) { events << "reconnected:" + id; });
    }

    // Returns a bool because QVERIFY leaves the function it stands in: used here it would end this
    // helper and let the test run on. Callers wrap the call in QVERIFY.
    bool start() {
        TaskProbe<void> started(connection->start());
        if (!started.waitDone() || started.failed()) {
            qWarning() << "start failed:" << started.errorText();
            return false;
        }
        return true;
    }

    HubConnectionState state() const { return connection->state(); }
};

// The characters +, / and = have a meaning of their own in a URL, so this value shows whether the
// query is percent-encoded while the header carries the token as it is.
QCoro::Task<QString> fixedToken() {
    co_return QStringLiteral("tok+en/==");
}

} // namespace

// Qt Test runs each private slot as a test, except that a slot ending in _data fills the table for
// the slot of the same name, which then runs once per row.
class HubConnectionTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void startNegotiatesAndHandshakes();
    void startFailures_data();
    void startFailures();
    void negotiationTimesOut();
    void unansweredHandshakeTimesOut();
    void stopDuringStartFailsTheStart_data();
    void stopDuringStartFailsTheStart();
    void eventsReachHandlersInRegistrationOrder();
    void invokeCompletes_data();
    void invokeCompletes();
    void completionsFindTheirInvocations();
    void keepAlivePingsFillSilences();
    void serverTimeoutClosesTheConnection();
    void connectionLoss_data();
    void connectionLoss();
    void reconnectGivesUpWhenThePolicySaysSo();
    void stopFailsPendingInvocationsAndStaysDown();
    void stopGivesUpOnASilentServer();
};

void HubConnectionTest::startNegotiatesAndHandshakes() {
    Fixture f;
    HubConnectionOptions options;
    options.accessTokenFactory = fixedToken;
    f.create(options, "encSessionId=0123abcd");

    // Checked without waiting: an invocation on a connection that has not started fails at once
    // instead of being queued for later.
    TaskProbe<Json> early(f.connection->invoke(QStringLiteral("Ping")));
    QVERIFY(early.failed());
    QCOMPARE(f.connection->connectionId(), QString());

    QVERIFY(f.start());
    QCOMPARE(f.state(), HubConnectionState::Connected);
    QCOMPARE(f.connection->connectionId(), QStringLiteral("conn-1"));

    QCOMPARE(f.hub.negotiations.size(), 1);
    QCOMPARE(f.hub.negotiations[0].method, QByteArray("POST"));
    // The hub address's own query comes first and negotiateVersion is appended to it.
    QCOMPARE(f.hub.negotiations[0].target,
             QByteArray("/hub/negotiate?encSessionId=0123abcd&negotiateVersion=1"));
    QCOMPARE(f.hub.negotiations[0].authorization, QByteArray("Bearer tok+en/=="));
    QCOMPARE(f.hub.upgrades.size(), 1);
    // The socket is opened with the connection token (token-1), not with the public id (conn-1)
    // that connectionId() reports. The access token is sent twice: in the query, where + / =
    // become %2B %2F %3D, and unencoded in the header.
    QCOMPARE(f.hub.upgrades[0].target,
             QByteArray("/hub?encSessionId=0123abcd&id=token-1&access_token=tok%2Ben%2F%3D%3D"));
    QCOMPARE(f.hub.upgrades[0].authorization, QByteArray("Bearer tok+en/=="));
    QCOMPARE(f.hub.handshakes, QList<QByteArray>{R"({"protocol":"json","version":1})"});

    // A second start is refused on the spot and leaves the live connection alone: no further
    // negotiation, no callback, same state.
    TaskProbe<void> again(f.connection->start());
    QVERIFY(again.failed());
    QCOMPARE(f.state(), HubConnectionState::Connected);
    QCOMPARE(f.hub.negotiations.size(), 1);
    QVERIFY(f.events.isEmpty());
}

// An empty negotiateBody leaves the hub's own body in place. The error column is a part of the
// expected text, not the whole of it.
void HubConnectionTest::startFailures_data() {
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("negotiateBody");
    QTest::addColumn<QByteArray>("handshakeAnswer");
    QTest::addColumn<QString>("error");

    QTest::newRow("negotiation refused")
        << 401 << QByteArray() << QByteArray("{}") << "negotiation failed with HTTP status 401";
    // Status 200 is not enough: an error field in the body fails the start, and its text reaches
    // the caller.
    QTest::newRow("negotiation answers an error") << 200 << QByteArray(R"({"error":"Negotiate is disabled"})")
                                                  << QByteArray("{}") << "Negotiate is disabled";
    // A connectionId alone does not do, since the socket address is built from the connection
    // token.
    QTest::newRow("negotiation without token")
        << 200 << QByteArray(R"({"negotiateVersion":1,"connectionId":"c"})") << QByteArray("{}")
        << "no connection token";
    QTest::newRow("negotiation not JSON")
        << 200 << QByteArray("<html>") << QByteArray("{}") << "not a JSON object";
    QTest::newRow("handshake refused")
        << 200 << QByteArray() << QByteArray(R"({"error":"Requested protocol 'json' is not available."})")
        << "the server refused the handshake: Requested protocol 'json' is not "
           "available.";
    QTest::newRow("handshake answer not JSON")
        << 200 << QByteArray() << QByteArray("nope") << "invalid handshake answer";
}

void HubConnectionTest::startFailures() {
    QFETCH(int, status);
    QFETCH(QByteArray, negotiateBody);
    QFETCH(QByteArray, handshakeAnswer);
    QFETCH(QString, error);

    Fixture f;
    f.hub.negotiateStatus = status;
    // Assigning the empty array would make the hub answer with an empty body, so it is skipped;
    // the hub then falls back to its default, as it does after the reset() further down.
    if (!negotiateBody.isEmpty()) {
        f.hub.negotiateBody = negotiateBody;
    }
    f.hub.handshakeAnswer = handshakeAnswer;
    // The policy is installed so that the empty policyCalls below proves something: a reconnect
    // was possible, yet the failed start did not ask for one.
    f.create(f.withPolicy());

    TaskProbe<void> started(f.connection->start());
    QVERIFY(started.waitDone());
    QVERIFY(started.failed());
    QVERIFY2(started.errorText().contains(error), qPrintable(started.errorText()));
    QCOMPARE(f.state(), HubConnectionState::Disconnected);
    // A failed start is the caller's to report: no callbacks, no automatic reconnect.
    QVERIFY(f.events.isEmpty());
    QVERIFY(f.policyCalls.isEmpty());

    // Nothing is left behind: the next start with a sane hub succeeds.
    f.hub.negotiateStatus = 200;
    // The same connection object is started again, so state left over from the failed attempt
    // would show up here.
    f.hub.negotiateBody.reset();
    f.hub.handshakeAnswer = QByteArray("{}");
    QVERIFY(f.start());
    QCOMPARE(f.state(), HubConnectionState::Connected);
}

void HubConnectionTest::negotiationTimesOut() {
    Fixture f;
    // The hub takes the request but leaves it unanswered, so the time-out is what ends the start.
    f.hub.answerNegotiate = false;
    HubConnectionOptions options;
    options.requestTimeoutMs = 2000;
    f.create(options);

    TaskProbe<void> started(f.connection->start());
    // Wait for the request before moving the clock: time advanced before the request begins would
    // not count towards its 2000 ms.
    QTRY_COMPARE(f.hub.negotiations.size(), 1);
    // The two steps pin the limit from both sides: still pending at 1999 ms, failed at 2000 ms.
    f.clock->advance(1999);
    QVERIFY(!started.isDone());
    f.clock->advance(1);
    QVERIFY(started.waitDone());
    QCOMPARE(started.errorText(), QStringLiteral("negotiation timed out after 2000 ms"));
    QCOMPARE(f.state(), HubConnectionState::Disconnected);
}

void HubConnectionTest::unansweredHandshakeTimesOut() {
    Fixture f;
    // With no answer set the hub accepts the socket and the handshake request and then stays
    // silent. Negotiation is over by then, so the handshake limit is the one that runs out.
    f.hub.handshakeAnswer.reset();
    HubConnectionOptions options;
    options.handshakeTimeoutMs = 5000;
    f.create(options);

    TaskProbe<void> started(f.connection->start());
    QTRY_COMPARE(f.hub.handshakes.size(), 1);
    f.clock->advance(4999);
    QVERIFY(!started.isDone());
    f.clock->advance(1);
    QVERIFY(started.waitDone());
    QVERIFY2(started.errorText().contains("handshake did not finish in time"),
             qPrintable(started.errorText()));
    QCOMPARE(f.state(), HubConnectionState::Disconnected);
    // The hub learns of the closed socket through its own events, later than the client's state
    // change, hence the retrying check.
    QTRY_VERIFY(!f.hub.clientConnected());
}

void HubConnectionTest::stopDuringStartFailsTheStart_data() {
    QTest::addColumn<bool>("duringNegotiation");
    QTest::newRow("during negotiation") << true;
    QTest::newRow("during handshake") << false;
}

void HubConnectionTest::stopDuringStartFailsTheStart() {
    QFETCH(bool, duringNegotiation);

    Fixture f;
    // Picks the phase in which the start gets stuck: either negotiation goes unanswered, or it
    // succeeds and the handshake does. The missing handshake answer has no effect in the first
    // case, which does not get that far.
    f.hub.answerNegotiate = !duringNegotiation;
    f.hub.handshakeAnswer.reset();
    f.create(f.withPolicy());

    TaskProbe<void> started(f.connection->start());
    // Stop must hit the intended phase, so wait until the hub has seen the request that belongs to
    // it.
    if (duringNegotiation) {
        QTRY_COMPARE(f.hub.negotiations.size(), 1);
    } else {
        QTRY_COMPARE(f.hub.handshakes.size(), 1);
    }
    TaskProbe<void> stopped(f.connection->stop());
    QVERIFY(stopped.waitDone());
    // No wait for the start itself: by the time stop() has finished, the interrupted start must
    // have failed already.
    QVERIFY(started.isDone());
    QCOMPARE(started.errorText(), QStringLiteral("the connection was stopped while connecting"));
    QCOMPARE(f.state(), HubConnectionState::Disconnected);
    // The start reports its own failure; nothing closes that never opened.
    QVERIFY(f.events.isEmpty());
    QTRY_VERIFY(!f.hub.clientConnected());
    // A late handshake answer on the dropped socket changes nothing: the hub has already seen it closed.
    f.hub.sendRecord("{}");
    // Lets pending events run, so that a wrong reaction to the late answer would have happened
    // before the state is checked.
    drainEvents();
    QCOMPARE(f.state(), HubConnectionState::Disconnected);
    // Stopped during negotiation, the connection must not go on to open a socket; stopped during
    // the handshake, it had opened exactly one.
    QCOMPARE(f.hub.upgrades.size(), duringNegotiation ? 0 : 1);
}

void HubConnectionTest::eventsReachHandlersInRegistrationOrder() {
    Fixture f;
    f.create();
    QStringList calls;
    // The returned id is kept to remove this one handler later. It throws on purpose: the handlers
    // after it must still run, and the connection must stay up.
    const quint64 first = f.connection->on(QStringLiteral("ReceiveMessage"), [&](const Json& args) {
        calls << "first " + dump(args);
        throw std::runtime_error("handler fault");
    });
    f.connection->on(QStringLiteral("receivemessage"),
                     [&](const Json& args) { calls << "second " + dump(args); });
    f.connection->on(QStringLiteral("Other"), [&](const Json& args) { calls << "other " + dump(args); });
    QVERIFY(f.start());

    // Two records in one frame, then a record split across two frames; names match without regard to case.
    f.hub.sendFrame(R"({"type":1,"target":"ReceiveMessage","arguments":[1,"x"]})"
                    "\x1e"
                    R"({"type":1,"target":"Other","arguments":[]})"
                    "\x1e"
                    R"({"type":1,"tar)");
    // sendFrame adds no separator of its own here, so the record ends with an explicit 0x1e byte.
    // That byte sits in an ordinary literal because raw strings do not process escapes.
    f.hub.sendFrame(R"(get":"RECEIVEMESSAGE","arguments":[2]})"
                    "\x1e");
    // Five calls: two handlers for the first record, one for Other, and two for the record
    // completed by the second frame.
    QTRY_COMPARE(calls.size(), 5);
    QCOMPARE(calls,
             (QStringList{R"(first [1,"x"])", R"(second [1,"x"])", "other []", "first [2]", "second [2]"}));

    // With an id, off() removes that single handler and leaves the second one under the same name.
    // The name is matched without regard to case here too.
    f.connection->off(QStringLiteral("receiveMessage"), first);
    calls.clear();
    f.hub.sendRecord(R"({"type":1,"target":"ReceiveMessage","arguments":[3]})");
    QTRY_COMPARE(calls, QStringList{"second [3]"});

    // Without an id, off() removes the handlers left under the name.
    f.connection->off(QStringLiteral("RECEIVEMESSAGE"));
    calls.clear();
    f.hub.sendRecord(R"({"type":1,"target":"ReceiveMessage","arguments":[4]})");
    f.hub.sendRecord(R"({"type":1,"target":"Other","arguments":[5]})");
    // Records arrive in the order sent, so once [5] has been delivered, [4] has been handled as
    // well, and its absence from the list is proof that no handler got it.
    QTRY_COMPARE(calls, QStringList{"other [5]"});
    QCOMPARE(f.state(), HubConnectionState::Connected);
}

// "%id" is replaced by the id the hub received. An empty error column means that the call
// succeeds.
void HubConnectionTest::invokeCompletes_data() {
    QTest::addColumn<QByteArray>("completion");
    QTest::addColumn<QString>("result");
    QTest::addColumn<QString>("error");

    QTest::newRow("result") << QByteArray(R"({"type":3,"invocationId":"%id","result":{"sum":3}})")
                            << R"({"sum":3})"
                            << "";
    // A completion with neither result nor error is a success whose value is JSON null.
    QTest::newRow("no result") << QByteArray(R"({"type":3,"invocationId":"%id"})") << "null"
                               << "";
    QTest::newRow("error") << QByteArray(R"({"type":3,"invocationId":"%id","error":"Method is not allowed"})")
                           << ""
                           << "Method is not allowed";
}

void HubConnectionTest::invokeCompletes() {
    QFETCH(QByteArray, completion);
    QFETCH(QString, result);
    QFETCH(QString, error);

    Fixture f;
    f.hub.onInvocation = [completion](const Json& invocation) -> std::optional<QByteArray> {
        // The captured completion is const inside the lambda, and replace() changes its object in
        // place, so it works on a copy.
        QByteArray reply = completion;
        return reply.replace("%id", QByteArray::fromStdString(invocation["invocationId"].get<std::string>()));
    };
    f.create();
    QVERIFY(f.start());

    TaskProbe<Json> call(f.connection->invoke(QStringLiteral("Add"), Json::parse("[1,2]")));
    QVERIFY(call.waitDone());
    QCOMPARE(f.hub.received.size(), 1);
    // Invocation ids are strings counted from "0". The whole record is compared, so a changed
    // field order fails the test too.
    QCOMPARE(dump(f.hub.received[0]),
             QStringLiteral(R"({"type":1,"invocationId":"0","target":"Add","arguments":[1,2]})"));
    if (error.isEmpty()) {
        QVERIFY2(!call.failed(), qPrintable(call.errorText()));
        QCOMPARE(dump(call.value()), result);
    } else {
        QVERIFY(call.failed());
        // The exception type is part of the contract: an error reported by the hub surfaces as
        // HubError, with the hub's text unchanged.
        QVERIFY_THROWS_EXCEPTION(HubError, std::rethrow_exception(call.error()));
        QCOMPARE(call.errorText(), error);
    }
    // A server error fails the one call, not the connection.
    QCOMPARE(f.state(), HubConnectionState::Connected);
}

void HubConnectionTest::completionsFindTheirInvocations() {
    Fixture f;
    f.create();
    QVERIFY(f.start());

    TaskProbe<Json> a(f.connection->invoke(QStringLiteral("A")));
    TaskProbe<Json> b(f.connection->invoke(QStringLiteral("B"), Json::array({true})));
    // Both requests must have reached the hub before it answers, which also fixes their ids: A is
    // "0" and B is "1".
    QTRY_COMPARE(f.hub.received.size(), 2);
    QCOMPARE(dump(f.hub.received[1]),
             QStringLiteral(R"({"type":1,"invocationId":"1","target":"B","arguments":[true]})"));

    // Answered out of order, with a stray completion in between.
    f.hub.sendRecord(R"({"type":3,"invocationId":"1","result":"b"})");
    // An id with no waiting call is ignored: it neither completes A or B nor closes the
    // connection.
    f.hub.sendRecord(R"({"type":3,"invocationId":"99","result":"stray"})");
    f.hub.sendRecord(R"({"type":3,"invocationId":"0","result":"a"})");
    QVERIFY(a.waitDone() && b.waitDone());
    QCOMPARE(dump(a.value()), QStringLiteral(R"("a")"));
    QCOMPARE(dump(b.value()), QStringLiteral(R"("b")"));
    QCOMPARE(f.state(), HubConnectionState::Connected);
}

void HubConnectionTest::keepAlivePingsFillSilences() {
    Fixture f;
    f.create();
    // The clock moves 40 000 ms in total and the test sends nothing from the hub, so the server
    // time-out is put far beyond that to keep it from closing the connection.
    f.connection->setServerTimeout(3'600'000);
    QVERIFY(f.start());

    f.clock->advance(14'999);
    // An early ping would still be on its way through the socket; draining the events gives it the
    // chance to be counted before zero is asserted.
    drainEvents();
    QCOMPARE(f.hub.pingsReceived(), 0);
    f.clock->advance(1);
    QTRY_COMPARE(f.hub.pingsReceived(), 1);
    QCOMPARE(dump(f.hub.received.last()), QStringLiteral(R"({"type":6})"));

    // Any message sent counts: the next ping comes a full interval after it.
    f.clock->advance(10'000);
    TaskProbe<void> sent(f.connection->send(QStringLiteral("Notify"), Json::array({true})));
    // send() expects no answer, so its task is done without waiting for the hub. Its record below
    // carries no invocationId.
    QVERIFY(sent.isDone() && !sent.failed());
    QTRY_COMPARE(f.hub.received.size(), 2);
    QCOMPARE(dump(f.hub.received[1]), QStringLiteral(R"({"type":1,"target":"Notify","arguments":[true]})"));
    // The first ping went out at 15 000 ms and the message at 25 000 ms. This step passes 30 000
    // ms, where a ping would fall if the message had not restarted the interval; the next one is
    // due at 40 000 ms.
    f.clock->advance(14'999);
    drainEvents();
    QCOMPARE(f.hub.pingsReceived(), 1);
    f.clock->advance(1);
    QTRY_COMPARE(f.hub.pingsReceived(), 2);
}

void HubConnectionTest::serverTimeoutClosesTheConnection() {
    Fixture f;
    f.create();
    f.connection->setServerTimeout(60'000);
    int ticks = 0;
    f.connection->on(QStringLiteral("Tick"), [&](const Json&) { ++ticks; });
    QVERIFY(f.start());

    f.clock->advance(59'000);
    f.hub.sendRecord(R"({"type":1,"target":"Tick","arguments":[]})");
    // The limit restarts when the message arrives, so it must have been handled before the clock
    // moves on.
    QTRY_COMPARE(ticks, 1);
    // 118 999 ms after the start but 59 999 ms after the Tick: still connected, because the limit
    // counts from the last message and not from the start.
    f.clock->advance(59'999);
    QCOMPARE(f.state(), HubConnectionState::Connected);
    f.clock->advance(1);
    // Checked without waiting: the time-out takes effect within advance(). With these options the
    // connection closes instead of reconnecting, as the single event shows.
    QCOMPARE(f.state(), HubConnectionState::Disconnected);
    QCOMPARE(f.events, QStringList{"closed:server time-out: no message from the server within 60000 ms"});
    QCOMPARE(f.connection->connectionId(), QString());
    QTRY_VERIFY(!f.hub.clientConnected());
}

// The reconnects column tells a loss that is retried under the policy from one that ends in
// Disconnected although a policy is set.
void HubConnectionTest::connectionLoss_data() {
    QTest::addColumn<QByteArray>("record");
    QTest::addColumn<bool>("reconnects");
    QTest::addColumn<QString>("error");

    // An empty record means: the hub cuts the TCP connection.
    QTest::newRow("close allowing reconnect")
        << QByteArray(R"({"type":7,"error":"going away","allowReconnect":true})") << true
        << "the server closed the connection with an error: going away";
    // Without allowReconnect a close message is final, even when it carries an error.
    QTest::newRow("close with an error") << QByteArray(R"({"type":7,"error":"going away"})") << false
                                         << "the server closed the connection with an error: going away";
    QTest::newRow("bare close") << QByteArray(R"({"type":7})") << false << "none";
    // The record is 19 bytes long, so the parser fails at byte 20, just past its end. Unlike a
    // plain close message, a broken record leads to a reconnect.
    QTest::newRow("invalid record") << QByteArray(R"({"type":1,"target":)") << true
                                    << "invalid message from the server: invalid JSON at byte 20";
    // The expected text is empty because it is compared as a prefix: the wording of a socket error
    // is left open.
    QTest::newRow("socket dropped") << QByteArray() << true << "";
}

void HubConnectionTest::connectionLoss() {
    QFETCH(QByteArray, record);
    QFETCH(bool, reconnects);
    QFETCH(QString, error);

    Fixture f;
    f.create(f.withPolicy());
    QStringList calls;
    f.connection->on(QStringLiteral("Event"), [&](const Json& args) { calls << dump(args); });
    QVERIFY(f.start());
    // The hub has no reply set up for this call, so it is still pending when the connection goes
    // down.
    TaskProbe<Json> pending(f.connection->invoke(QStringLiteral("Slow")));
    QTRY_COMPARE(f.hub.received.size(), 1);

    if (record.isEmpty()) {
        f.hub.dropClient();
    } else {
        f.hub.sendRecord(record);
    }
    QTRY_VERIFY(f.state() != HubConnectionState::Connected);
    // No further wait: when the state has left Connected, the pending calls have failed and the id
    // is cleared. Callers must not be left waiting for an answer that the new connection will not
    // bring.
    QVERIFY(pending.isDone());
    QVERIFY(pending.failed());
    QVERIFY2(pending.errorText().startsWith("the connection closed"), qPrintable(pending.errorText()));
    QCOMPARE(f.connection->connectionId(), QString());
    QCOMPARE(f.events.size(), 1);

    if (!reconnects) {
        QCOMPARE(f.state(), HubConnectionState::Disconnected);
        QCOMPARE(f.events[0], "closed:" + error);
        QVERIFY(f.policyCalls.isEmpty());
        return;
    }
    QCOMPARE(f.state(), HubConnectionState::Reconnecting);
    QVERIFY2(f.events[0].startsWith("reconnecting:" + error), qPrintable(f.events[0]));
    // Asked once, with no retries made and no time elapsed.
    QCOMPARE(f.policyCalls, (QList<QPair<int, qint64>>{{0, 0}}));

    // One millisecond before the delay ends there is still just the negotiation of the first
    // start; the attempt begins at 2000 ms.
    f.clock->advance(1999);
    drainEvents();
    QCOMPARE(f.hub.negotiations.size(), 1);
    f.clock->advance(1);
    QTRY_COMPARE(f.state(), HubConnectionState::Connected);
    // A reconnect negotiates afresh and so gets a new id; code that keeps the old one must refresh
    // it in onReconnected.
    QCOMPARE(f.connection->connectionId(), QStringLiteral("conn-2"));
    QCOMPARE(f.events.last(), QStringLiteral("reconnected:conn-2"));
    QCOMPARE(f.hub.negotiations.size(), 2);
    // An attempt that succeeds asks the policy nothing more.
    QCOMPARE(f.policyCalls.size(), 1);

    // The handlers stay registered across the reconnect.
    f.hub.sendRecord(R"({"type":1,"target":"Event","arguments":["after"]})");
    QTRY_COMPARE(calls, QStringList{R"(["after"])"});
}

void HubConnectionTest::reconnectGivesUpWhenThePolicySaysSo() {
    Fixture f;
    f.create(f.withPolicy());
    QVERIFY(f.start());

    // Set before the drop, so that each reconnect attempt is refused.
    f.hub.negotiateStatus = 503;
    f.hub.dropClient();
    QTRY_COMPARE(f.state(), HubConnectionState::Reconnecting);
    for (int attempt = 1; attempt <= 3; ++attempt) {
        f.clock->advance(2000);
        // The next delay starts after the failed attempt has been put to the policy. Advancing the
        // clock before that question is recorded would lose the time, and the following attempt
        // would not come.
        QTRY_COMPARE(f.hub.negotiations.size(), 1 + attempt);
        QTRY_COMPARE(f.policyCalls.size(), 1 + attempt);
    }
    QCOMPARE(f.state(), HubConnectionState::Disconnected);
    // The elapsed time counts from the loss, and the clock stands still during an attempt, so it
    // grows by exactly 2000 ms per retry. The fourth question, {3, 6000}, gets nullopt and ends
    // the series.
    QCOMPARE(f.policyCalls, (QList<QPair<int, qint64>>{{0, 0}, {1, 2000}, {2, 4000}, {3, 6000}}));
    QCOMPARE(f.events.size(), 2);
    QVERIFY(f.events[0].startsWith("reconnecting:"));
    // The close reports the failure of the last attempt, not the loss that began the reconnecting.
    QCOMPARE(f.events[1], QStringLiteral("closed:negotiation failed with HTTP status 503"));

    // Given up means given up.
    f.clock->advance(60'000);
    drainEvents();
    // One negotiation for the start and three for the retries.
    QCOMPARE(f.hub.negotiations.size(), 4);
}

void HubConnectionTest::stopFailsPendingInvocationsAndStaysDown() {
    Fixture f;
    f.create(f.withPolicy());
    QVERIFY(f.start());
    TaskProbe<Json> pending(f.connection->invoke(QStringLiteral("Slow")));
    QTRY_COMPARE(f.hub.received.size(), 1);

    TaskProbe<void> stopped(f.connection->stop());
    // The pending call fails inside stop() itself, before the event loop runs again.
    QVERIFY(pending.isDone());
    QCOMPARE(pending.errorText(), QStringLiteral("the connection was stopped"));
    QVERIFY(stopped.waitDone());
    QCOMPARE(f.state(), HubConnectionState::Disconnected);
    // A requested stop is not an error, so the closed callback gets none.
    QCOMPARE(f.events, QStringList{"closed:none"});
    QTRY_VERIFY(!f.hub.clientConnected());

    // Far beyond the policy's 2000 ms, so a reconnect wrongly scheduled by the stop would have
    // shown itself.
    f.clock->advance(60'000);
    drainEvents();
    QVERIFY(f.policyCalls.isEmpty());
    QCOMPARE(f.hub.negotiations.size(), 1);

    // Stopped connections start again.
    QVERIFY(f.start());
    QCOMPARE(f.connection->connectionId(), QStringLiteral("conn-2"));
}

void HubConnectionTest::stopGivesUpOnASilentServer() {
    Fixture f;
    HubConnectionOptions options;
    options.stopTimeoutMs = 2000;
    f.create(options);
    QVERIFY(f.start());
    // The hub stops reading and the client has more queued than the socket buffers hold, so the socket
    // cannot finish closing.
    f.hub.freezeClient();
    TaskProbe<void> sent(
        f.connection->send(QStringLiteral("Upload"), Json::array({std::string(32 << 20, 'x')})));
    // The task is done although most of the 32 MiB (32 << 20 bytes) cannot have been read by the
    // hub: send() does not wait for delivery.
    QVERIFY(sent.isDone() && !sent.failed());
    drainEvents();

    TaskProbe<void> stopped(f.connection->stop());
    drainEvents();
    // The stop waits for the socket to close, and the state stays Disconnecting until then or
    // until the limit runs out.
    QVERIFY(!stopped.isDone());
    QCOMPARE(f.state(), HubConnectionState::Disconnecting);
    f.clock->advance(1999);
    QVERIFY(!stopped.isDone());
    f.clock->advance(1);
    // Running into the limit still counts as a successful stop, and it completes within advance().
    QVERIFY(stopped.isDone() && !stopped.failed());
    QCOMPARE(f.state(), HubConnectionState::Disconnected);
    QCOMPARE(f.events, QStringList{"closed:none"});
}

// The .moc include that follows brings in the code moc generates for the class; a Q_OBJECT class
// defined in a .cpp file needs it there.
PELORA_TEST_GUILESS_MAIN(HubConnectionTest)
#include "hub_connection_test.moc"
