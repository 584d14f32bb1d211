// The provider with its typed hub methods, hub groups and scenes against the local service, two signed-in
// users: user 1 through the provider, user 2 through a raw hub connection. Messages both ways, subscriptions
// across a dropped connection, and the groups and scene a new connection gets back.

#include "local_service/local_service.h"
#include "main/test_registry.h"
#include "models/token_model.h"
#include "platform/secret_store.h"
#include "session/http_util.h"
#include "session/storage_provider.h"
#include "signal/signalr_group_subscription_manager.h"
#include "signal/signalr_hub_client.h"
#include "signal/signalr_provider.h"
#include "signal/signalr_scene_reporter.h"
#include "support/clock_drive.h"
#include "support/clock_service_timer.h"
#include "support/event_pump.h"
#include "support/hub_test_client.h"
#include "support/local_service_fixture.h"
#include "support/run_task.h"
#include "support/sample_messages.h"
#include "utils/async/manual_clock.h"
#include "utils/crypto_session_manager.h"

#include <QNetworkAccessManager>
#include <QTest>

#include <memory>

using localsvc::HubMethodTable;
using localsvc::LocalService;
using namespace svctest;

class SignalRProviderHubTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void privateMessageReachesPeerAndIsAcknowledged();
    void subscriptionFromBeforeADropStillFires();
    void newConnectionRejoinsGroupsAndReportsScene_data();
    void newConnectionRejoinsGroupsAndReportsScene();
    void signOutForgetsGroupsAndScenes();
    void typedSceneReportIsRepeatedByHeartbeatAndReconnect();

private:
    static QCoro::Task<TokenEnsureResult> fakeEnsure();
    static QCoro::Task<std::optional<ImDispatchResponse>> fakeFetch(LocalService* service);
    void connectPeer();
    void bootstrapConnected();
    // Drops user 1's connection and waits for the provider's next one; gives its id.
    QString dropAndReconnect();
    bool advanceUntil(const std::function<bool()>& condition);
    // Moves the manual clock in one-second steps and lets the pings of both sides through, so the
    // connection lives across the span. Needs the service on the manual clock.
    void advanceConnected(qint64 ms);
    // An invocation answered over the provider's connection: the service has handled every invocation the
    // provider sent before it when this returns.
    void hubRoundTrip();
    // User 2 sends a private message to user 1 over the raw connection; true when the hub accepted it.
    bool peerSendsPrivate(const QString& clientId, const QString& text);
    // The next event of that name on user 2's connection, opened; its single argument.
    std::optional<Json> peerEvent(const QString& name, int timeoutMs = 5000);

    std::unique_ptr<ScopedManualClock> m_clock;
    std::unique_ptr<testkit::LocalServiceFixture> m_world;
    LocalService* m_service = nullptr;
    std::unique_ptr<QNetworkAccessManager> m_nam;
    std::unique_ptr<HubTestClient> m_peer;
    ClientSession m_peerSession;
    std::unique_ptr<SignalRProvider> m_provider;
};

namespace {

Json hubSeed() {
    return Json{
        {"users", {testkit::seedUser(1, QStringLiteral("ann")), testkit::seedUser(2, QStringLiteral("ben"))}},
        {"friends", {{{"userId", 1}, {"friendId", 2}}}},
        {"rooms",
         {{{"id", 100}, {"name", "Hikers"}, {"ownerId", 1}, {"memberIds", {1, 2}}},
          {{"id", 200}, {"name", "Tea"}, {"ownerId", 2}, {"memberIds", {1, 2}}},
          {{"id", 300}, {"name", "Chess"}, {"ownerId", 1}, {"memberIds", {1}}}}}};
}

QSet<qint64> groups(std::initializer_list<qint64> ids) {
    return QSet<qint64>(ids.begin(), ids.end());
}

} // namespace

QCoro::Task<TokenEnsureResult> SignalRProviderHubTest::fakeEnsure() {
    co_return TokenEnsureResult{true, false};
}

QCoro::Task<std::optional<ImDispatchResponse>> SignalRProviderHubTest::fakeFetch(LocalService* service) {
    co_return ImDispatchResponse{service->hub().dispatchUrl(), QStringLiteral("node-1")};
}

void SignalRProviderHubTest::hubRoundTrip() {
    QCoro::Task<Json> echo = m_provider->invokeHubResult(QStringLiteral("SubscribeEcho"), Json::array());
    runTask(std::move(echo));
    drainEvents();
}

