// The hub provider against the local service, on the manual clock: bootstrap, invocations with their
// checks and retry, the deferred reconnect, the subscription registry across connections and addresses,
// the token keep-alive and sign-out.

#include "local_service/local_service.h"
#include "main/test_registry.h"
#include "models/playerinfo_model.h"
#include "models/token_model.h"
#include "platform/secret_store.h"
#include "session/http_util.h"
#include "session/storage_provider.h"
#include "signal/signalr_provider.h"
#include "support/clock_drive.h"
#include "support/event_pump.h"
#include "support/local_service_fixture.h"
#include "support/log_capture.h"
#include "support/run_task.h"
#include "utils/async/manual_clock.h"
#include "utils/crypto_session_manager.h"

#include <QRegularExpression>
#include <QTest>

#include <algorithm>
#include <memory>

using Json = nlohmann::ordered_json;
using localsvc::HubCall;
using localsvc::HubMethodError;
using localsvc::LocalService;

// Drives a SignalRProvider over real connections to a service held in the same process, while the
// token check and the address lookup are coroutines answered from fields of the test object.
// Timers run on a manual clock, so a test either pumps events, which leaves the manual time still,
// or advances the clock until a condition holds. Before each test, init builds clock, service and
// provider in that order without connecting, and cleanup takes them down in reverse. A test first
// sets up what should go wrong, then acts, then checks the provider's state, the service's
// counters and the captured log.
class SignalRProviderTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void bootstrapIsSingleFlightAndRetriedAfterFailure();
    void bootstrapWaitsAtMost15Seconds();
    void subscriptionBeforeAnyClientFails();
    void handlesShareOneRegistration();
    void subscriptionSurvivesDroppedConnectionAndProviderReconnect();
    void subscriptionMovesToTheClientOfANewAddress();
    void sameAddressModuloCaseAndSlashKeepsTheClient();
    void invokeFailures_data();
    void invokeFailures();
    void invokeRetriesOnceAfterTheConnectionDropped();
    void ensureConnectedFailsWhenTheHubStaysDown();
    void tokenRenewedDuringInvocationReconnectsAfterIt();
    void renewedTokenReconnectsOnceAtTheInvocation();
    void tokenKeepAliveRunsEvery60Seconds();
    void signOutClearsSubscriptionsAndIdsContinue();
    void instanceIsProcessWideUntilReset();
    void alreadyConnectedIsLoggedOnceAConnection();

private:
    // Static coroutines that take the test as a parameter: the pointer is copied into the
    // coroutine frame, so a suspended check does not depend on the lambda that started it, only on
    // the test object.
    static QCoro::Task<TokenEnsureResult> fakeEnsure(SignalRProviderTest* test);
    static QCoro::Task<std::optional<ImDispatchResponse>> fakeFetch(SignalRProviderTest* test);
    void makeProvider();
    void bootstrapConnected();
    // An invocation answered over the provider's connection: every event the service pushed before it has
    // reached the client when this returns.
    void hubRoundTrip();
    // The limit is counted in manual time, maxSteps * stepMs: the defaults give 500 * 200 =
    // 100'000 ms. Returns false when the condition does not hold within it.
    bool advanceUntil(const std::function<bool()>& condition, qint64 stepMs = 500, int maxSteps = 200);

    // Declared in order of dependence: members are destroyed in reverse, so the provider goes
    // before the service and the service before the clock, as in cleanup.
    std::unique_ptr<ScopedManualClock> m_clock;
    std::unique_ptr<testkit::LocalServiceFixture> m_world;
    // Points into m_world and is valid only from init to cleanup.
    LocalService* m_service = nullptr;
    std::unique_ptr<SignalRProvider> m_provider;
    int m_ensureCalls = 0;
    // First value: the token is usable. Second value: the check renewed it, which makes the
    // provider reconnect.
    TokenEnsureResult m_tokenResult{true, false};
    // While set, every token check stops inside fakeEnsure until the test completes the gate. This
    // keeps an invocation or a keep-alive run in flight for as long as a test needs.
    std::optional<Completer<void>> m_tokenGate;
    int m_fetchCalls = 0;
    bool m_fetchEmpty = false;
    // The callback registered by the provider. Calling it reports a token renewed outside the
    // provider; it is empty again once the provider is gone.
    std::function<void()> m_onTokenRefreshed;
};

