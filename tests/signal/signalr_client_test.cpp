/*
 * Drives the hub client against a fake hub that does the key exchange, with delays on a manual
 * clock. Rig installs in-memory stores, a token and one client, and records state changes and
 * callback calls. Network traffic still takes real time, so a test advances the clock and then
 * polls through the wait helpers, or calls settle before checking that nothing happened. roundTrip
 * serves as a barrier: once its reply is in, earlier hub messages have arrived. The tests cover
 * starting, retries, reconnects, time-outs, sealed events, session binds, handlers, invocations
 * and disconnect.
 */
#include "main/test_registry.h"
#include "sealing_hub.h"

#include "platform/preferences.h"
#include "platform/secret_store.h"
#include "session/storage_provider.h"
#include "signal/signalr_client.h"
#include "support/in_memory_preferences.h"
#include "support/log_capture.h"
#include "support/run_task.h"
#include "utils/async/manual_clock.h"
#include "utils/crypto_session_manager.h"

#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include <memory>
#include <stdexcept>

using Json = nlohmann::ordered_json;

namespace {

// A signed-in user, the manual clock, a hub with its key exchange and one client on it.
struct Rig {
    // Captures log lines from the start, because waitFailedReconnects counts failed attempts by
    // their text.
    LogCapture log;
    ScopedManualClock clock;
    std::shared_ptr<InMemoryPreferences> prefs = std::make_shared<InMemoryPreferences>();
    std::shared_ptr<InMemorySecretStore> secrets = std::make_shared<InMemorySecretStore>();
    SealingHub hub;
    std::unique_ptr<SignalRClient> client;
    int refresherCalls = 0;
    int newAddressCalls = 0;
    // Changes reported after the client was built; the initial `disconnected` is not among them.
    QList<SignalRConnectionState> states;

    explicit Rig(bool signedIn = true, const QByteArray& query = {}) {
        // The stores come first, since saving the token below already needs them.
        Preferences::setInstance(prefs);
        SecretStore::setInstance(secrets);
        // The session manager is a process-wide instance. A session kept from an earlier test
        // would be reused, and the key exchange counts would be off.
        CryptoSessionManager::instance().resetSignalRCryptoSession();
        if (signedIn) {
            TokenModel token;
            // The spaces are deliberate: the hub must see "Bearer access-1", so the token has to
            // be trimmed on its way.
            token.accessToken = QStringLiteral(" access-1 ");
            token.expiresIn = 24 * 60;
            runTask(StorageProvider::saveToken(token));
        }
        client = std::make_unique<SignalRClient>(hub.hubUrl(query).toString(), [this]() -> QCoro::Task<bool> {
            ++refresherCalls;
            co_return false;
        });
        client->setNewAddressCallback([this] { ++newAddressCalls; });
        QObject::connect(client.get(), &SignalRClient::connectionStateStream,
                         [this](SignalRConnectionState s) { states << s; });
    }
    ~Rig() {
        // The client goes first, while the hub, the clock and the stores it works with still
        // exist; the shared instances are cleared after it.
        client.reset();
        CryptoSessionManager::instance().resetSignalRCryptoSession();
        SecretStore::setInstance(nullptr);
        Preferences::setInstance(nullptr);
    }