void SignalRProviderHubTest::init() {
    m_clock = std::make_unique<ScopedManualClock>();
    m_world = std::make_unique<testkit::LocalServiceFixture>(hubSeed());
    QVERIFY(m_world->start());
    m_service = &m_world->service();
    m_service->hub().addMethod(
        QStringLiteral("SubscribeEcho"),
        [](const localsvc::HubCall&) -> std::optional<Json> { return Json::object(); });
    m_world->storeIssuedToken(1);

    SignalRProvider::Operations operations;
    operations.ensureValidToken = [] { return fakeEnsure(); };
    LocalService* service = m_service;
    operations.fetchDispatch = [service] { return fakeFetch(service); };
    operations.setOnTokenRefreshed = [](std::function<void()>) {};
    m_provider = std::make_unique<SignalRProvider>(std::move(operations));

    m_nam = std::make_unique<QNetworkAccessManager>();
    CHECKED(connectPeer());
}

void SignalRProviderHubTest::cleanup() {
    if (m_provider) {
        runTask(m_provider->disconnectSignalR());
        pumpFor(50);
        m_provider.reset();
    }
    m_peer.reset();
    m_nam.reset();
    pumpFor(20);
    m_service = nullptr;
    m_world.reset();
    m_clock.reset();
}

void SignalRProviderHubTest::connectPeer() {
    const QString token = m_service->state().issueToken(2);
    CHECKED(handshakeOn(*m_nam, m_service->origin(), QStringLiteral("/imapi"), m_peerSession));
    const HttpResult negotiated = httpCall(
        *m_nam, "POST", QUrl(m_service->hub().hubUrl() + QStringLiteral("/negotiate?negotiateVersion=1")),
        {{"Authorization", "Bearer " + token.toUtf8()}});
    QCOMPARE(negotiated.status, 200);
    const Json answer = negotiated.json();
    m_peer = std::make_unique<HubTestClient>();
    QVERIFY(m_peer->open(
        hubSocketUrl(m_service->hub().hubUrl(), str(answer["connectionToken"]), token, m_peerSession.id)));
    QVERIFY(m_peer->handshake());
}

void SignalRProviderHubTest::bootstrapConnected() {
    runTask(m_provider->bootstrap());
    QVERIFY(m_provider->isConnected());
    QVERIFY(!m_provider->connectionId().isEmpty());
}