namespace {

// One user, id 1. The token stored in init is issued for the same id, and the tests name it when
// they push events or drop connections.
Json seed() {
    return testkit::usersSeed({{1, QStringLiteral("ann")}});
}

const QString kEvent = QStringLiteral("ReceiveFriendMessage");

} // namespace

// Counts the call before waiting, so a test can see that a check has begun while it is still held.
QCoro::Task<TokenEnsureResult> SignalRProviderTest::fakeEnsure(SignalRProviderTest* test) {
    ++test->m_ensureCalls;
    if (test->m_tokenGate) {
        // Tests complete the gate and reset the field right after it, so the coroutine keeps its
        // own copy across the wait and does not touch the optional again.
        Completer<void> gate = *test->m_tokenGate;
        QCoro::Task<> wait = gate.future();
        co_await std::move(wait);
    }
    // Read after the wait: a test may change the result while a check is held, as the keep-alive
    // test does to turn a waiting run into a renewal.
    co_return test->m_tokenResult;
}

// An empty answer counts as a fetch too. The address is read from the service on each call, so a
// changed dispatch address takes effect at the next lookup.
QCoro::Task<std::optional<ImDispatchResponse>> SignalRProviderTest::fakeFetch(SignalRProviderTest* test) {
    ++test->m_fetchCalls;
    if (test->m_fetchEmpty) {
        co_return std::nullopt;
    }
    co_return ImDispatchResponse{test->m_service->hub().dispatchUrl(), QStringLiteral("node-1")};
}

void SignalRProviderTest::makeProvider() {
    SignalRProvider::Operations operations;
    operations.ensureValidToken = [this] { return fakeEnsure(this); };
    operations.fetchDispatch = [this] { return fakeFetch(this); };
    // Keeps whatever the provider passes, including the empty function that clears an earlier
    // callback.
    operations.setOnTokenRefreshed = [this](std::function<void()> callback) {
        m_onTokenRefreshed = std::move(callback);
    };
    m_provider = std::make_unique<SignalRProvider>(std::move(operations));
}

bool SignalRProviderTest::advanceUntil(const std::function<bool()>& condition, qint64 stepMs, int maxSteps) {
    return driveClockUntil(m_clock->clock(), condition,
                           {.stepMs = stepMs, .maxAdvanceMs = maxSteps * stepMs, .pumpMs = 60});
}

// A failing QVERIFY in here leaves only this helper: the failure is recorded, but the calling test
// goes on.
void SignalRProviderTest::bootstrapConnected() {
    runTask(m_provider->bootstrap());
    QVERIFY(m_provider->isConnected());
}

// Gives the tests an end point for showing that something did not arrive, where waiting for a
// condition would not help. Each use also counts as an invocation of SubscribeEcho.
void SignalRProviderTest::hubRoundTrip() {
    QCoro::Task<Json> echo = m_provider->invokeHubResult(QStringLiteral("SubscribeEcho"), Json::array());
    runTask(std::move(echo));
    drainEvents();
}

void SignalRProviderTest::init() {
    // A reply stopped after it failed by itself must not be aborted on top of its error.
    QTest::failOnWarning(QRegularExpression(QStringLiteral("must only be called once")));
    m_clock = std::make_unique<ScopedManualClock>();
    m_world = std::make_unique<testkit::LocalServiceFixture>(seed());
    QVERIFY(m_world->start());
    m_service = &m_world->service();
    m_service->hub().addMethod(QStringLiteral("SubscribeEcho"),
                               [](const HubCall& call) -> std::optional<Json> {
                                   return Json{{"arguments", call.arguments}};
                               });
    m_world->storeIssuedToken(1);
    // Qt Test runs all tests, and each data row, on one object, so counters and answers left by
    // the previous run have to be put back.
    m_ensureCalls = 0;
    m_tokenResult = {true, false};
    m_tokenGate.reset();
    m_fetchCalls = 0;
    m_fetchEmpty = false;
    // Only constructs the provider. Each test starts the connection itself and can make the hub
    // refuse or the lookup come back empty beforehand.
    makeProvider();
}

void SignalRProviderTest::cleanup() {
    // A test that stopped at a failed check may leave a token check waiting. It is released first
    // so that it can finish while provider and service still exist.
    if (m_tokenGate) {
        m_tokenGate->complete();
        m_tokenGate.reset();
    }
    if (m_provider) {
        // An error while disconnecting is swallowed, because letting it out would skip the rest of
        // the teardown.
        try {
            runTask(m_provider->disconnectSignalR());
        } catch (...) {
        }
        pumpFor(50);
        m_provider.reset();
    }
    // The registered callback must have been taken back by now; one left behind would lead into
    // the destroyed provider.
    QVERIFY(!m_onTokenRefreshed);
    pumpFor(20);
    m_service = nullptr;
    // The service goes before the clock, the reverse of init.
    m_world.reset();
    m_clock.reset();
}