    // A failed start also ends its task without an error, so the state has to be checked as well.
    bool connect() {
        TaskProbe<void> done(client->connect());
        return done.waitDone() && client->state() == SignalRConnectionState::connected;
    }
    // Waits until `count` negotiations reached the hub.
    bool waitNegotiations(int count) {
        // A real-time limit of 10 s. The manual clock stands still here and could not end the
        // wait.
        QDeadlineTimer deadline(10000);
        while (hub.negotiations.size() < count && !deadline.hasExpired()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        }
        // Equality, not "at least", so a negotiation too many fails the test as well.
        return hub.negotiations.size() == count;
    }
    // Waits until the hub library has given up on `count` reconnect attempts: a negotiation that reached the
    // hub has not necessarily come back yet, and its time limit runs on the manual clock.
    bool waitFailedReconnects(int count) {
        // Relies on the wording of the log: a line counts when it holds both "reconnect attempt"
        // and "failed".
        const auto failed = [this] {
            int n = 0;
            for (const QString& line : log.lines()) {
                n += line.contains(QStringLiteral("reconnect attempt")) &&
                     line.contains(QStringLiteral("failed"));
            }
            return n;
        };
        QDeadlineTimer deadline(10000);
        while (failed() < count && !deadline.hasExpired()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        }
        return failed() == count;
    }
    // Looks at the present state, so it returns at once if the client is already there. After a
    // change, first wait for something that shows the old state was left.
    bool waitState(SignalRConnectionState state) {
        QDeadlineTimer deadline(10000);
        while (client->state() != state && !deadline.hasExpired()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        }
        return client->state() == state;
    }
    // A sealed round trip: by the time its reply is here, everything the hub sent before it is too. Also
    // keeps the server time-out from running out while the clock moves.
    bool roundTrip() {
        TaskProbe<Json> reply(client->invoke(QStringLiteral("Echo"), Json::array()));
        return reply.waitDone() && !reply.failed();
    }
    // Lets pending events run before a check that nothing happened. It waits a bounded number of
    // turns, not for a result.
    void settle() {
        for (int i = 0; i < 5; ++i) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
    }
};

QString dump(const Json& value) {
    return QString::fromStdString(value.dump());
}
QString dump(const std::optional<Json>& value) {
    return value ? dump(*value) : QStringLiteral("<none>");
}

QString negotiateQuery(const FakeHub::HttpRequest& request) {
    const QByteArray target = request.target;
    // "/x?a=1" gives "a=1". Without a question mark indexOf is -1, so mid starts at 0 and the
    // whole target comes back.
    return QString::fromLatin1(target.mid(target.indexOf('?') + 1));
}

// A handler object for the "same operation of the same object" rule.
struct Listener {
    QList<std::optional<Json>> seen;
    void handle(const std::optional<Json>& argument) { seen << argument; }
};

} // namespace

class SignalRClientTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void stateNames();
    void retryPolicyGivesUpAfterThree();
    void connectAddsOnlyWellFormedSessionIds_data();
    void connectAddsOnlyWellFormedSessionIds();
    void secondConnectDuringStartIsIgnoredAndStartIsLimited();
    void threeFailedStartsAskForANewAddress();
    void noTokenWaitsForTheRefresherAndRetries();
    void automaticReconnectThenRestart();
    void keepAliveAndServerTimeout();
    void eventsReachHandlers();
    void burstIsOpenedAsOneBatch_data();
    void burstIsOpenedAsOneBatch();
    void sealedEventForAnotherNameIsDroppedAndBinds();
    void bindsAreSpacedAndRenewed();
    void handlerRegistry();
    void invokeSealsArgumentsAndReturnsTheReply();
    void invokeWhenNotConnected();
    void disconnectStopsEveryRestart();
};

void SignalRClientTest::stateNames() {
    QCOMPARE(connectionStateText(SignalRConnectionState::reconnecting),
             QStringLiteral("SignalRConnectionState.reconnecting"));
    QCOMPARE(int(SignalRConnectionState::failed), 4);
}

void SignalRClientTest::retryPolicyGivesUpAfterThree() {
    const ForeverRetryPolicy policy;
    QCOMPARE(policy.nextRetryDelayInMilliseconds(0), std::optional<qint64>(2000));
    // The count starts at 0, so 0, 1 and 2 stand for three attempts of 2 s each, and 3 ends them
    // despite the type's name.
    QCOMPARE(policy.nextRetryDelayInMilliseconds(2), std::optional<qint64>(2000));
    QVERIFY(!policy.nextRetryDelayInMilliseconds(3));
}

void SignalRClientTest::connectAddsOnlyWellFormedSessionIds_data() {
    QTest::addColumn<QString>("sessionId");
    QTest::addColumn<bool>("added");
    // A well-formed id has exactly 32 characters, all hex digits of either case; the rows below
    // miss by one character in length or by one wrong digit.
    QTest::newRow("32 hex, mixed case") << "0123456789abcdef0123456789ABCDEF" << true;
    QTest::newRow("31 chars") << "0123456789abcdef0123456789abcde" << false;
    QTest::newRow("33 chars") << "0123456789abcdef0123456789abcdef0" << false;
    QTest::newRow("32 with a non-hex char") << "0123456789abcdef0123456789abcdeg" << false;
}

