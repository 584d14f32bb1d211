// The local service's hub, seen through real sockets as a client sees it: dispatch, negotiation, the
// WebSocket upgrade, the JSON hub protocol, sealed invocations and events, and the test knobs.

#include "local_service/local_service.h"
#include "main/test_registry.h"
#include "platform/signalr/hub_connection.h"
#include "support/clock_service_timer.h"
#include "support/event_pump.h"
#include "support/hub_test_client.h"
#include "support/local_service_fixture.h"
#include "support/run_task.h"
#include "support/service_test_client.h"
#include "utils/async/manual_clock.h"

#include <QNetworkAccessManager>
#include <QTest>
#include <QUrlQuery>

#include <memory>
#include <optional>

using localsvc::Channel;
using localsvc::HubCall;
using localsvc::HubMethodError;
using localsvc::LocalService;
using localsvc::StateStore;

using namespace svctest;

// Exercises the local service's hub end to end: a fresh service listens before each test, clients
// reach it over HTTP and WebSocket, and the tests compare what the clients receive with the hub's
// own counters and connection lists. Most connections go through connectHub(), which makes a
// crypto session, negotiates, opens the socket and shakes hands, in that order, as each step
// supplies what the next one needs. Tests that spoil or skip one of those steps write them out by
// hand. The service, the network manager and the two users' tokens are shared through members, and
// limits such as timeouts are set before the connections they apply to.
class TestLocalServiceHub : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    void dispatchHandsOutTheHubAddress();
    void negotiateNeedsABearerToken();
    void connectsAndShakesHands();
    void upgradeRefusals_data();
    void upgradeRefusals();
    void handshakeRefusesOtherProtocols();
    void sealedInvocationGetsItsCompletion();
    void invocationFailures_data();
    void invocationFailures();
    void unknownSessionAsksForABind();
    void bindTiesTheConnectionToItsSession();
    void bindRefusals_data();
    void bindRefusals();
    void pushedEventArrivesSealedForItsName();
    void eventWithoutKnownSessionSendsSessionExpired();
    void plainWhenHubEncryptionIsOff();
    void pingsArrive();
    void silentClientIsTimedOut();
    void dropConnectionsPerUserOrAll();
    void refusedStartsThenSuccess();
    void handshakeDelay();
    void servesTheClientHubLayer();

private:
    // One connected client with what the tests need to talk to it and to find it on the service's
    // side. The session seals and opens envelopes; connectionId is the key for openConnections()
    // and boundSession(). The unique_ptr makes it move-only, so connectHub() fills a caller's Link
    // in place.
    struct Link {
        std::unique_ptr<HubTestClient> client;
        ClientSession session;
        QString connectionId;
    };
    // Hub handshake under a fresh hub session, negotiation, WebSocket and protocol handshake for `token`.
    void connectHub(const QString& token, Link& out);

    // Only for tests that drive the hub's time limits; outlives the service.
    std::unique_ptr<ScopedManualClock> m_clock;
    // Replaced for each test, so counters, added methods, refusals and delays set by one test do
    // not reach the next.
    std::unique_ptr<LocalService> m_svc;
    std::unique_ptr<QNetworkAccessManager> m_nam;
    // Bearer tokens for user 1 (ann) and user 2 (ben), issued anew by each service's own state.
    QString m_annToken;
    QString m_benToken;
};

namespace {

// The ids matter as much as the names: the tests push to, drop and list connections by user id,
// with 1 for ann and 2 for ben.
Json hubSeed() {
    return Json{{"users",
                 {testkit::seedUser(1, QStringLiteral("ann")), testkit::seedUser(2, QStringLiteral("ben"))}}};
}

// The token is taken by value so that the coroutine frame owns its copy. With a reference, a
// caller's string could be gone by the time the task runs.
QCoro::Task<QString> tokenTask(QString token) {
    co_return token;
}

Headers bearer(const QString& token) {
    return {{"Authorization", "Bearer " + token.toUtf8()}};
}

} // namespace

// Qt Test calls this before each test function and also before each data row, so every row starts
// with an empty hub.
void TestLocalServiceHub::init() {
    m_svc = std::make_unique<LocalService>(StateStore::fromJson(hubSeed()));
    QVERIFY(m_svc->listen());
    m_nam = std::make_unique<QNetworkAccessManager>();
    m_annToken = m_svc->state().issueToken(1);
    m_benToken = m_svc->state().issueToken(2);
    // The echo returns what the hub handed to the handler, not what the client sent. This lets a
    // test see the acting user, the method name after dispatch and the arguments after decryption
    // in a single result.
    m_svc->hub().addMethod(QStringLiteral("SubscribeEcho"), [](const HubCall& call) -> std::optional<Json> {
        return Json{
            {"userId", call.userId}, {"method", call.method.toStdString()}, {"arguments", call.arguments}};
    });
}

