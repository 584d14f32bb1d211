// The hub client against the real local service: key exchange, "encSessionId", sealed events and
// invocations, and recovery after the service drops the connection.

#include "configs/app_config.h"
#include "configs/server.h"
#include "main/test_registry.h"
#include "session/http_util.h"
#include "session/storage_provider.h"
#include "signal/im_dispatch_resolver.h"
#include "signal/signalr_client.h"
#include "support/event_pump.h"
#include "support/local_service_fixture.h"
#include "support/run_task.h"
#include "utils/crypto_session_manager.h"

#include <QTest>

#include <memory>

using Json = nlohmann::ordered_json;
using localsvc::HubCall;
using localsvc::LocalService;

// Each test gets a fresh local service with user 1 and a stored token. One test asks for the hub
// address over REST, the other takes a single client through connect, push, invoke, drop and
// reconnect.
class SignalRClientServiceTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void dispatchThroughTheRestClient();
    void connectsReceivesInvokesAndRecovers();

private:
    std::unique_ptr<testkit::LocalServiceFixture> m_world;
    // Borrowed from m_world and valid only between init and cleanup, which clears it before the
    // fixture goes.
    LocalService* m_service = nullptr;
};

namespace {

// Compares JSON as text. Json keeps insertion order, so the keys must come in the same order too.
QString serviceDump(const Json& value) {
    return QString::fromStdString(value.dump());
}

} // namespace

void SignalRClientServiceTest::init() {
    m_world =
        std::make_unique<testkit::LocalServiceFixture>(testkit::usersSeed({{1, QStringLiteral("ann")}}));
    QVERIFY(m_world->start());
    // The client looks for a stored token when it connects, so one for the seeded user has to be
    // there first.
    m_world->storeIssuedToken(1, 60);
    m_service = &m_world->service();
}

void SignalRClientServiceTest::cleanup() {
    m_service = nullptr;
    m_world.reset();
}

void SignalRClientServiceTest::dispatchThroughTheRestClient() {
    // The configuration is replaced before the base URL is reset, so that the fetch below goes to
    // this service's origin.
    AppConfig::setInstance(AppConfig({m_service->origin()}, QString()));
    Server::resetBaseUrl();
    const std::optional<ImDispatchResponse> answer = runTask(ImDispatchResolver::fetchFromApi());
    QVERIFY(answer);
    QCOMPARE(answer->url, m_service->hub().dispatchUrl());
    QVERIFY(!answer->nodeId.isEmpty());

    // A blank address still counts as an answer here: fetchFromApi passes it on, and the resolver
    // is what treats it as empty.
    m_service->hub().setDispatchUrl(QStringLiteral("  "));
    const std::optional<ImDispatchResponse> blank = runTask(ImDispatchResolver::fetchFromApi());
    QVERIFY(blank);
    QVERIFY(blank->url.trimmed().isEmpty());
}

void SignalRClientServiceTest::connectsReceivesInvokesAndRecovers() {
    LocalService& service = *m_service;
    // Echoes the user and the arguments as the service sees them, so the reply shows both whose
    // connection it is and that the sealed arguments were opened.
    service.hub().addMethod(QStringLiteral("SubscribeEcho"), [](const HubCall& call) -> std::optional<Json> {
        return Json{{"userId", call.userId}, {"arguments", call.arguments}};
    });

    // The refresher can refuse, because the token stored in init makes it unnecessary.
    auto client = std::make_unique<SignalRClient>(service.hub().dispatchUrl(),
                                                  []() -> QCoro::Task<bool> { co_return false; });
    QList<Json> received;
    client->on(QStringLiteral("ReceiveGroupMessage"),
               [&received](const std::optional<Json>& argument) { received << argument.value_or(Json()); });

    runTask(client->connect());
    QCOMPARE(client->state(), SignalRConnectionState::connected);
    const QString firstId = client->connectionId().value_or(QString());
    QCOMPARE(service.hub().openConnections(1), QStringList{firstId});
    // Bound by the address's "encSessionId" and by the bind after the start.
    const std::optional<QString> hubSession = CryptoSessionManager::instance().signalRSessionId();
    QVERIFY(hubSession);
    QCOMPARE(service.hub().boundSession(firstId), hubSession);
    QVERIFY(pumpUntil([&] { return service.hub().counters().binds >= 1; }));

    // The returned 1 is the number of connections reached, the one this client holds.
    QCOMPARE(
        service.hub().pushEvent(1, QStringLiteral("ReceiveGroupMessage"), Json::array({Json{{"id", 9}}})), 1);
    QVERIFY(pumpUntil([&] { return received.size() == 1; }));
    QCOMPARE(serviceDump(received[0]), serviceDump(Json{{"id", 9}}));

    const Json reply = runTask(client->invoke(QStringLiteral("SubscribeEcho"), Json::array({"x", 2})));
    QCOMPARE(serviceDump(reply), serviceDump(Json{{"userId", 1}, {"arguments", Json::array({"x", 2})}}));

    // The service drops the line: the library reconnects on its own, 2 s later, to the same address, so the
    // new connection is bound by its "encSessionId" (the bind after it falls within 4 s of the last one).
    QCOMPARE(service.hub().dropConnections(1), 1);
    // Waiting for `reconnecting` first matters: right after the drop the client may still say
    // `connected`, and the next wait would then pass before any reconnect.
    QVERIFY(pumpUntil([&] { return client->state() == SignalRConnectionState::reconnecting; }));
    QVERIFY(pumpUntil([&] { return client->state() == SignalRConnectionState::connected; }));
    QVERIFY(client->connectionId() && *client->connectionId() != firstId);
    // The connection id is new but the crypto session is the old one, so no second key exchange is
    // needed to go on.
    QCOMPARE(service.hub().boundSession(*client->connectionId()), hubSession);
    QCOMPARE(
        service.hub().pushEvent(1, QStringLiteral("ReceiveGroupMessage"), Json::array({Json{{"id", 10}}})),
        1);
    QVERIFY(pumpUntil([&] { return received.size() == 2; }));
    QCOMPARE(serviceDump(received[1]), serviceDump(Json{{"id", 10}}));

    // An ordered end, so that no automatic reconnect is left when the client and the service are
    // torn down.
    runTask(client->disconnect());
    QCOMPARE(client->state(), SignalRConnectionState::disconnected);
}

PELORA_TEST_GUILESS_MAIN(SignalRClientServiceTest)
#include "signalr_client_service_test.moc"