void SignalRProviderTest::bootstrapIsSingleFlightAndRetriedAfterFailure() {
    // No address the first time: the bootstrap ends without a connection and is forgotten.
    m_fetchEmpty = true;
    LogCapture log;
    TaskProbe<void> failed(m_provider->bootstrap());
    QVERIFY(failed.waitDone());
    QVERIFY(!m_provider->isConnected());
    QCOMPARE(m_fetchCalls, 1);
    QVERIFY(log.contains(QStringLiteral("SignalR 连接初始化失败: imDispatch 未返回 SignalR 连接地址")));

    // Two calls during start: one resolution, one negotiation, both complete connected.
    m_fetchEmpty = false;
    // Sets the negotiation count to zero, so the 1 expected below covers both calls together.
    m_service->hub().resetCounters();
    TaskProbe<void> first(m_provider->bootstrap());
    // Started before any event is pumped, so it meets the first call still under way. The lookups
    // therefore go from 1 to 2, not to 3.
    TaskProbe<void> second(m_provider->bootstrap());
    QVERIFY(first.waitDone());
    QVERIFY(second.waitDone());
    QVERIFY(!first.failed() && !second.failed());
    QVERIFY(m_provider->isConnected());
    QCOMPARE(m_fetchCalls, 2);
    QCOMPARE(m_service->hub().counters().negotiations, 1);

    // A connected bootstrap stays stored: a later call completes at once, until it is reset.
    TaskProbe<void> later(m_provider->bootstrap());
    // No event is processed between the call and this check, so the bootstrap must have been
    // complete on return.
    QVERIFY(later.isDone());
    QCOMPARE(m_service->hub().counters().negotiations, 1);
    m_provider->resetBootstrap();
    TaskProbe<void> afterReset(m_provider->bootstrap());
    QVERIFY(afterReset.waitDone());
    // The new bootstrap finds the hub connected and makes no new attempt.
    QVERIFY(log.contains(QStringLiteral("SignalR 已经连接或正在连接，无需重复初始化")));
    QCOMPARE(m_service->hub().counters().negotiations, 1);
}

void SignalRProviderTest::bootstrapWaitsAtMost15Seconds() {
    // With -1 the hub refuses every negotiation until the value is set back to 0.
    m_service->hub().refuseNegotiations(-1);
    LogCapture log;
    TaskProbe<void> bootstrap(m_provider->bootstrap());
    // Waits for the first failed start without moving the manual clock, so the measurement begins
    // with the whole wait still ahead.
    QVERIFY(pumpUntil([&] { return m_provider->connectionState() == SignalRConnectionState::failed; }));
    const qint64 started = m_clock->clock().monotonicMs();
    // At most 30 steps of 1000 ms, so a wait without an end fails after 30'000 ms of manual time
    // instead of hanging.
    QVERIFY(advanceUntil([&] { return bootstrap.isDone(); }, 1000, 30));
    const qint64 waited = m_clock->clock().monotonicMs() - started;
    // Time moves in whole steps of 1000 ms, so a wait ending at 15'000 is seen after step 15; the
    // lower bound leaves room for one step.
    QVERIFY2(waited >= 14'000 && waited <= 15'000, qPrintable(QString::number(waited)));
    // Running out of time is no error for the caller: the bootstrap ends normally, and only the
    // log and isConnected tell that there is no connection.
    QVERIFY(!bootstrap.failed());
    QVERIFY(log.contains(QStringLiteral("[SignalR] bootstrap wait connected: ")));
    QVERIFY(!m_provider->isConnected());

    // Forgotten: the next call starts over and, with the hub back, connects.
    m_service->hub().refuseNegotiations(0);
    TaskProbe<void> again(m_provider->bootstrap());
    QVERIFY(advanceUntil([&] { return again.isDone(); }));
    QVERIFY(m_provider->isConnected());
}

// A subscription made too early is not kept for later: the call itself throws, before any handle
// exists.
void SignalRProviderTest::subscriptionBeforeAnyClientFails() {
    try {
        m_provider->subscribeSignalREvent(kEvent, [](const std::optional<Json>&) {});
        QFAIL("subscribing without a client must fail");
    } catch (const std::exception& e) {
        QCOMPARE(QString::fromUtf8(e.what()),
                 QStringLiteral("SignalR not initialized. Call initializeSignalR() first."));
    }
}