// The order matters: the network manager goes before the service it talks to, and the clock goes
// last because the service's timers may run on it. Tests that never made a clock leave a null
// pointer here, for which reset() does nothing.
void TestLocalServiceHub::cleanup() {
    m_nam.reset();
    m_svc.reset();
    m_clock.reset();
}

// Brings a client to the point where it can invoke methods. A failed check only returns from this
// function, leaving `out` partly filled, so callers wrap the call in CHECKED before they use the
// link.
void TestLocalServiceHub::connectHub(const QString& token, Link& out) {
    CHECKED(handshakeOn(*m_nam, m_svc->origin(), QStringLiteral("/imapi"), out.session));
    QCOMPARE(out.session.id.size(), 32);
    const HttpResult negotiated = httpCall(
        *m_nam, "POST", QUrl(m_svc->hub().hubUrl() + QStringLiteral("/negotiate?negotiateVersion=1")),
        bearer(token));
    QCOMPARE(negotiated.status, 200);
    const Json answer = negotiated.json();
    // Negotiation gives two values with different uses: the id names the connection in the hub's
    // lookups, while the token goes into the socket address to claim the negotiated connection.
    out.connectionId = str(answer["connectionId"]);
    out.client = std::make_unique<HubTestClient>();
    // Naming the crypto session in the address binds the connection to it, so sealed invocations
    // work without a separate bind call.
    QVERIFY(out.client->open(
        hubSocketUrl(m_svc->hub().hubUrl(), str(answer["connectionToken"]), token, out.session.id)));
    const std::optional<Json> shaken = out.client->handshake();
    QVERIFY(shaken);
    // An empty object is the protocol's sign of success; a refused handshake carries an "error"
    // member instead.
    JSON_COMPARE(*shaken, Json::object());
}

void TestLocalServiceHub::dispatchHandsOutTheHubAddress() {
    ClientSession rest;
    // REST calls use a session from /chatapi, separate from the /imapi one that hub connections
    // use.
    CHECKED(handshakeOn(*m_nam, m_svc->origin(), QStringLiteral("/chatapi"), rest));
    const HttpResult reply =
        sealedHttpCall(*m_nam, m_svc->origin(), rest, "GET", QStringLiteral("/home/imDispatch"), std::nullopt,
                       bearer(m_annToken));
    QCOMPARE(reply.status, 200);
    // The answer is sealed too, so the HTTP status is checked outside the envelope and the
    // service's own code inside it.
    const std::optional<Json> body = openEnvelope(rest.key, reply.json());
    QVERIFY(body);
    JSON_COMPARE((*body)["code"], 200);
    QCOMPARE(str((*body)["result"]["url"]), m_svc->origin() + QStringLiteral("/imhub"));
    QVERIFY((*body)["result"]["nodeId"].is_string());

    // A valid crypto session alone does not identify a user: without the bearer token the same
    // sealed request gets 401.
    const HttpResult anonymous = sealedHttpCall(*m_nam, m_svc->origin(), rest, "GET",
                                                QStringLiteral("/home/imDispatch"), std::nullopt);
    QCOMPARE(anonymous.status, 401);

    // An overridden address is handed out exactly as set. Two spaces come back as two spaces,
    // neither trimmed nor replaced by the default, so a test can feed a client a blank address.
    m_svc->hub().setDispatchUrl(QStringLiteral("  "));
    const HttpResult blank =
        sealedHttpCall(*m_nam, m_svc->origin(), rest, "GET", QStringLiteral("/home/imDispatch"), std::nullopt,
                       bearer(m_annToken));
    QCOMPARE(str((*openEnvelope(rest.key, blank.json()))["result"]["url"]), QStringLiteral("  "));
}

void TestLocalServiceHub::negotiateNeedsABearerToken() {
    const QUrl url(m_svc->hub().hubUrl() + QStringLiteral("/negotiate?negotiateVersion=1"));
    // A missing token and an unknown one get the same 401. The GET below carries a good token, so
    // its 405 can only come from the verb.
    QCOMPARE(httpCall(*m_nam, "POST", url).status, 401);
    QCOMPARE(httpCall(*m_nam, "POST", url, bearer(QStringLiteral("not-a-token"))).status, 401);
    QCOMPARE(httpCall(*m_nam, "GET", url, bearer(m_annToken)).status, 405);

    const HttpResult ok = httpCall(*m_nam, "POST", url, bearer(m_annToken));
    QCOMPARE(ok.status, 200);
    const Json answer = ok.json();
    JSON_COMPARE(answer["negotiateVersion"], 1);
    QVERIFY(!str(answer["connectionId"]).isEmpty());
    QVERIFY(!str(answer["connectionToken"]).isEmpty());
    // The two must differ, since knowing a connection's id must not be enough to open its socket.
    QVERIFY(answer["connectionId"] != answer["connectionToken"]);
    JSON_COMPARE(answer["availableTransports"][0]["transport"], "WebSockets");
    // Four requests were made but only the last succeeded, so refused negotiations are not
    // counted.
    QCOMPARE(m_svc->hub().counters().negotiations, 1);
}