void SignalRClientTest::connectAddsOnlyWellFormedSessionIds() {
    QFETCH(QString, sessionId);
    QFETCH(bool, added);
    Rig rig(true, "region=north");
    // Must be set before connect, which runs the key exchange that hands this id out.
    rig.hub.nextSessionId = sessionId;
    QVERIFY(rig.connect());
    QCOMPARE(rig.hub.keyExchanges, 1);
    QCOMPARE(rig.hub.negotiations.size(), 1);
    const QString query = negotiateQuery(rig.hub.negotiations[0]);
    QVERIFY2(query.startsWith(QStringLiteral("region=north&")), qPrintable(query));
    // The closing '&' shows the value ends where the id does, with another parameter behind it.
    QCOMPARE(query.contains(QStringLiteral("encSessionId=") + sessionId + QLatin1Char('&')), added);
    // Also rules out the parameter appearing with some other value when the id is malformed.
    QCOMPARE(query.contains(QStringLiteral("encSessionId")), added);
    QCOMPARE(rig.hub.negotiations[0].authorization, QByteArray("Bearer access-1"));
    QCOMPARE(rig.client->connectionId(), std::optional<QString>(QStringLiteral("conn-1")));

    // The start ends with one session bind, sealed for "signalr:bind".
    QCOMPARE(rig.hub.invokedTargets(), QStringList{QStringLiteral("SubscribeBindCryptoSessionEnc")});
    const Json bind = rig.hub.received.last();
    // The bind carries one sealed argument that opens to an empty object; its purpose lies in the
    // additional data.
    QCOMPARE(bind["arguments"].size(), 1u);
    QString aad;
    QCOMPARE(dump(rig.hub.open(QString::fromStdString(bind["arguments"][0].get<std::string>()), &aad)),
             dump(Json::object()));
    QCOMPARE(aad, QStringLiteral("signalr:bind"));
    QCOMPARE(rig.states, (QList{SignalRConnectionState::connecting, SignalRConnectionState::connected}));
}

void SignalRClientTest::secondConnectDuringStartIsIgnoredAndStartIsLimited() {
    Rig rig;
    rig.hub.handshakeAnswer.reset(); // the start hangs in the hub handshake
    TaskProbe<void> first(rig.client->connect());
    TaskProbe<void> second(rig.client->connect());
    // The second call returns on its own while the first still hangs, and the single negotiation
    // below shows it started nothing.
    QVERIFY(second.waitDone(2000));
    QVERIFY(!first.isDone());
    QTRY_COMPARE(rig.hub.handshakes.size(), 1);
    rig.settle();
    QCOMPARE(rig.hub.negotiations.size(), 1);
    QCOMPARE(rig.client->state(), SignalRConnectionState::connecting);

    rig.clock->advance(11999);
    rig.settle();
    QCOMPARE(rig.client->state(), SignalRConnectionState::connecting);
    // 11999 + 1 ms reaches the 12 s limit for a start. The task then ends without an error and the
    // failure shows in the state.
    rig.clock->advance(1);
    QVERIFY(first.waitDone());
    QVERIFY(!first.failed());
    QCOMPARE(rig.client->state(), SignalRConnectionState::failed);
    QCOMPARE(rig.hub.negotiations.size(), 1);
}

void SignalRClientTest::threeFailedStartsAskForANewAddress() {
    Rig rig;
    rig.hub.negotiateStatus = 500;
    TaskProbe<void> first(rig.client->connect());
    QVERIFY(first.waitDone());
    QVERIFY(!first.failed());
    QCOMPARE(rig.client->state(), SignalRConnectionState::failed);
    // Entry n holds the number of new-address calls after start n + 1; none is due after the first
    // failure.
    QList<int> callsAfter{rig.newAddressCalls};
    for (int attempt = 2; attempt <= 6; ++attempt) {
        rig.clock->advance(4999);
        rig.settle();
        // A retry comes 5 s after a failure, so at 4999 ms only the earlier attempts have
        // negotiated.
        QCOMPARE(rig.hub.negotiations.size(), attempt - 1);
        rig.clock->advance(1);
        QVERIFY(rig.waitNegotiations(attempt));
        // Only meaningful after waitNegotiations: until the new attempt begins, the state is still
        // `failed` from the one before.
        QVERIFY(rig.waitState(SignalRConnectionState::failed));
        rig.settle();
        callsAfter << rig.newAddressCalls;
    }
    // Every third failure asks for a new address, here the third and the sixth, and the retries in
    // between go on with the old one.
    QCOMPARE(callsAfter, (QList<int>{0, 0, 1, 1, 1, 2}));

    // The retries go on, and a good start resets the count.
    rig.hub.negotiateStatus = 200;
    rig.clock->advance(5000);
    QVERIFY(rig.waitState(SignalRConnectionState::connected));
}