void SignalRProviderTest::handlesShareOneRegistration() {
    bootstrapConnected();
    int calls = 0;
    // One handler object is passed to both subscriptions. The registry treats it as the same
    // handler, so the first push raises calls to 1, not 2.
    const SignalREventHandler handler([&calls](const std::optional<Json>&) { ++calls; });
    auto first = m_provider->subscribeSignalREvent(kEvent, handler);
    auto second = m_provider->subscribeSignalREvent(kEvent, handler);
    QCOMPARE(first->id(), kEvent + QStringLiteral("#1"));
    QCOMPARE(second->id(), kEvent + QStringLiteral("#2"));

    // Registered once with the client although subscribed twice.
    QCOMPARE(m_service->hub().pushEvent(1, kEvent, Json::array({1})), 1);
    QVERIFY(pumpUntil([&] { return calls == 1; }));
    // pumpUntil stops at the first delivery. A second registration would have fired before this
    // round trip ended and left calls at 2.
    hubRoundTrip();
    QCOMPARE(calls, 1);

    // Disposing one handle (twice) keeps the handler for the other.
    first->dispose();
    // The repeated dispose must not release the share of the second handle, so one subscription
    // remains.
    first->dispose();
    QCOMPARE(m_provider->subscriptionCount(), 1);
    QCOMPARE(m_service->hub().pushEvent(1, kEvent, Json::array({2})), 1);
    QVERIFY(pumpUntil([&] { return calls == 2; }));

    // A group disposes the rest, in order, and empties itself.
    SignalREventSubscriptionGroup group;
    QVERIFY(group.isEmpty());
    // The first handle is already disposed; in the group it is disposed once more without effect,
    // and the count goes from 1 to 0 through the second.
    group.addAll({first, second});
    QVERIFY(group.isNotEmpty());
    group.disposeAll();
    QVERIFY(group.isEmpty());
    QCOMPARE(m_provider->subscriptionCount(), 0);
    // Still returns 1, because the result counts the connections reached and not the handlers.
    // After the round trip the event has arrived and found no handler.
    QCOMPARE(m_service->hub().pushEvent(1, kEvent, Json::array({3})), 1);
    hubRoundTrip();
    QCOMPARE(calls, 2);
}

void SignalRProviderTest::subscriptionSurvivesDroppedConnectionAndProviderReconnect() {
    bootstrapConnected();
    QStringList recovered;
    connect(m_provider.get(), &SignalRProvider::connectedWithNewId, this,
            [&recovered](const QString& id) { recovered << id; });
    QList<Json> received;
    auto handle = m_provider->subscribeSignalREvent(
        kEvent, [&received](const std::optional<Json>& argument) { received << argument.value_or(Json()); });
    const QString firstId = m_provider->connectionId();

    // The service drops the line; the library reconnects 2 s later and the subscription still fires.
    QCOMPARE(m_service->hub().dropConnections(1), 1);
    // Being connected is not enough: right after the drop the client may not have noticed it yet,
    // and the id can be empty in between. Only a new, non-empty id shows a finished reconnect.
    QVERIFY(advanceUntil([&] {
        return m_provider->isConnected() && !m_provider->connectionId().isEmpty() &&
               m_provider->connectionId() != firstId;
    }));
    const QString secondId = m_provider->connectionId();
    // The listener was attached after the first connection, so only the recovered one is in the
    // list.
    QCOMPARE(recovered, QStringList{secondId});
    QCOMPARE(m_service->hub().pushEvent(1, kEvent, Json::array({Json{{"n", 1}}})), 1);
    QVERIFY(pumpUntil([&] { return received.size() == 1; }));

    // A token renewed by the REST client: the provider's own reconnect binds the registry again.
    LogCapture log;
    // Checked first, since calling an empty std::function throws.
    QVERIFY(m_onTokenRefreshed);
    m_onTokenRefreshed();
    QVERIFY(advanceUntil([&] {
        return m_provider->isConnected() && m_provider->connectionId() != secondId &&
               !m_provider->connectionId().isEmpty();
    }));
    QVERIFY(log.contains(QStringLiteral("[SignalR] reconnect (http_token_refresh)")));
    QCOMPARE(recovered.size(), 2);
    QCOMPARE(m_service->hub().pushEvent(1, kEvent, Json::array({Json{{"n", 2}}})), 1);
    QVERIFY(pumpUntil([&] { return received.size() == 2; }));
    QCOMPARE(QString::fromStdString(received[1].dump()), QStringLiteral("{\"n\":2}"));
}