void TestLocalServiceHub::connectsAndShakesHands() {
    Link link;
    CHECKED(connectHub(m_annToken, link));
    // The hub is polled because the client's view and the service's list need not change in the
    // same turn of the event loop.
    QTRY_COMPARE(m_svc->hub().openConnections(1), QStringList{link.connectionId});
    QVERIFY(m_svc->hub().openConnections(2).isEmpty());
    QCOMPARE(m_svc->hub().counters().connections, 1);
    // The session named in the address binds the connection from the start.
    QCOMPARE(m_svc->hub().boundSession(link.connectionId), std::optional<QString>(link.session.id));
    // The counter covers explicit bind calls only; the binding made through the address leaves it
    // at 0.
    QCOMPARE(m_svc->hub().counters().binds, 0);

    // A client's close message ends the connection.
    link.client->sendRecord(Json{{"type", 7}});
    QVERIFY(link.client->waitClosed());
    QTRY_VERIFY(m_svc->hub().openConnections().isEmpty());
}

void TestLocalServiceHub::upgradeRefusals_data() {
    QTest::addColumn<QString>("fault");
    QTest::newRow("unknown id") << QStringLiteral("id");
    QTest::newRow("no token") << QStringLiteral("no-token");
    QTest::newRow("another user's token") << QStringLiteral("other-user");
    QTest::newRow("id used twice") << QStringLiteral("reuse");
    QTest::newRow("not the hub path") << QStringLiteral("path");
}

// Each row starts from a good negotiation and then spoils one part of the address, so the refusal
// has a single possible cause. For example, "other-user" keeps ann's connection token but presents
// ben's bearer token.
void TestLocalServiceHub::upgradeRefusals() {
    QFETCH(QString, fault);
    const HttpResult negotiated = httpCall(
        *m_nam, "POST", QUrl(m_svc->hub().hubUrl() + QStringLiteral("/negotiate?negotiateVersion=1")),
        bearer(m_annToken));
    QCOMPARE(negotiated.status, 200);
    QString token = str(negotiated.json()["connectionToken"]);
    QString hubUrl = m_svc->hub().hubUrl();
    QString accessToken = m_annToken;
    std::unique_ptr<HubTestClient> first; // the connection that used the id first
    if (fault == QLatin1String("id")) {
        token = QStringLiteral("nope");
    } else if (fault == QLatin1String("no-token")) {
        accessToken.clear();
    } else if (fault == QLatin1String("other-user")) {
        accessToken = m_benToken;
    } else if (fault == QLatin1String("path")) {
        hubUrl = m_svc->origin() + QStringLiteral("/otherhub");
    } else if (fault == QLatin1String("reuse")) {
        first = std::make_unique<HubTestClient>();
        QVERIFY(first->open(hubSocketUrl(hubUrl, token, accessToken)));
        // The first client completes its handshake and stays open, so the second attempt meets an
        // id that is in use by a live connection.
        QVERIFY(first->handshake());
    }
    HubTestClient client;
    QVERIFY(!client.open(hubSocketUrl(hubUrl, token, accessToken), 3000));
    // A refused upgrade must not disturb what is already there: the reuse row still expects the
    // first client's connection, while the other rows expect none.
    const qsizetype expected = fault == QLatin1String("reuse") ? 1 : 0;
    QVERIFY(pumpUntil([&] { return m_svc->hub().openConnections().size() == expected; }));
}

void TestLocalServiceHub::handshakeRefusesOtherProtocols() {
    const HttpResult negotiated = httpCall(
        *m_nam, "POST", QUrl(m_svc->hub().hubUrl() + QStringLiteral("/negotiate?negotiateVersion=1")),
        bearer(m_annToken));
    HubTestClient client;
    QVERIFY(client.open(
        hubSocketUrl(m_svc->hub().hubUrl(), str(negotiated.json()["connectionToken"]), m_annToken)));
    // The socket itself opens, as the protocol is named only in the first record. The refusal
    // therefore comes as an answer with an error, followed by the close.
    const std::optional<Json> answer = client.handshake(Json{{"protocol", "messagepack"}, {"version", 1}});
    QVERIFY(answer);
    QVERIFY((*answer)["error"].is_string());
    QVERIFY(client.waitClosed());
    // The counter takes in connections that finished the handshake, not sockets that merely
    // opened.
    QCOMPARE(m_svc->hub().counters().connections, 0);
}