void SignalRClientTest::noTokenWaitsForTheRefresherAndRetries() {
    Rig rig(false);
    TaskProbe<void> done(rig.client->connect());
    QVERIFY(done.waitDone());
    QCOMPARE(rig.refresherCalls, 1);
    // A missing token is no failed start: the state stays `disconnected`, nothing reaches the hub,
    // and the next try comes after 10 s instead of 5.
    QCOMPARE(rig.client->state(), SignalRConnectionState::disconnected);
    QVERIFY(rig.hub.negotiations.isEmpty());

    rig.clock->advance(9999);
    rig.settle();
    QCOMPARE(rig.refresherCalls, 1);
    // Signed in meanwhile: the next attempt finds the token.
    TokenModel token;
    token.accessToken = QStringLiteral("later");
    token.expiresIn = 60;
    runTask(StorageProvider::saveToken(token));
    rig.clock->advance(1);
    QVERIFY(rig.waitState(SignalRConnectionState::connected));
    // Still 1: with a token in the store, the client connects without asking the refresher.
    QCOMPARE(rig.refresherCalls, 1);
    QCOMPARE(rig.hub.negotiations[0].authorization, QByteArray("Bearer later"));
}

void SignalRClientTest::automaticReconnectThenRestart() {
    Rig rig;
    QVERIFY(rig.connect());
    // Drops the states of the first connect, so the final comparison starts at the lost
    // connection.
    rig.states.clear();
    // Set before the drop, so that the automatic reconnects fail from the first one on.
    rig.hub.negotiateStatus = 500;
    rig.hub.dropClient();
    QVERIFY(rig.waitState(SignalRConnectionState::reconnecting));

    for (int attempt = 1; attempt <= 3; ++attempt) {
        rig.clock->advance(1999);
        rig.settle();
        // The first connect made one negotiation, so before attempt n there are n, and after it n
        // + 1.
        QCOMPARE(rig.hub.negotiations.size(), attempt);
        rig.clock->advance(1);
        QVERIFY(rig.waitNegotiations(attempt + 1));
        // The next 2 s delay begins only once this attempt has failed; advancing the clock sooner
        // would not count towards it.
        QVERIFY(rig.waitFailedReconnects(attempt));
    }
    // The policy gave up: the connection closes and the client restarts it 5 s later.
    QVERIFY(rig.waitState(SignalRConnectionState::disconnected));
    QVERIFY(!rig.client->connectionId());
    rig.hub.negotiateStatus = 200;
    rig.clock->advance(4999);
    rig.settle();
    // One connect and three reconnects make 4, and the restart below makes 5.
    QCOMPARE(rig.hub.negotiations.size(), 4);
    rig.clock->advance(1);
    QVERIFY(rig.waitState(SignalRConnectionState::connected));
    QCOMPARE(rig.hub.negotiations.size(), 5);
    // The three attempts appear as a single `reconnecting`, as the state does not change between
    // them.
    QCOMPARE(rig.states, (QList{SignalRConnectionState::reconnecting, SignalRConnectionState::disconnected,
                                SignalRConnectionState::connecting, SignalRConnectionState::connected}));
}

void SignalRClientTest::keepAliveAndServerTimeout() {
    Rig rig;
    QVERIFY(rig.connect());
    rig.clock->advance(14999);
    rig.settle();
    QCOMPARE(rig.hub.pingsReceived(), 0);
    // 14999 + 1 ms: the client pings after 15 s without sending anything itself.
    rig.clock->advance(1);
    QTRY_COMPARE(rig.hub.pingsReceived(), 1);

    // The hub says nothing: 60 s after its last message the connection counts as lost.
    rig.clock->advance(60000 - 15000 - 1);
    rig.settle();
    QCOMPARE(rig.client->state(), SignalRConnectionState::connected);
    rig.clock->advance(1);
    QVERIFY(rig.waitState(SignalRConnectionState::reconnecting));
    // Its own reconnect brings it back (2000 ms later), with a new bind.
    rig.clock->advance(2000);
    QVERIFY(rig.waitState(SignalRConnectionState::connected));
    QCOMPARE(rig.client->connectionId(), std::optional<QString>(QStringLiteral("conn-2")));
    // The first bind was 62 s ago, well past the 4 s spacing, so the new connection gets its own.
    QTRY_COMPARE(rig.hub.bindCount(), 2);
}