void SignalRProviderTest::subscriptionMovesToTheClientOfANewAddress() {
    bootstrapConnected();
    QList<int> received;
    auto handle = m_provider->subscribeSignalREvent(kEvent, [&received](const std::optional<Json>& argument) {
        received << argument.value_or(0).get<int>();
    });
    // A QPointer turns null when its object is deleted, which later shows that the replaced client
    // was really destroyed.
    QPointer<SignalRClient> oldClient = m_provider->client();

    // The hub moves: dispatch now hands out another address of the same service, and the hub refuses
    // starts until the client has failed three of them and asked for a new address.
    const QString newUrl =
        m_service->hub().hubUrl().replace(QStringLiteral("127.0.0.1"), QStringLiteral("localhost"));
    // The new address and the refusals must be in place before the drop. Otherwise the client
    // could reconnect at the old address and never ask for another.
    m_service->hub().setDispatchUrl(newUrl);
    m_service->hub().refuseNegotiations(-1);
    LogCapture log;
    QCOMPARE(m_service->hub().dropConnections(1), 1);
    QVERIFY(advanceUntil([&] { return m_provider->currentHubUrl() == newUrl; }));
    // Lifted only after the provider has taken the new address, so the old client gets no chance
    // to connect.
    m_service->hub().refuseNegotiations(0);
    QVERIFY(advanceUntil([&] { return m_provider->isConnected(); }));
    QVERIFY(m_provider->client() != oldClient.data());
    QVERIFY(log.contains(QStringLiteral("SignalR url changed, resetting client: from=")));
    QVERIFY(log.contains(QStringLiteral("[SignalR] imDispatch 已刷新，使用新 URL 重连")));
    QVERIFY(pumpUntil([&] { return !oldClient; }));

    QCOMPARE(m_service->hub().pushEvent(1, kEvent, Json::array({7})), 1);
    QVERIFY(pumpUntil([&] { return received == QList<int>{7}; }));
    // The registry entry was bound to the new client, not added a second time.
    QCOMPARE(m_provider->subscriptionCount(), 1);
}

void SignalRProviderTest::sameAddressModuloCaseAndSlashKeepsTheClient() {
    bootstrapConnected();
    QPointer<SignalRClient> client = m_provider->client();
    const QString connectionId = m_provider->connectionId();
    QString variant = m_service->hub().hubUrl();
    // The ending /imhub becomes /IMHUB//, and two spaces go in front below: case, trailing slashes
    // and surrounding blanks must all be ignored in the comparison.
    variant.replace(QStringLiteral("/imhub"), QStringLiteral("/IMHUB//"));
    m_service->hub().setDispatchUrl(QStringLiteral("  ") + variant);
    LogCapture log;
    runTask(m_provider->imDispatch().refreshAfterConnectionFailure(true));
    QVERIFY(!log.contains(QStringLiteral("SignalR url changed")));
    // The same client object with the same connection id shows that the client was neither
    // replaced nor reconnected.
    QCOMPARE(m_provider->client(), client.data());
    QCOMPARE(m_provider->connectionId(), connectionId);
}

void SignalRProviderTest::invokeFailures_data() {
    QTest::addColumn<bool>("tokenOk");
    QTest::addColumn<QString>("method");
    QTest::addColumn<QString>("error");
    QTest::addColumn<int>("hubCalls");
    // The token check comes before the hub call, so an unusable token ends the invocation with
    // nothing sent.
    QTest::newRow("no usable token") << false << "SubscribeEcho" << QStringLiteral("登录已失效，请重新登录")
                                     << 0;
    // The hub refused while the connection is up: passed on without a second attempt.
    QTest::newRow("refused while connected") << true << "SubscribeRefuse" << QStringLiteral("refused") << 1;
}