void TestLocalServiceHub::sealedInvocationGetsItsCompletion() {
    Link link;
    CHECKED(connectHub(m_benToken, link));
    const Json arguments = Json::array({Json{{"toId", 1}, {"text", "hi"}}, 7});
    // A sealed call uses the method's name in two forms: the target carries the suffix, as in
    // "SubscribeEchoEnc", while the additional data holds the plain name after a prefix, as in
    // "signalr:SubscribeEcho". Handlers and counters know the plain name.
    const Json sealed = sealHubEnvelope(link.session, arguments, QStringLiteral("signalr:SubscribeEcho"));
    const std::string id =
        link.client->invoke(QStringLiteral("SubscribeEchoEnc"), Json::array({sealed.dump()}));
    const std::optional<Json> completion = link.client->waitCompletion(id);
    QVERIFY(completion);
    QVERIFY2(!completion->contains("error"), completion->dump().c_str());
    // The acting user comes from the token that started the connection.
    JSON_COMPARE((*completion)["result"],
                 (Json{{"userId", 2}, {"method", "SubscribeEcho"}, {"arguments", arguments}}));
    QCOMPARE(m_svc->hub().invocationCount(QStringLiteral("SubscribeEcho")), 1);
    QCOMPARE(m_svc->hub().counters().invocations, 1);

    // A method without a result completes without one; one sent without an id gets no completion.
    m_svc->hub().addMethod(QStringLiteral("SubscribeQuiet"), [](const HubCall&) { return std::nullopt; });
    const Json quiet = sealHubEnvelope(link.session, Json::array(), QStringLiteral("signalr:SubscribeQuiet"));
    // This record has no invocationId, so the handler runs but nothing is answered. The call after
    // it does have one, and it passes the envelope as a JSON object rather than a string, so both
    // forms are covered.
    link.client->sendRecord(
        Json{{"type", 1}, {"target", "SubscribeQuietEnc"}, {"arguments", {quiet.dump()}}});
    const std::string quietId =
        link.client->invoke(QStringLiteral("SubscribeQuietEnc"), Json::array({quiet}));
    const std::optional<Json> quietCompletion = link.client->waitCompletion(quietId);
    QVERIFY(quietCompletion);
    JSON_COMPARE(*quietCompletion, (Json{{"type", 3}, {"invocationId", quietId}}));
    // Both calls count, the unanswered one included. The 200 ms wait that follows would catch a
    // late completion for the first.
    QCOMPARE(m_svc->hub().invocationCount(QStringLiteral("SubscribeQuiet")), 2);
    QVERIFY(!link.client->waitRecord([](const Json& r) { return r.value("type", 0) == 3; }, 200));
}

void TestLocalServiceHub::invocationFailures_data() {
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("aad");
    QTest::addColumn<bool>("sealed");
    QTest::addColumn<QString>("error");
    QTest::newRow("handler throws") << "SubscribeRefuse"
                                    << "signalr:SubscribeRefuse" << true << "Not a member of this group";
    QTest::newRow("unknown method") << "SubscribeNothing"
                                    << "signalr:SubscribeNothing" << true
                                    << "Unknown hub method: SubscribeNothing";
    // The envelope is sealed with the right key and is intact; only its additional data names
    // another method. This keeps an envelope made for one method from being replayed to another.
    QTest::newRow("sealed for another method") << "SubscribeEcho"
                                               << "signalr:SubscribeRefuse" << true << "AAD mismatch";
    QTest::newRow("plain invocation") << "SubscribeEcho"
                                      << "" << false << "Encrypted invocation required";
}

void TestLocalServiceHub::invocationFailures() {
    QFETCH(QString, target);
    QFETCH(QString, aad);
    QFETCH(bool, sealed);
    QFETCH(QString, error);
    // Added for every row, though only the first one reaches it. The exception's text becomes the
    // completion's error word for word.
    m_svc->hub().addMethod(QStringLiteral("SubscribeRefuse"), [](const HubCall&) -> std::optional<Json> {
        throw HubMethodError("Not a member of this group");
    });
    Link link;
    CHECKED(connectHub(m_annToken, link));
    const Json arguments = Json::array({1, 2});
    // The unsealed row drops the "Enc" suffix as well, because the plain name is how a client
    // without encryption would call the method.
    const std::string id =
        sealed ? link.client->invoke(target + QStringLiteral("Enc"),
                                     Json::array({sealHubEnvelope(link.session, arguments, aad).dump()}))
               : link.client->invoke(target, arguments);
    const std::optional<Json> completion = link.client->waitCompletion(id);
    QVERIFY(completion);
    QCOMPARE(str((*completion)["error"]), error);
    QVERIFY(!completion->contains("result"));
    // The connection stays usable.
    const std::string echo = link.client->invoke(
        QStringLiteral("SubscribeEchoEnc"),
        Json::array(
            {sealHubEnvelope(link.session, Json::array(), QStringLiteral("signalr:SubscribeEcho")).dump()}));
    QVERIFY(link.client->waitCompletion(echo)->contains("result"));
}