void SignalRClientTest::eventsReachHandlers() {
    Rig rig;
    QList<std::optional<Json>> seen;
    rig.client->on(QStringLiteral("Msg"), [&](const std::optional<Json>& a) { seen << a; });
    QVERIFY(rig.connect());

    // A JSON string whose content looks like an object. It must reach the handler as that string,
    // not parsed.
    const Json plainText = R"({"id":7})";
    rig.hub.sendEvent(QStringLiteral("Msg"), Json::array({plainText}));
    rig.hub.sendEvent(QStringLiteral("Msg"), Json::array({Json{{"id", 8}}}));
    // No argument gives the handler an empty optional, while several arguments arrive together as
    // one array.
    rig.hub.sendEvent(QStringLiteral("Msg"), Json::array());
    rig.hub.sendEvent(QStringLiteral("Msg"), Json::array({1, 2}));
    // The additional data names the event, so the envelope opens only for "Msg".
    const QByteArray sealedList = rig.hub.seal(Json::array({1, "two"}), QStringLiteral("signalr:event:Msg"));
    rig.hub.sendEvent(QStringLiteral("Msg"), Json::array({sealedList.toStdString()}));
    const QByteArray sealedObject = rig.hub.seal(Json{{"id", 9}}, QStringLiteral("signalr:event:Msg"));
    // The same kind of envelope sent as a JSON object instead of text; both forms are opened.
    rig.hub.sendEvent(QStringLiteral("Msg"), Json::array({Json::parse(sealedObject.toStdString())}));
    // A large sealed event is read and opened on workers; the small one behind it still comes second.
    const Json large{{"text", std::string(200 * 1024, 'x')}};
    const QByteArray sealedLarge = rig.hub.seal(large, QStringLiteral("signalr:event:Msg"));
    rig.hub.sendEvent(QStringLiteral("Msg"), Json::array({sealedLarge.toStdString()}));
    rig.hub.sendEvent(QStringLiteral("Msg"), Json::array({Json{{"id", 10}}}));
    // Eight events were sent, and the checks below go by position, so they prove the order as well
    // as the content.
    QTRY_COMPARE(seen.size(), 8);
    QCOMPARE(dump(seen[0]), dump(plainText)); // plain JSON text passes unchanged
    QCOMPARE(dump(seen[1]), dump((Json{{"id", 8}})));
    QVERIFY(!seen[2]);
    QCOMPARE(dump(seen[3]), dump((Json::array({1, 2}))));
    QCOMPARE(dump(seen[4]), dump((Json::array({1, "two"}))));
    QCOMPARE(dump(seen[5]), dump((Json{{"id", 9}})));
    QCOMPARE(dump(seen[6]), dump(large));
    QCOMPARE(dump(seen[7]), dump((Json{{"id", 10}})));
    // Still the bind from the start: a failed opening would ask for another, but here every
    // envelope opened.
    QCOMPARE(rig.hub.bindCount(), 1);
}

void SignalRClientTest::burstIsOpenedAsOneBatch_data() {
    QTest::addColumn<int>("events");
    QTest::addColumn<int>("textBytes");
    QTest::addColumn<bool>("onWorker");
    // The batch leaves the UI thread once its sealed bytes pass the inline limit (16 KB).
    QTest::newRow("one small event") << 1 << 20 << false;
    // 6 * 200 is 1200 bytes of text, far below the limit even after sealing.
    QTest::newRow("a few small events") << 6 << 200 << false;
    // 60 * 600 is 36000 bytes, so events that are small one by one pass the limit together.
    QTest::newRow("a burst of small events") << 60 << 600 << true;
    QTest::newRow("one large event") << 1 << 40 * 1024 << true;
}