void SignalRProviderTest::invokeFailures() {
    QFETCH(bool, tokenOk);
    QFETCH(QString, method);
    QFETCH(QString, error);
    QFETCH(int, hubCalls);
    int refusals = 0;
    m_service->hub().addMethod(QStringLiteral("SubscribeRefuse"),
                               [&refusals](const HubCall&) -> std::optional<Json> {
                                   ++refusals;
                                   throw HubMethodError("refused");
                               });
    bootstrapConnected();
    // Set after the bootstrap, so the connection is up and only the invocation meets the bad
    // token.
    m_tokenResult = {tokenOk, false};
    TaskProbe<Json> call(m_provider->invokeHubResult(method, Json::array({1})));
    QVERIFY(call.waitDone());
    QVERIFY(call.failed());
    QVERIFY2(call.errorText().contains(error), qPrintable(call.errorText()));
    // Each row uses one of the two methods, so the sum is the number of calls that reached the
    // hub: 0 for the first row, 1 for the second. A repeated attempt would make it 2.
    QCOMPARE(refusals + m_service->hub().invocationCount(QStringLiteral("SubscribeEcho")), hubCalls);
    // The count must also come down on failure, because a reconnect waits while an invocation is
    // in flight.
    QCOMPARE(m_provider->invocationsInFlight(), 0);
    QVERIFY(m_provider->isConnected());
}

void SignalRProviderTest::invokeRetriesOnceAfterTheConnectionDropped() {
    int calls = 0;
    LocalService* service = m_service;
    m_service->hub().addMethod(QStringLiteral("SubscribeFlaky"),
                               [&calls, service](const HubCall& call) -> std::optional<Json> {
                                   // The first call loses the line before it is answered.
                                   if (++calls == 1) {
                                       // Dropped inside the handler, so the reply of attempt 1 has
                                       // no connection to travel on. The provider waits for the
                                       // line to return and invokes again, which yields attempt 2.
                                       service->hub().dropConnections(call.userId);
                                   }
                                   return Json{{"attempt", calls}};
                               });
    bootstrapConnected();
    TaskProbe<Json> call(m_provider->invokeHubResult(QStringLiteral("SubscribeFlaky"), Json::array()));
    QVERIFY(advanceUntil([&] { return call.isDone(); }));
    QVERIFY2(!call.failed(), qPrintable(call.errorText()));
    QCOMPARE(calls, 2);
    QCOMPARE(QString::fromStdString(call.value().dump()), QStringLiteral("{\"attempt\":2}"));

    // invokeHub drops the reply.
    TaskProbe<void> plain(m_provider->invokeHub(QStringLiteral("SubscribeEcho"), Json::array({"x"})));
    QVERIFY(plain.waitDone());
    QVERIFY(!plain.failed());
    QCOMPARE(m_service->hub().invocationCount(QStringLiteral("SubscribeEcho")), 1);
}

void SignalRProviderTest::ensureConnectedFailsWhenTheHubStaysDown() {
    m_service->hub().refuseNegotiations(-1);
    TaskProbe<void> ensure(m_provider->ensureConnected());
    // Up to 200 steps of 1000 ms, enough manual time for the provider to give up waiting.
    QVERIFY(advanceUntil([&] { return ensure.isDone(); }, 1000));
    QVERIFY(ensure.failed());
    QCOMPARE(ensure.errorText(), QStringLiteral("SignalR 未连接，无法发送消息"));

    // Without any address there is no client to connect.
    runTask(m_provider->disconnectSignalR());
    m_fetchEmpty = true;
    TaskProbe<void> noClient(m_provider->ensureConnected());
    QVERIFY(advanceUntil([&] { return noClient.isDone(); }, 1000));
    QCOMPARE(noClient.errorText(),
             QStringLiteral("SignalR not initialized. Call initializeSignalR() first."));
}

void SignalRProviderTest::tokenRenewedDuringInvocationReconnectsAfterIt() {
    bootstrapConnected();
    const QString before = m_provider->connectionId();
    LogCapture log;

    // The invocation is held in its token check: it is in flight.
    m_tokenGate = Completer<void>();
    TaskProbe<Json> call(m_provider->invokeHubResult(QStringLiteral("SubscribeEcho"), Json::array({5})));
    // No event has been pumped yet: the invocation counts as in flight from the call itself,
    // before its token check ends.
    QCOMPARE(m_provider->invocationsInFlight(), 1);

    // Another request renews the token meanwhile: the reconnect waits.
    m_onTokenRefreshed();
    QVERIFY(m_provider->deferredReconnectPending());
    // A reconnect not held back would have started on the token change itself.
    drainEvents();
    QVERIFY(!log.contains(QStringLiteral("[SignalR] reconnect (")));
    QCOMPARE(m_provider->connectionId(), before);

    m_tokenGate->complete();
    m_tokenGate.reset();
    QVERIFY(call.waitDone());
    QVERIFY2(!call.failed(), qPrintable(call.errorText()));
    // Answered on the old connection, then the reconnect ran.
    QCOMPARE(m_service->hub().invocationCount(QStringLiteral("SubscribeEcho")), 1);
    // The pending mark is gone once the call is done, but the caller does not wait for the
    // reconnect, so its log line is awaited separately.
    QVERIFY(!m_provider->deferredReconnectPending());
    QVERIFY(pumpUntil(
        [&] { return log.contains(QStringLiteral("[SignalR] reconnect (deferred_after_invoke)")); }));
    QVERIFY(advanceUntil([&] {
        return m_provider->isConnected() && !m_provider->connectionId().isEmpty() &&
               m_provider->connectionId() != before;
    }));
}