void TestLocalServiceHub::unknownSessionAsksForABind() {
    Link link;
    CHECKED(connectHub(m_annToken, link));
    // Only the service forgets the session. The client still holds the key and seals a well-formed
    // envelope, which the service can no longer open.
    m_svc->sessions().forget(link.session.id);
    const std::string id = link.client->invoke(
        QStringLiteral("SubscribeEchoEnc"),
        Json::array(
            {sealHubEnvelope(link.session, Json::array(), QStringLiteral("signalr:SubscribeEcho")).dump()}));
    // The event has empty, unsealed arguments, as there is no shared key left to seal with. It
    // comes in addition to the failed completion, so the caller is not left waiting for its
    // invocation.
    const std::optional<Json> expired = link.client->waitEvent(QStringLiteral("CryptoSessionExpired"));
    QVERIFY(expired);
    JSON_COMPARE((*expired)["arguments"], Json::array());
    const std::optional<Json> completion = link.client->waitCompletion(id);
    QVERIFY(completion && completion->contains("error"));

    // A connection that starts with a session the service does not know hears the same at once.
    Link stale;
    // This connection serves only to obtain a real session id, which is then forgotten and named
    // in a new socket's address. The new handshake still succeeds, and the event follows without
    // any invocation.
    CHECKED(connectHub(m_annToken, stale));
    m_svc->sessions().forget(stale.session.id);
    Link restarted;
    restarted.session = stale.session;
    const HttpResult negotiated = httpCall(
        *m_nam, "POST", QUrl(m_svc->hub().hubUrl() + QStringLiteral("/negotiate?negotiateVersion=1")),
        bearer(m_annToken));
    restarted.client = std::make_unique<HubTestClient>();
    QVERIFY(restarted.client->open(hubSocketUrl(
        m_svc->hub().hubUrl(), str(negotiated.json()["connectionToken"]), m_annToken, stale.session.id)));
    QVERIFY(restarted.client->handshake());
    QVERIFY(restarted.client->waitEvent(QStringLiteral("CryptoSessionExpired")));
}

void TestLocalServiceHub::bindTiesTheConnectionToItsSession() {
    Link link;
    CHECKED(connectHub(m_annToken, link));
    ClientSession renewed;
    CHECKED(handshakeOn(*m_nam, m_svc->origin(), QStringLiteral("/imapi"), renewed));
    // The envelope is sealed under the new session, not the one in use, which proves the client
    // holds the new key. Its additional data is the fixed "signalr:bind" rather than the method's
    // name.
    const std::string id = link.client->invoke(
        QStringLiteral("SubscribeBindCryptoSessionEnc"),
        Json::array({sealHubEnvelope(renewed, Json::object(), QStringLiteral("signalr:bind")).dump()}));
    const std::optional<Json> completion = link.client->waitCompletion(id);
    QVERIFY(completion);
    QVERIFY2(!completion->contains("error"), completion->dump().c_str());
    QCOMPARE(m_svc->hub().boundSession(link.connectionId), std::optional<QString>(renewed.id));
    QCOMPARE(m_svc->hub().counters().binds, 1);
    // A bind has its own counter and is left out of the invocations.
    QCOMPARE(m_svc->hub().counters().invocations, 0);

    // Events now travel under the bound session.
    QCOMPARE(m_svc->hub().pushEvent(1, QStringLiteral("FriendRequest"), Json::array({Json{{"fromId", 2}}})),
             1);
    const std::optional<Json> event = link.client->waitEvent(QStringLiteral("FriendRequest"));
    QVERIFY(event);
    QVERIFY(
        openHubEnvelope(renewed, (*event)["arguments"][0], QStringLiteral("signalr:event:FriendRequest")));
    // The old key must fail, or the check above would not show that the binding moved.
    QVERIFY(!openHubEnvelope(link.session, (*event)["arguments"][0],
                             QStringLiteral("signalr:event:FriendRequest")));
}

void TestLocalServiceHub::bindRefusals_data() {
    QTest::addColumn<QString>("fault");
    QTest::newRow("method's additional data") << QStringLiteral("aad");
    QTest::newRow("unknown session") << QStringLiteral("session");
    QTest::newRow("tampered") << QStringLiteral("tamper");
    QTest::newRow("no argument") << QStringLiteral("none");
}