bool SignalRProviderHubTest::advanceUntil(const std::function<bool()>& condition) {
    return driveClockUntil(m_clock->clock(), condition,
                           {.stepMs = 500, .maxAdvanceMs = 50'000, .pumpMs = 60});
}

void SignalRProviderHubTest::advanceConnected(qint64 ms) {
    QVERIFY(driveClockBy(m_clock->clock(), ms, {.stepMs = 1000, .pumpMs = 2}));
}

QString SignalRProviderHubTest::dropAndReconnect() {
    const QString before = m_provider->connectionId();
    if (m_service->hub().dropConnections(1) != 1) {
        return {};
    }
    const bool reconnected = advanceUntil([&] {
        return m_provider->isConnected() && !m_provider->connectionId().isEmpty() &&
               m_provider->connectionId() != before;
    });
    return reconnected ? m_provider->connectionId() : QString();
}

bool SignalRProviderHubTest::peerSendsPrivate(const QString& clientId, const QString& text) {
    const QString method = QStringLiteral("SubscribeSendPrivateMessage");
    const Json sealed =
        sealHubEnvelope(m_peerSession, Json::array({testkit::hubTextMessage(2, 1, clientId, text)}),
                        QStringLiteral("signalr:") + method);
    const std::string id = m_peer->invoke(method + QStringLiteral("Enc"), Json::array({sealed.dump()}));
    const std::optional<Json> done = m_peer->waitCompletion(id);
    return done && !done->contains("error");
}

std::optional<Json> SignalRProviderHubTest::peerEvent(const QString& name, int timeoutMs) {
    const std::optional<Json> record = m_peer->waitEvent(name, timeoutMs);
    if (!record || (*record)["arguments"].size() != 1) {
        return std::nullopt;
    }
    const std::optional<Json> opened =
        openHubEnvelope(m_peerSession, (*record)["arguments"][0], QStringLiteral("signalr:event:") + name);
    if (!opened || !opened->is_array() || opened->size() != 1) {
        return std::nullopt;
    }
    return (*opened)[0];
}

void SignalRProviderHubTest::privateMessageReachesPeerAndIsAcknowledged() {
    bootstrapConnected();
    QList<Json> acks;
    auto handle = m_provider->subscribeSignalREvent(
        QStringLiteral("MessageDelivered"),
        [&acks](const std::optional<Json>& argument) { acks << argument.value_or(Json()); });

    runTask(m_provider->hub().sendPrivateMessage(
        testkit::hubTextMessage(1, 2, QStringLiteral("c-1"), "你好 Ben")));

    const std::optional<Json> received = peerEvent(QStringLiteral("ReceivePrivateMessage"));
    QVERIFY(received);
    JSON_COMPARE((*received)["clientMessageId"], "c-1");
    JSON_COMPARE((*received)["text"], "你好 Ben");
    JSON_COMPARE((*received)["senderId"], 1);
    JSON_COMPARE((*received)["toId"], 2);
    const qint64 id = (*received)["id"].get<qint64>();
    QVERIFY(id > 0);

    // The sender's acknowledgement pairs the service's id with its client id; the peer gets none.
    QVERIFY(pumpUntil([&] { return acks.size() == 1; }));
    JSON_COMPARE(acks[0], (Json{{"messageId", id},
                                {"isGroup", false},
                                {"senderId", 1},
                                {"toId", 2},
                                {"clientMessageId", "c-1"}}));
    QVERIFY(!m_peer->waitEvent(QStringLiteral("MessageDelivered"), 150));

    // A message naming another sender is refused by the hub and the failure reaches the caller.
    TaskProbe<void> forged(
        m_provider->hub().sendPrivateMessage(testkit::hubTextMessage(2, 1, QStringLiteral("c-2"), "x")));
    QVERIFY(forged.waitDone());
    QVERIFY(forged.failed());
}

void SignalRProviderHubTest::subscriptionFromBeforeADropStillFires() {
    bootstrapConnected();
    QList<Json> received;
    QList<Json> acks;
    auto onMessage = m_provider->subscribeSignalREvent(
        QStringLiteral("ReceivePrivateMessage"),
        [&received](const std::optional<Json>& argument) { received << argument.value_or(Json()); });
    auto onAck = m_provider->subscribeSignalREvent(
        QStringLiteral("MessageDelivered"),
        [&acks](const std::optional<Json>& argument) { acks << argument.value_or(Json()); });

    const QString secondId = dropAndReconnect();
    QVERIFY(!secondId.isEmpty());

    // From the peer to user 1, on the new connection.
    QVERIFY(peerSendsPrivate(QStringLiteral("b-1"), QStringLiteral("still there?")));
    QVERIFY(pumpUntil([&] { return received.size() == 1; }));
    JSON_COMPARE(received[0]["clientMessageId"], "b-1");
    JSON_COMPARE(received[0]["senderId"], 2);
    const std::optional<Json> ownCopy = peerEvent(QStringLiteral("ReceivePrivateMessage"));
    QVERIFY(ownCopy);
    JSON_COMPARE((*ownCopy)["clientMessageId"], "b-1");

    // And back: the acknowledgement reaches the subscription made before the drop.
    runTask(
        m_provider->hub().sendPrivateMessage(testkit::hubTextMessage(1, 2, QStringLiteral("c-3"), "yes")));
    QVERIFY(pumpUntil([&] { return acks.size() == 1; }));
    JSON_COMPARE(acks[0]["clientMessageId"], "c-3");
    const std::optional<Json> atPeer = peerEvent(QStringLiteral("ReceivePrivateMessage"));
    QVERIFY(atPeer);
    JSON_COMPARE((*atPeer)["clientMessageId"], "c-3");
    // User 1's own copy of its message arrives as well, once.
    QVERIFY(pumpUntil([&] { return received.size() == 2; }));
    JSON_COMPARE(received[1]["clientMessageId"], "c-3");
}

void SignalRProviderHubTest::newConnectionRejoinsGroupsAndReportsScene_data() {
    QTest::addColumn<qint64>("activeType");
    QTest::addColumn<qint64>("activeTarget");
    QTest::addColumn<bool>("sceneReportedAgain");
    QTest::newRow("chat list active") << qint64(1) << qint64(1) << true;
    QTest::newRow("no active scene, last one is the chat list") << qint64(0) << qint64(0) << true;
    QTest::newRow("direct chat active") << qint64(2) << qint64(2) << false;
    QTest::newRow("group chat active") << qint64(3) << qint64(100) << false;
}

void SignalRProviderHubTest::newConnectionRejoinsGroupsAndReportsScene() {
    QFETCH(qint64, activeType);
    QFETCH(qint64, activeTarget);
    QFETCH(bool, sceneReportedAgain);
    bootstrapConnected();
    HubMethodTable& table = m_service->hubMethods();
    const QString firstId = m_provider->connectionId();

    // Ids 0 and below are never joined; an opened group chat joins at once. (While a sync runs, the group
    // would wait for its next pass: the chat-list sync ends first.)
    m_provider->setDesiredGroupIds({100, 0, 200, -4});
    QVERIFY(pumpUntil([&] {
        return table.joinedGroups(firstId) == groups({100, 200}) &&
               !m_provider->groupSubscriptions().isSyncing();
    }));
    runTask(m_provider->ensureGroupSubscribed(300));
    QCOMPARE(table.joinedGroups(firstId), groups({100, 200, 300}));
    QCOMPARE(m_provider->groupSubscriptions().desiredGroupIds(), (std::vector<qint64>{100, 200, 300}));

    runTask(m_provider->reportScene(1, 1));
    QVERIFY(table.scene(firstId));
    m_provider->setActiveScene(activeType, activeTarget);

    // The new connection belongs to no group until the recovery joins every desired one again.
    const QString secondId = dropAndReconnect();
    QVERIFY(!secondId.isEmpty());
    QVERIFY(pumpUntil([&] { return table.joinedGroups(secondId) == groups({100, 200, 300}); }));
    runTask(m_provider->waitForConnectedRecovery());
    QVERIFY(!m_provider->sceneReporter().isRecovering());
    hubRoundTrip();
    const std::optional<HubMethodTable::Scene> scene = table.scene(secondId);
    QCOMPARE(scene.has_value(), sceneReportedAgain);
    if (sceneReportedAgain) {
        QCOMPARE(scene->type, qint64(1));
        QCOMPARE(scene->targetId, qint64(1));
    }

    // A group dropped from the chat list is left on the hub.
    m_provider->setDesiredGroupIds({200, 300});
    QVERIFY(pumpUntil([&] { return table.joinedGroups(secondId) == groups({200, 300}); }));
}

void SignalRProviderHubTest::signOutForgetsGroupsAndScenes() {
    bootstrapConnected();
    HubMethodTable& table = m_service->hubMethods();
    m_provider->setDesiredGroupIds({100, 200});
    QVERIFY(pumpUntil([&] { return table.joinedGroups(m_provider->connectionId()) == groups({100, 200}); }));
    runTask(m_provider->reportScene(1, 1));
    m_provider->setActiveScene(1, 1);

    runTask(m_provider->disconnectSignalR());
    QVERIFY(m_provider->groupSubscriptions().desiredGroupIds().empty());
    QVERIFY(m_provider->groupSubscriptions().joinedGroupIds().empty());
    QVERIFY(!m_provider->sceneReporter().lastScene());
    QVERIFY(!m_provider->sceneReporter().activeScene());

    // The next sign-in's connection starts in no group and with no scene of the previous user.
    bootstrapConnected();
    const QString nextId = m_provider->connectionId();
    runTask(m_provider->waitForConnectedRecovery());
    hubRoundTrip();
    QVERIFY(table.joinedGroups(nextId).isEmpty());
    QVERIFY(!table.scene(nextId));
}

void SignalRProviderHubTest::typedSceneReportIsRepeatedByHeartbeatAndReconnect() {
    m_service->setTimerFactory(ClockServiceTimer::factory());
    bootstrapConnected();
    HubMethodTable& table = m_service->hubMethods();
    const QString method = QStringLiteral("SubscribeReportScene");
    const QString firstId = m_provider->connectionId();

    // The chat list reports through the typed methods; the scene is the provider's from then on.
    runTask(m_provider->hub().reportScene(3, 100));
    const std::optional<SignalRSceneReporter::Scene> last = m_provider->sceneReporter().lastScene();
    QVERIFY(last);
    QCOMPARE(last->type, qint64(3));
    QCOMPARE(last->target, qint64(100));
    QCOMPARE(m_service->hub().invocationCount(method), 1);

    // No report for 180 s: the heartbeat repeats it on the same connection.
    advanceConnected(SignalRSceneReporter::heartbeatIntervalMs);
    QCOMPARE(m_provider->connectionId(), firstId);
    QVERIFY(pumpUntil([&] { return m_service->hub().invocationCount(method) == 2; }));

    // A new connection hears it again from the recovery.
    const QString secondId = dropAndReconnect();
    QVERIFY(!secondId.isEmpty());
    runTask(m_provider->waitForConnectedRecovery());
    hubRoundTrip();
    const std::optional<HubMethodTable::Scene> scene = table.scene(secondId);
    QVERIFY(scene);
    QCOMPARE(scene->type, qint64(3));
    QCOMPARE(scene->targetId, qint64(100));
}

PELORA_TEST_GUILESS_MAIN(SignalRProviderHubTest)
#include "signalr_provider_hub_test.moc"