void SignalRProviderTest::renewedTokenReconnectsOnceAtTheInvocation() {
    bootstrapConnected();
    const QString before = m_provider->connectionId();
    LogCapture log;
    // Two renewals reported at once make one reconnect.
    m_onTokenRefreshed();
    m_onTokenRefreshed();
    QVERIFY(advanceUntil([&] { return m_provider->isConnected() && m_provider->connectionId() != before; }));
    // The filter stops at the opening bracket and so counts reconnects for whatever reason.
    QCOMPARE(log.lines().filter(QStringLiteral("[SignalR] reconnect (")).size(), 1);

    // An invocation that finds the token renewed reconnects first, at once, then invokes.
    const QString second = m_provider->connectionId();
    log.clear();
    // Usable and renewed: the invocation itself now learns of the change, without the callback.
    m_tokenResult = {true, true};
    TaskProbe<Json> call(m_provider->invokeHubResult(QStringLiteral("SubscribeEcho"), Json::array({1})));
    QVERIFY(advanceUntil([&] { return call.isDone(); }));
    QVERIFY2(!call.failed(), qPrintable(call.errorText()));
    QVERIFY(log.contains(QStringLiteral("[SignalR] reconnect (invoke_token_refresh)")));
    // Checked as soon as the call is done: the id has already changed, so the reconnect was not
    // put off until after the answer.
    QVERIFY(m_provider->connectionId() != second);
    QVERIFY(!m_provider->deferredReconnectPending());
}