void TestLocalServiceHub::bindRefusals() {
    QFETCH(QString, fault);
    Link link;
    CHECKED(connectHub(m_annToken, link));
    ClientSession renewed;
    CHECKED(handshakeOn(*m_nam, m_svc->origin(), QStringLiteral("/imapi"), renewed));
    // In the "aad" row the additional data follows the pattern of ordinary methods, which is just
    // what a bind does not accept.
    Json envelope =
        sealHubEnvelope(renewed, Json::object(),
                        fault == QLatin1String("aad") ? QStringLiteral("signalr:SubscribeBindCryptoSession")
                                                      : QStringLiteral("signalr:bind"));
    if (fault == QLatin1String("session")) {
        m_svc->sessions().forget(renewed.id);
    } else if (fault == QLatin1String("tamper")) {
        QByteArray tag = unb64(envelope["tag"]);
        // Flipping the lowest bit changes the tag whatever its value was, for example 0x40 to
        // 0x41, so authentication is bound to fail.
        tag[0] = char(tag[0] ^ 1);
        envelope["tag"] = b64(tag);
    }
    const Json arguments = fault == QLatin1String("none") ? Json::array() : Json::array({envelope.dump()});
    const std::string id = link.client->invoke(QStringLiteral("SubscribeBindCryptoSessionEnc"), arguments);
    const std::optional<Json> completion = link.client->waitCompletion(id);
    QVERIFY(completion);
    QVERIFY(completion->contains("error"));
    // A failed bind leaves the earlier binding in force, so the connection can go on under its
    // first session.
    QCOMPARE(m_svc->hub().boundSession(link.connectionId), std::optional<QString>(link.session.id));
    QCOMPARE(m_svc->hub().counters().binds, 0);
}

void TestLocalServiceHub::pushedEventArrivesSealedForItsName() {
    Link ann;
    CHECKED(connectHub(m_annToken, ann));
    Link annSecond;
    CHECKED(connectHub(m_annToken, annSecond));
    Link ben;
    CHECKED(connectHub(m_benToken, ben));

    const Json message{{"id", 42}, {"fromId", 2}, {"text", "你好"}};
    // The return value counts the connections the event was sent to: both of ann's, and not ben's.
    // The non-ASCII text also checks that UTF-8 survives sealing.
    QCOMPARE(m_svc->hub().pushEvent(1, QStringLiteral("ReceivePrivateMessage"), Json::array({message})), 2);
    for (Link* link : {&ann, &annSecond}) {
        const std::optional<Json> event = link->client->waitEvent(QStringLiteral("ReceivePrivateMessage"));
        QVERIFY(event);
        // Without an invocationId the client owes no answer to the event.
        QVERIFY(!event->contains("invocationId"));
        QCOMPARE(int((*event)["arguments"].size()), 1);
        // On the wire the event has one argument, a string with the envelope inside. The real
        // argument array is what was sealed, so opening it gives back the whole array. Each copy
        // names its own connection's session.
        const Json envelope = Json::parse((*event)["arguments"][0].get<std::string>());
        QCOMPARE(str(envelope["sessionId"]), link->session.id);
        QCOMPARE(QString::fromUtf8(unb64(envelope["aad"])),
                 QStringLiteral("signalr:event:ReceivePrivateMessage"));
        const std::optional<Json> opened =
            openHubEnvelope(link->session, envelope, QStringLiteral("signalr:event:ReceivePrivateMessage"));
        QVERIFY(opened);
        JSON_COMPARE(*opened, Json::array({message}));
    }
    QVERIFY(!ben.client->waitEvent(QStringLiteral("ReceivePrivateMessage"), 200));
    QCOMPARE(m_svc->hub().counters().eventsSent, 2);
}

void TestLocalServiceHub::eventWithoutKnownSessionSendsSessionExpired() {
    Link link;
    CHECKED(connectHub(m_annToken, link));
    m_svc->sessions().forget(link.session.id);
    // The event counts as sent to nobody and is not passed on in the clear; the client only learns
    // that it needs a new session.
    QCOMPARE(m_svc->hub().pushEvent(1, QStringLiteral("FriendDeleted"), Json::array({2})), 0);
    QVERIFY(link.client->waitEvent(QStringLiteral("CryptoSessionExpired")));
    QVERIFY(!link.client->waitEvent(QStringLiteral("FriendDeleted"), 200));
}

void TestLocalServiceHub::plainWhenHubEncryptionIsOff() {
    // With encryption off no session goes into the address, and the unsuffixed call that otherwise
    // fails with "Encrypted invocation required" succeeds. Events then carry their arguments
    // directly, without an envelope.
    m_svc->setEncryptionEnabled(Channel::Hub, false);
    const HttpResult negotiated = httpCall(
        *m_nam, "POST", QUrl(m_svc->hub().hubUrl() + QStringLiteral("/negotiate?negotiateVersion=1")),
        bearer(m_annToken));
    HubTestClient client;
    QVERIFY(client.open(
        hubSocketUrl(m_svc->hub().hubUrl(), str(negotiated.json()["connectionToken"]), m_annToken)));
    QVERIFY(client.handshake());
    const std::string id = client.invoke(QStringLiteral("SubscribeEcho"), Json::array({5}));
    const std::optional<Json> completion = client.waitCompletion(id);
    QVERIFY(completion);
    JSON_COMPARE((*completion)["result"]["arguments"], Json::array({5}));
    QCOMPARE(m_svc->hub().pushEvent(1, QStringLiteral("Connected"), Json::array({"hello"})), 1);
    const std::optional<Json> event = client.waitEvent(QStringLiteral("Connected"));
    QVERIFY(event);
    JSON_COMPARE((*event)["arguments"], Json::array({"hello"}));
}