void SignalRClientTest::burstIsOpenedAsOneBatch() {
    QFETCH(int, events);
    QFETCH(int, textBytes);
    QFETCH(bool, onWorker);
    Rig rig;
    QList<qint64> seen;
    rig.client->on(QStringLiteral("Msg"), [&](const std::optional<Json>& a) {
        // -1 marks an object without "n" and -2 a missing or different argument, so a bad opening
        // shows up as a wrong number in the list.
        seen << (a && a->is_object() ? a->value("n", qint64(-1)) : qint64(-2));
    });
    QList<QPair<int, Qt::HANDLE>> batches;
    rig.client->setBatchOpenedObserver([&](int sealed, Qt::HANDLE thread) { batches.append({sealed, thread}); });
    QVERIFY(rig.connect());

    // Every record in one WebSocket frame: the client reads them in one turn of the event loop.
    QByteArray frame;
    for (int n = 0; n < events; ++n) {
        // "n" records the order; the letter differs from one event to the next and starts again
        // after 26.
        const Json body{{"n", n}, {"text", std::string(size_t(textBytes), char('a' + n % 26))}};
        const QByteArray sealed = rig.hub.seal(body, QStringLiteral("signalr:event:Msg"));
        const Json record{{"type", 1}, {"target", "Msg"}, {"arguments", Json::array({sealed.toStdString()})}};
        // The SignalR JSON protocol ends each record with the byte 0x1e, which is what lets one
        // frame carry many.
        frame += QByteArray::fromStdString(record.dump()) + '\x1e';
    }
    rig.hub.sendFrame(frame);
    QVERIFY(rig.roundTrip());

    QList<qint64> expected;
    for (int n = 0; n < events; ++n) {
        expected << n;
    }
    QCOMPARE(seen, expected);
    // One batch holding all the events: opening them one by one would give as many batches as
    // events.
    QCOMPARE(batches.size(), 1);
    QCOMPARE(batches.first().first, events);
    // The thread differs from the test's own exactly when the row expects a worker.
    QCOMPARE(batches.first().second != QThread::currentThreadId(), onWorker);
}

void SignalRClientTest::sealedEventForAnotherNameIsDroppedAndBinds() {
    Rig rig;
    int calls = 0;
    rig.client->on(QStringLiteral("Msg"), [&] { ++calls; });
    QVERIFY(rig.connect());
    QCOMPARE(rig.hub.bindCount(), 1);
    // Moves past the 4 s spacing since the bind at the start, or the failure below would not be
    // allowed to bind.
    rig.clock->advance(4000);

    // Sealed with the right session key but for "Other", so opening it as "Msg" fails on the
    // additional data alone.
    const QByteArray foreign = rig.hub.seal(Json{{"id", 1}}, QStringLiteral("signalr:event:Other"));
    rig.hub.sendEvent(QStringLiteral("Msg"), Json::array({foreign.toStdString()}));
    rig.hub.sendEvent(QStringLiteral("Msg"), Json::array({foreign.toStdString()}));
    QVERIFY(rig.roundTrip());
    QTRY_COMPARE(rig.hub.bindCount(), 2);
    // A second barrier, so that a bind asked for by the second event would have reached the hub
    // before the count is read again.
    QVERIFY(rig.roundTrip());
    QCOMPARE(rig.hub.bindCount(), 2); // the second failure came within 4 s
    QCOMPARE(calls, 0);

    // The service's notice of an expired session binds too, once the 4 s have passed.
    rig.hub.sendEvent(QStringLiteral("CryptoSessionExpired"), Json::array());
    QVERIFY(rig.roundTrip());
    // The clock has not moved since the last bind, so the notice falls within the 4 s and is
    // ignored.
    QCOMPARE(rig.hub.bindCount(), 2);
    rig.clock->advance(4000);
    rig.hub.sendEvent(QStringLiteral("CryptoSessionExpired"), Json::array());
    QVERIFY(rig.roundTrip());
    QTRY_COMPARE(rig.hub.bindCount(), 3);
}

void SignalRClientTest::bindsAreSpacedAndRenewed() {
    Rig rig;
    QVERIFY(rig.connect());
    QCOMPARE(rig.hub.bindCount(), 1);
    // Every 360 s; the round trips keep the hub from timing out meanwhile.
    for (int second = 50; second < 360; second += 50) {
        rig.clock->advance(50000);
        QVERIFY(rig.roundTrip());
    }
    QCOMPARE(rig.hub.bindCount(), 1);
    // 350 s + 9999 ms is one ms short of 360 s; the next advance completes it.
    rig.clock->advance(9999);
    QVERIFY(rig.roundTrip());
    QCOMPARE(rig.hub.bindCount(), 1);
    rig.clock->advance(1);
    QTRY_COMPARE(rig.hub.bindCount(), 2);
    // The period starts over after the renewal: 350 s and then 10 s more lead to the third bind.
    for (int second = 50; second < 360; second += 50) {
        rig.clock->advance(50000);
        QVERIFY(rig.roundTrip());
    }
    rig.clock->advance(10000);
    QTRY_COMPARE(rig.hub.bindCount(), 3);
}