void SignalRProviderTest::tokenKeepAliveRunsEvery60Seconds() {
    bootstrapConnected();
    // Connecting may have used the token check too, so counting starts here.
    m_ensureCalls = 0;
    ManualClock& clock = m_clock->clock();

    // No stored user: the run ends quietly.
    clock.advance(60'000);
    drainEvents();
    QCOMPARE(m_ensureCalls, 0);

    PlayerinfoModel user;
    user.id = 1;
    user.gender = 1;
    user.status = 1;
    user.regTimer = QDateTime::fromString(QStringLiteral("2025-01-02T03:04:05Z"), Qt::ISODate);
    StorageProvider::savePlayerInfo(user);
    QVERIFY(StorageProvider::getPlayerInfo());
    // 59'999 ms must not trigger the check, and the one further millisecond must.
    clock.advance(59'999);
    drainEvents();
    QCOMPARE(m_ensureCalls, 0);
    clock.advance(1);
    QVERIFY(pumpUntil([&] { return m_ensureCalls == 1; }));

    // A run still waiting for the token makes the next tick skip.
    m_tokenGate = Completer<void>();
    clock.advance(60'000);
    QVERIFY(pumpUntil([&] { return m_ensureCalls == 2; }));
    clock.advance(60'000);
    drainEvents();
    QCOMPARE(m_ensureCalls, 2);

    // A changed token reconnects the hub.
    LogCapture log;
    // Changed while the run is held. fakeEnsure reads the result after the gate, so this very run
    // reports a renewed token.
    m_tokenResult = {true, true};
    m_tokenGate->complete();
    m_tokenGate.reset();
    QVERIFY(pumpUntil([&] { return log.contains(QStringLiteral("[SignalR] reconnect (keepalive)")); }));
    QVERIFY(advanceUntil([&] { return m_provider->isConnected(); }));
    // Back to an unchanged token, so the following ticks check it without reconnecting again.
    m_tokenResult = {true, false};
    const int before = m_ensureCalls;
    // Shows that the held run released its mark and the timer goes on: one more check within three
    // steps of 60'000 ms.
    QVERIFY(advanceUntil([&] { return m_ensureCalls == before + 1; }, 60'000, 3));
}

void SignalRProviderTest::signOutClearsSubscriptionsAndIdsContinue() {
    bootstrapConnected();
    int calls = 0;
    auto a = m_provider->subscribeSignalREvent(kEvent, [&calls](const std::optional<Json>&) { ++calls; });
    auto b = m_provider->subscribeSignalREvent(kEvent, [&calls](const std::optional<Json>&) { ++calls; });
    int signedOut = 0;
    connect(m_provider.get(), &SignalRProvider::signedOut, this, [&signedOut] { ++signedOut; });
    LogCapture log;
    runTask(m_provider->disconnectSignalR());
    QCOMPARE(signedOut, 1);
    QVERIFY(log.contains(QStringLiteral("🔌 SignalR 已彻底断开并重置")));
    QVERIFY(!m_provider->isInitialized());
    QCOMPARE(m_provider->connectionState(), SignalRConnectionState::disconnected);
    QCOMPARE(m_provider->subscriptionCount(), 0);
    QVERIFY_THROWS_EXCEPTION(std::runtime_error,
                             m_provider->subscribeSignalREvent(kEvent, [](const std::optional<Json>&) {}));

    // The next sign-in bootstraps again (the stored bootstrap was forgotten); ids go on counting.
    bootstrapConnected();
    // One lookup for each sign-in. A bootstrap still stored from the first would have completed
    // without a second lookup.
    QCOMPARE(m_fetchCalls, 2);
    // Adds 10 where the old handlers add 1: a survivor of the old session would make the total 11
    // or 12, so exactly 10 shows that both are gone.
    auto c = m_provider->subscribeSignalREvent(kEvent, [&calls](const std::optional<Json>&) { calls += 10; });
    // Numbering does not restart, so a handle kept from before the sign-out cannot share its id
    // with a new subscription.
    QCOMPARE(c->id(), kEvent + QStringLiteral("#3"));
    QCOMPARE(m_service->hub().pushEvent(1, kEvent, Json::array({1})), 1);
    QVERIFY(pumpUntil([&] { return calls == 10; }));
    hubRoundTrip();
    QCOMPARE(calls, 10);
    // A handle of the old session disposes nothing of the new one.
    a->dispose();
    QCOMPARE(m_provider->subscriptionCount(), 1);
}

void SignalRProviderTest::instanceIsProcessWideUntilReset() {
    SignalRProvider& first = SignalRProvider::instance();
    QCOMPARE(&SignalRProvider::instance(), &first);
    QPointer<SignalRProvider> guard(&first);
    SignalRProvider::resetInstance();
    drainEvents();
    // Qt does not carry out deferred deletions during a plain processEvents call, so they are sent
    // explicitly; otherwise the guard could still point to the old instance.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(guard.isNull());
    SignalRProvider& second = SignalRProvider::instance();
    // The new instance is told apart by its state, not its address, as the allocator may hand out
    // the same memory again.
    QVERIFY(!second.isInitialized());
    // Leaves no process-wide provider behind for the tests that follow.
    SignalRProvider::resetInstance();
    drainEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void SignalRProviderTest::alreadyConnectedIsLoggedOnceAConnection() {
    bootstrapConnected();
    const QString line = QStringLiteral("SignalR 已经连接或正在连接，无需重复初始化");
    // Matches by content, so anything the log puts before or after the message does not matter.
    const auto count = [&line](const LogCapture& log) {
        const QStringList lines = log.lines();
        return int(std::count_if(lines.cbegin(), lines.cend(),
                                 [&line](const QString& l) { return l.contains(line); }));
    };
    LogCapture log;
    // Every invocation and every bootstrap of a connected hub asks for the connection again.
    for (int i = 0; i < 5; ++i) {
        hubRoundTrip();
        runTask(m_provider->bootstrap());
    }
    // Five rounds of one invocation and one bootstrap ask for the connection ten times, yet add a
    // single line.
    QCOMPARE(count(log), 1);

    // A new connection may say it once more.
    const QString firstId = m_provider->connectionId();
    QCOMPARE(m_service->hub().dropConnections(1), 1);
    QVERIFY(advanceUntil([&] {
        return m_provider->isConnected() && !m_provider->connectionId().isEmpty() &&
               m_provider->connectionId() != firstId;
    }));
    for (int i = 0; i < 3; ++i) {
        hubRoundTrip();
    }
    // The capture was not cleared: one line from the first connection and one from the second.
    QCOMPARE(count(log), 2);
}

// The class with Q_OBJECT is defined in a .cpp file, so the generated moc code has to be included
// after it, at the end.
PELORA_TEST_GUILESS_MAIN(SignalRProviderTest)
#include "signalr_provider_test.moc"