void TestLocalServiceHub::pingsArrive() {
    m_svc->hub().setPingInterval(100);
    Link link;
    CHECKED(connectHub(m_annToken, link));
    // Three pings in a row show a repeating timer rather than a single one at the start.
    for (int i = 0; i < 3; ++i) {
        const std::optional<Json> ping =
            link.client->waitRecord([](const Json& r) { return r.value("type", 0) == 6; }, 2000);
        QVERIFY(ping);
        JSON_COMPARE(*ping, (Json{{"type", 6}}));
    }
}

// On the manual clock: the talking client's record every 100 ms keeps it open, the silent one is closed once
// 400 ms pass without one.
void TestLocalServiceHub::silentClientIsTimedOut() {
    m_clock = std::make_unique<ScopedManualClock>();
    // The factory is replaced before any client connects, so that the connections' timers run on
    // the manual clock.
    m_svc->setTimerFactory(ClockServiceTimer::factory());
    m_svc->hub().setClientTimeout(400);
    Link talking;
    CHECKED(connectHub(m_annToken, talking));
    Link silent;
    CHECKED(connectHub(m_benToken, silent));
    for (int i = 0; i < 10; ++i) {
        // A completion shows the service read the record before the clock moves on.
        const std::string id = talking.client->invoke(QStringLiteral("SubscribeEcho"), Json::array());
        QVERIFY(talking.client->waitCompletion(id));
        // By now the clock has moved three times, so 300 of the 400 ms have passed and the silent
        // client must still be open. The full loop reaches 1000 ms, well past the limit.
        if (i == 3) {
            QVERIFY(!silent.client->isClosed());
        }
        m_clock->clock().advance(100);
    }
    const std::optional<Json> close =
        silent.client->waitRecord([](const Json& r) { return r.value("type", 0) == 7; });
    QVERIFY(close);
    QVERIFY((*close)["error"].is_string());
    QVERIFY(silent.client->waitClosed());
    QVERIFY(!talking.client->isClosed());
    QCOMPARE(m_svc->hub().openConnections(), QStringList{talking.connectionId});
}

void TestLocalServiceHub::dropConnectionsPerUserOrAll() {
    Link ann;
    CHECKED(connectHub(m_annToken, ann));
    Link ben;
    CHECKED(connectHub(m_benToken, ben));
    QCOMPARE(m_svc->hub().dropConnections(1), 1);
    QVERIFY(ann.client->waitClosed());
    // Dropped, not closed: no close message reaches the client.
    QVERIFY(!ann.client->waitRecord([](const Json& r) { return r.value("type", 0) == 7; }, 0));
    QVERIFY(!ben.client->isClosed());
    QCOMPARE(m_svc->hub().openConnections(), QStringList{ben.connectionId});

    Link annAgain;
    CHECKED(connectHub(m_annToken, annAgain));
    // The two are ann's new connection and ben's, which the first drop left alone. The hub's list
    // is empty right after the clients see the close, without polling.
    QCOMPARE(m_svc->hub().dropConnections(), 2);
    QVERIFY(annAgain.client->waitClosed());
    QVERIFY(ben.client->waitClosed());
    QVERIFY(m_svc->hub().openConnections().isEmpty());

    // Closing, unlike dropping, tells the client why.
    Link closing;
    CHECKED(connectHub(m_benToken, closing));
    QCOMPARE(m_svc->hub().closeConnections(2, QStringLiteral("Server is restarting"), true), 1);
    const std::optional<Json> close =
        closing.client->waitRecord([](const Json& r) { return r.value("type", 0) == 7; });
    QVERIFY(close);
    JSON_COMPARE(*close, (Json{{"type", 7}, {"error", "Server is restarting"}, {"allowReconnect", true}}));
    QVERIFY(closing.client->waitClosed());
}

void TestLocalServiceHub::refusedStartsThenSuccess() {
    const QUrl negotiateUrl(m_svc->hub().hubUrl() + QStringLiteral("/negotiate?negotiateVersion=1"));
    m_svc->hub().refuseNegotiations(2, 503);
    QCOMPARE(httpCall(*m_nam, "POST", negotiateUrl, bearer(m_annToken)).status, 503);
    QCOMPARE(httpCall(*m_nam, "POST", negotiateUrl, bearer(m_annToken)).status, 503);

    // Upgrades are refused separately from negotiations: the next negotiation succeeds and only
    // its socket is turned away.
    m_svc->hub().refuseUpgrades(1);
    const HttpResult first = httpCall(*m_nam, "POST", negotiateUrl, bearer(m_annToken));
    QCOMPARE(first.status, 200);
    HubTestClient refused;
    QVERIFY(!refused.open(
        hubSocketUrl(m_svc->hub().hubUrl(), str(first.json()["connectionToken"]), m_annToken), 3000));

    Link link;
    CHECKED(connectHub(m_annToken, link));
    // Neither kind of refusal counts as a connection, and both have run out by now, so the full
    // connect goes through.
    QCOMPARE(m_svc->hub().counters().connections, 1);
}