void SignalRClientTest::handlerRegistry() {
    Rig rig;
    QStringList calls;
    // Handlers that are to be removed later are kept in variables, because `off` must be given the
    // same handler that `on` got.
    const SignalREventHandler failing([&](const std::optional<Json>&) {
        calls << QStringLiteral("failing");
        throw std::runtime_error("handler broke");
    });
    const SignalREventHandler counting([&] { calls << QStringLiteral("counting"); });
    Listener listener;
    rig.client->on(QStringLiteral("Ev"), failing);
    rig.client->on(QStringLiteral("Ev"), counting);
    rig.client->on(QStringLiteral("Ev"), counting); // the same handler again
    // Two separately built handlers count as the same one when object and method match, so the
    // second registration adds nothing.
    rig.client->on(QStringLiteral("Ev"), SignalREventHandler::method(&listener, &Listener::handle));
    rig.client->on(QStringLiteral("Ev"), SignalREventHandler::method(&listener, &Listener::handle));
    QVERIFY(rig.connect());

    rig.hub.sendEvent(QStringLiteral("Ev"), Json::array({1}));
    QVERIFY(rig.roundTrip());
    // The exception does not stop the others: `counting` and the listener still run for this
    // event, once each.
    QCOMPARE(calls, (QStringList{"failing", "counting"}));
    QCOMPARE(listener.seen.size(), 1);

    // Removing once removes it; handlers added while connected are bound at once.
    rig.client->off(QStringLiteral("Ev"), counting);
    rig.client->off(QStringLiteral("Ev"), SignalREventHandler::method(&listener, &Listener::handle));
    int late = 0;
    rig.client->on(QStringLiteral("Late"), [&] { ++late; });
    rig.hub.sendEvent(QStringLiteral("Ev"), Json::array({2}));
    rig.hub.sendEvent(QStringLiteral("Late"), Json::array());
    QVERIFY(rig.roundTrip());
    // Only `failing` is left on "Ev", so the second event adds one entry.
    QCOMPARE(calls, (QStringList{"failing", "counting", "failing"}));
    QCOMPARE(listener.seen.size(), 1);
    QCOMPARE(late, 1);

    // The last handler gone, the event is no longer bound.
    rig.client->off(QStringLiteral("Ev"), failing);
    rig.hub.sendEvent(QStringLiteral("Ev"), Json::array({3}));
    QVERIFY(rig.roundTrip());
    // The count stays at 3, so the third event reached no handler.
    QCOMPARE(calls.size(), 3);
}

void SignalRClientTest::invokeSealsArgumentsAndReturnsTheReply() {
    Rig rig;
    QVERIFY(rig.connect());
    QString aad;
    Json opened;
    rig.hub.onInvocation = [&](const Json& invocation) -> std::optional<QByteArray> {
        // The client calls the method under its name with "Enc" added, while the additional data
        // checked below uses the plain name.
        if (invocation["target"] == "SendMessageEnc") {
            opened =
                rig.hub.open(QString::fromStdString(invocation["arguments"][0].get<std::string>()), &aad);
        }
        const Json completion{
            {"type", 3}, {"invocationId", invocation["invocationId"]}, {"result", "sealed-reply"}};
        return QByteArray::fromStdString(completion.dump());
    };
    TaskProbe<Json> reply(
        rig.client->invoke(QStringLiteral("SendMessage"), Json::array({"room-1", Json{{"t", 1}}})));
    QVERIFY(reply.waitDone());
    // A result that is no envelope is returned as it came.
    QCOMPARE(dump(reply.value()), dump(Json("sealed-reply")));
    // Both arguments travel as one sealed array, so the hub sees a single argument.
    QCOMPARE(rig.hub.received.last()["arguments"].size(), 1u);
    QCOMPARE(dump(opened), dump(Json::array({"room-1", Json{{"t", 1}}})));
    QCOMPARE(aad, QStringLiteral("signalr:SendMessage"));

    // The hub's error comes back as the failure; the connection stays up.
    rig.hub.onInvocation = [](const Json& invocation) -> std::optional<QByteArray> {
        const Json completion{
            {"type", 3}, {"invocationId", invocation["invocationId"]}, {"error", "no room"}};
        return QByteArray::fromStdString(completion.dump());
    };
    TaskProbe<Json> refused(rig.client->invoke(QStringLiteral("SendMessage"), Json::array()));
    QVERIFY(refused.waitDone());
    QCOMPARE(refused.errorText(), QStringLiteral("no room"));
    QCOMPARE(rig.client->state(), SignalRConnectionState::connected);
}

void SignalRClientTest::invokeWhenNotConnected() {
    Rig rig;
    // Without a connection the call fails at once; it is not queued and does not start a connect.
    TaskProbe<Json> early(rig.client->invoke(QStringLiteral("Ping")));
    QVERIFY(early.waitDone());
    QCOMPARE(early.errorText(), QStringLiteral("Not connected to SignalR hub"));
    QCOMPARE(rig.client->state(), SignalRConnectionState::disconnected);

    QVERIFY(rig.connect());
    // Makes the reconnects fail, which keeps the client in `reconnecting` for the call below.
    rig.hub.negotiateStatus = 500;
    rig.hub.dropClient();
    QVERIFY(rig.waitState(SignalRConnectionState::reconnecting));
    TaskProbe<Json> during(rig.client->invoke(QStringLiteral("Ping")));
    QVERIFY(during.waitDone());
    QCOMPARE(during.errorText(), QStringLiteral("Not connected to SignalR hub"));
    QCOMPARE(rig.client->state(), SignalRConnectionState::reconnecting);
}

void SignalRClientTest::disconnectStopsEveryRestart() {
    // A pending retry after a failed start.
    {
        // Each case has its own block, because Rig sets process-wide instances and must be torn
        // down before the next one is built.
        Rig rig;
        rig.hub.negotiateStatus = 500;
        QVERIFY(TaskProbe<void>(rig.client->connect()).waitDone());
        QCOMPARE(rig.client->state(), SignalRConnectionState::failed);
        QVERIFY(TaskProbe<void>(rig.client->disconnect()).waitDone());
        // 60 s covers the 5 s retry many times over, so a surviving timer would add a negotiation.
        rig.clock->advance(60000);
        rig.settle();
        QCOMPARE(rig.hub.negotiations.size(), 1);
        QCOMPARE(rig.client->state(), SignalRConnectionState::disconnected);
    }
    // A pending restart after an unexpected close.
    {
        Rig rig;
        QVERIFY(rig.connect());
        rig.hub.negotiateStatus = 500;
        rig.hub.dropClient();
        QVERIFY(rig.waitState(SignalRConnectionState::reconnecting));
        // `attempt` counts negotiations, the first connect included, so the failed reconnects are
        // one fewer.
        for (int attempt = 2; attempt <= 4; ++attempt) {
            rig.clock->advance(2000);
            QVERIFY(rig.waitNegotiations(attempt));
            QVERIFY(rig.waitFailedReconnects(attempt - 1));
        }
        QVERIFY(rig.waitState(SignalRConnectionState::disconnected));
        // The state is `disconnected` already, but a restart is due in 5 s, and the call still has
        // to cancel it.
        QVERIFY(TaskProbe<void>(rig.client->disconnect()).waitDone());
        rig.clock->advance(60000);
        rig.settle();
        QCOMPARE(rig.hub.negotiations.size(), 4);
    }
    // A disconnect during the start: the start ends quietly and nothing restarts.
    {
        Rig rig;
        // With no handshake answer the start stays open, so the disconnect meets it halfway.
        rig.hub.handshakeAnswer.reset();
        TaskProbe<void> start(rig.client->connect());
        QTRY_COMPARE(rig.hub.handshakes.size(), 1);
        TaskProbe<void> stop(rig.client->disconnect());
        QVERIFY(stop.waitDone());
        // The clock has not moved, so the disconnect ended the start, not the 12 s limit. The
        // states must therefore not contain `failed`.
        QVERIFY(start.waitDone());
        QCOMPARE(rig.client->state(), SignalRConnectionState::disconnected);
        QVERIFY(!rig.states.contains(SignalRConnectionState::failed));
        rig.clock->advance(60000);
        rig.settle();
        QCOMPARE(rig.hub.negotiations.size(), 1);
    }
}

PELORA_TEST_GUILESS_MAIN(SignalRClientTest)
#include "signalr_client_test.moc"