void TestLocalServiceHub::handshakeDelay() {
    m_clock = std::make_unique<ScopedManualClock>();
    m_svc->setTimerFactory(ClockServiceTimer::factory());
    m_svc->hub().setHandshakeDelay(500);
    const HttpResult negotiated = httpCall(
        *m_nam, "POST", QUrl(m_svc->hub().hubUrl() + QStringLiteral("/negotiate?negotiateVersion=1")),
        bearer(m_annToken));
    HubTestClient client;
    QVERIFY(client.open(
        hubSocketUrl(m_svc->hub().hubUrl(), str(negotiated.json()["connectionToken"]), m_annToken)));
    // The handshake record is sent by hand because a helper that waits for the answer would wait
    // on a clock that nobody moves.
    client.sendRecord(Json{{"protocol", "json"}, {"version", 1}});
    // An invocation sent before the answer waits for it.
    const std::string id = client.invoke(QStringLiteral("SubscribeEcho"), Json::array());
    // The clock moves only while no answer came: the answer needs the full delay of service time.
    std::optional<Json> answer;
    qint64 advanced = 0;
    while (!answer && advanced < 2000) {
        // Any record ends the loop, so a completion that overtook the handshake answer would be
        // caught by the comparison with an empty object below.
        answer = client.waitRecord([](const Json&) { return true; }, 20);
        if (!answer) {
            m_clock->clock().advance(100);
            advanced += 100;
        }
    }
    QVERIFY(answer);
    // At 100 ms a step, the answer may come after five steps at the earliest; the loop gives up at
    // 2000 ms.
    QVERIFY2(advanced >= 500, QByteArray::number(advanced).constData());
    JSON_COMPARE(*answer, Json::object());
    // The call was unsealed, so an error is the expected result. What matters is that it was held
    // and then handled, not lost.
    QCOMPARE(str((*client.waitCompletion(id))["error"]), QStringLiteral("Encrypted invocation required"));
}

// The client's generic hub layer was written apart from this service; it must be able to talk to it.
void TestLocalServiceHub::servesTheClientHubLayer() {
    ClientSession session;
    CHECKED(handshakeOn(*m_nam, m_svc->origin(), QStringLiteral("/imapi"), session));
    HubConnectionOptions options;
    const QString token = m_annToken;
    // The lambda only calls the coroutine and is not one itself, so the token lives in the task's
    // frame and does not depend on the lambda's captures.
    options.accessTokenFactory = [token] { return tokenTask(token); };
    // The hub layer is given the dispatched address and negotiates by itself; the session id
    // travels as a query parameter, as it does for the other clients.
    HubConnection connection(QUrl(m_svc->hub().dispatchUrl() + QStringLiteral("?encSessionId=") + session.id),
                             options);
    std::optional<Json> received;
    connection.on(QStringLiteral("ReceiveGroupMessage"),
                  [&received](const Json& arguments) { received = arguments; });
    bool closed = false;
    connection.onClosed([&closed](const std::optional<QString>&) { closed = true; });
    runTask(connection.start());
    QCOMPARE(m_svc->hub().openConnections(1), QStringList{connection.connectionId()});
    QCOMPARE(m_svc->hub().boundSession(connection.connectionId()), std::optional<QString>(session.id));

    const Json sealed = sealHubEnvelope(session, Json::array({"x"}), QStringLiteral("signalr:SubscribeEcho"));
    // The hub layer returns the bare result of the invocation, so there is no completion record to
    // unpack here.
    const Json result =
        runTask(connection.invoke(QStringLiteral("SubscribeEchoEnc"), Json::array({sealed.dump()})));
    JSON_COMPARE(result["arguments"], Json::array({"x"}));

    QCOMPARE(m_svc->hub().pushEvent(1, QStringLiteral("ReceiveGroupMessage"), Json::array({Json{{"id", 9}}})),
             1);
    QTRY_VERIFY(received.has_value());
    QCOMPARE(int(received->size()), 1);
    // The hub layer knows nothing of sealing: its handler receives the envelope as it came, and
    // opening it is left to the caller.
    const std::optional<Json> opened =
        openHubEnvelope(session, (*received)[0], QStringLiteral("signalr:event:ReceiveGroupMessage"));
    QVERIFY(opened);
    JSON_COMPARE(*opened, Json::array({Json{{"id", 9}}}));

    // A drop sends no close message, so the closed callback must also fire when the socket simply
    // ends.
    m_svc->hub().dropConnections(1);
    QTRY_VERIFY(closed);
}

PELORA_TEST_GUILESS_MAIN(TestLocalServiceHub)
#include "local_service_hub_test.moc"
