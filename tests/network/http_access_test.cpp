// HTTP exchanges as the client sees them: waiting for a reply, reading its body up to a limit, and what
// happens when the network module cannot be loaded.

#include "main/test_registry.h"
#include "support/run_task.h"
#include "utils/net/http_access.h"
#include "utils/net/network_backend.h"
#include "utils/net/network_module.h"
#include "utils/net/web_socket_link.h"
#include "utils/reply_body.h"
#include "utils/reply_finished.h"

#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <memory>

namespace {

// An exchange driven by hand.
class HandExchange final : public HttpExchange {
public:
    // State shared by the test, the pool and the exchange. The test sets the fields and then calls
    // the listener to play the network's part. It is held by shared_ptr, so it can still be read
    // after the exchange is gone.
    struct Script {
        Listener listener;
        bool finished = false;
        bool aborted = false;
        // Empty means that the reply came without a Content-Length, which is different from an
        // announced length of 0.
        std::optional<qint64> announced;
        QByteArray body;
        bool destroyed = false;
    };

    explicit HandExchange(std::shared_ptr<Script> script)
        : m_script(std::move(script)) {}
    // Leaves a trace in the script, the one place where a test can still see it after the exchange
    // has been deleted.
    ~HandExchange() override { m_script->destroyed = true; }

    void setListener(Listener listener) override { m_script->listener = std::move(listener); }
    bool isFinished() const override { return m_script->finished; }
    bool isRunning() const override { return !m_script->finished; }
    // Only recorded: aborting neither finishes the exchange nor calls the listener, so a test
    // keeps full control over what happens next.
    void abort() override { m_script->aborted = true; }
    int statusCode() const override { return 200; }
    QByteArray rawHeader(const QByteArray&) const override { return {}; }
    RawHeaders rawHeaderPairs() const override { return {}; }
    std::optional<qint64> contentLength() const override { return m_script->announced; }
    qint64 bytesAvailable() const override { return m_script->body.size(); }
    // Takes bytes off the front, so bytesAvailable() shrinks with each read. With "hello" waiting,
    // read(2) returns "he" and leaves "llo"; asking for more than is there returns what there is.
    QByteArray read(qint64 maxSize) override {
        const QByteArray piece = m_script->body.left(maxSize);
        m_script->body.remove(0, piece.size());
        return piece;
    }
    Error error() const override { return Error::none; }
    QString errorName() const override { return {}; }
    QString errorString() const override { return {}; }

private:
    std::shared_ptr<Script> m_script;
};

class HandPool final : public HttpPool {
public:
    explicit HandPool(std::shared_ptr<HandExchange::Script> script)
        : m_script(std::move(script)) {}
    // The request itself is ignored and each exchange gets the same script, so one backend suits a
    // test that sends one request.
    std::unique_ptr<HttpExchange> send(const HttpRequestSpec&) override {
        return std::make_unique<HandExchange>(m_script);
    }
    void clearConnectionCache() override {}

private:
    std::shared_ptr<HandExchange::Script> m_script;
};

// Only HTTP is asked of this backend.
class HandBackend final : public NetworkBackend {
public:
    // Public so that a test can reach the exchange's state through the backend it created.
    std::shared_ptr<HandExchange::Script> script = std::make_shared<HandExchange::Script>();

    std::unique_ptr<HttpPool> createHttpPool() override { return std::make_unique<HandPool>(script); }
    std::unique_ptr<WebSocketChannel> createWebSocket() override { return nullptr; }
    void lookupHost(const QString&, std::function<void(const QStringList&, const QString&)>) override {}
    std::unique_ptr<TcpAttempt> connectTcp(const QString&, quint16, std::function<void(const QString&)>) override {
        return nullptr;
    }
    std::unique_ptr<ReachabilityWatch> watchReachability(std::function<void(ReachabilityWatch::Reachability)>) override {
        return nullptr;
    }
    void runKeychainJob(KeychainOp, const QString&, const QString&, const QString&,
                        std::function<void(const KeychainOutcome&)>) override {}
};

// The results live behind shared pointers that are copied into the coroutine, so they stay valid
// however late it resumes. The reply is a plain pointer and isn't touched after the wait, since by
// then it may have been destroyed.
QCoro::Task<> waitAndCount(HttpReply* reply, std::shared_ptr<int> resumed, std::shared_ptr<bool> result) {
    QCoro::Task<bool> finishing = replyFinished(reply);
    *result = co_await std::move(finishing);
    // Counted after the wait, so a second resumption would show up as 2.
    ++*resumed;
}

// Only this beginning is compared; what follows it describes the load failure and may vary.
const QString kNotAvailable = QStringLiteral("Networking is not available: ");

// A one-request HTTP server on the loopback: keeps the request's head and answers with `answer`.
class OneShotServer : public QObject {
public:
    explicit OneShotServer(QByteArray answer)
        : m_answer(std::move(answer)) {
        // Port 0 takes any free port, so several servers can run side by side, as the redirect
        // test needs. url() reads the port that was assigned.
        m_server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&m_server, &QTcpServer::newConnection, this, [this] {
            QTcpSocket* socket = m_server.nextPendingConnection();
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                // A request can arrive in several pieces, so they are collected until the blank
                // line that ends the head.
                m_request += socket->readAll();
                const qsizetype end = m_request.indexOf("\r\n\r\n");
                // The flag keeps a later piece, such as a body that arrives after the head, from
                // triggering a second answer.
                if (end >= 0 && !m_answered) {
                    m_answered = true;
                    socket->write(m_answer);
                    // Closes only after the pending answer has been written, which matches the
                    // "Connection: close" in the answers used here.
                    socket->disconnectFromHost();
                }
            });
        });
    }

    QUrl url(const QString& path = QStringLiteral("/x")) const {
        return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(m_server.serverPort()).arg(path));
    }
    // Lower case, because header names may be sent in any case; expected texts have to be lower
    // case too. Without a complete head indexOf() gives -1, and left(-1) of a byte array is empty,
    // which is what the redirect test checks for.
    QByteArray head() const { return m_request.left(m_request.indexOf("\r\n\r\n")).toLower(); }

private:
    QTcpServer m_server;
    QByteArray m_answer;
    QByteArray m_request;
    bool m_answered = false;
};

// Content-Length has to match the two bytes of "ok", and both are compared on the client's side.
const QByteArray kOk = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";

} // namespace

class HttpAccessTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void cleanup();
    void waiterResumesOnceWithTheBody();
    void destroyedReplyGivesFalse();
    void bodiesAreReadUpToTheirLimit_data();
    void bodiesAreReadUpToTheirLimit();
    void requestsGoOutAsBefore_data();
    void requestsGoOutAsBefore();
    void redirectToAnotherOriginIsRefused();
    void missingModuleFailsRequestsClearly();
    void missingModuleClosesWebSocketsClearly();
};

// The module keeps these settings between tests. The backend is a local variable of the test and
// is already gone at this point, so the pointer to it has to be cleared before the next test sends
// anything.
void HttpAccessTest::cleanup() {
    NetworkModule::setBackend(nullptr);
    NetworkModule::setPath(QString());
}

void HttpAccessTest::waiterResumesOnceWithTheBody() {
    HandBackend backend;
    NetworkModule::setBackend(&backend);
    HttpAccess access;
    HttpReply* reply = access.send(HttpRequestSpec{});
    auto resumed = std::make_shared<int>(0);
    auto result = std::make_shared<bool>(false);
    TaskProbe<void> probe(waitAndCount(reply, resumed, result));
    // The wait must still be pending, or the checks after the finish would prove nothing.
    QVERIFY(!probe.isDone());

    backend.script->body = QByteArrayLiteral("hello");
    backend.script->finished = true;
    backend.script->listener.finished();
    // The end is reported twice on purpose: the waiter must resume for the first report and ignore
    // the second.
    backend.script->listener.finished();
    // No event loop runs in between, so the waiter has to resume within the listener call itself.
    QVERIFY(probe.isDone());
    QCOMPARE(*resumed, 1);
    QVERIFY(*result);
    QVERIFY(reply->isFinished());
    QCOMPARE(reply->readAll(), QByteArrayLiteral("hello"));
}

void HttpAccessTest::destroyedReplyGivesFalse() {
    HandBackend backend;
    NetworkModule::setBackend(&backend);
    auto access = std::make_unique<HttpAccess>();
    HttpReply* reply = access->send(HttpRequestSpec{});
    auto resumed = std::make_shared<int>(0);
    // Starts as true, so the false checked below can only have come from the wait.
    auto result = std::make_shared<bool>(true);
    TaskProbe<void> probe(waitAndCount(reply, resumed, result));
    // Destroying the access object destroys its pending reply too. The waiter must then resume
    // with false instead of hanging or touching the dead reply.
    access.reset();
    QVERIFY(probe.isDone());
    QCOMPARE(*resumed, 1);
    QVERIFY(!*result);
    QVERIFY(backend.script->destroyed);
}

void HttpAccessTest::bodiesAreReadUpToTheirLimit_data() {
    QTest::addColumn<std::optional<qint64>>("announced");
    QTest::addColumn<QList<int>>("pieces"); // body bytes arriving, one readyRead each
    QTest::addColumn<bool>("refused");
    // The limit in the test below is 100. An announced 101 is refused from the headers alone,
    // before any body byte arrives.
    QTest::newRow("announced above the limit") << std::optional<qint64>(101) << QList<int>{} << true;
    // 60 bytes fit, but 60 + 41 = 101 goes over the limit, and no header gave a warning.
    QTest::newRow("received past the limit, unannounced")
        << std::optional<qint64>() << QList<int>{60, 41} << true;
    // The announced 50 passes the first check, so the received bytes have to be counted as well:
    // 101 is still refused.
    QTest::newRow("announced within the limit, then more")
        << std::optional<qint64>(50) << QList<int>{60, 41} << true;
    // 60 + 40 = 100 reaches the limit without passing it, so the body is accepted.
    QTest::newRow("exactly the limit, announced")
        << std::optional<qint64>(100) << QList<int>{60, 40} << false;
    QTest::newRow("unannounced, within the limit") << std::optional<qint64>() << QList<int>{1, 98} << false;
}

void HttpAccessTest::bodiesAreReadUpToTheirLimit() {
    QFETCH(std::optional<qint64>, announced);
    QFETCH(QList<int>, pieces);
    QFETCH(bool, refused);
    HandBackend backend;
    NetworkModule::setBackend(&backend);
    HttpAccess access;
    HttpReply* reply = access.send(HttpRequestSpec{});
    // Collecting starts before any header or body event, so that it sees all of them.
    const std::shared_ptr<ReplyBody> body = ReplyBody::collect(reply, 100);
    // The length is set before metaDataChanged(), because that call tells the collector that the
    // headers can be read.
    backend.script->announced = announced;
    backend.script->listener.metaDataChanged();
    QByteArray sent;
    // Each piece gets its own letter, so pieces that are lost or in the wrong order show up in the
    // final comparison.
    char next = 'a';
    for (const int size : pieces) {
        const QByteArray piece(size, next++);
        sent += piece;
        backend.script->body += piece;
        backend.script->listener.readyRead();
        // Once the body is refused, the rest needn't be read, so the check for an empty buffer
        // applies only until then.
        if (!body->tooLarge()) {
            // Read as it arrives: the reply holds nothing back.
            QCOMPARE(reply->bytesAvailable(), 0);
        }
    }
    QCOMPARE(body->tooLarge(), refused);
    if (refused) {
        // The abort may come a little later through the event loop, so it is waited for. A refused
        // body hands out nothing, not even the part that was within the limit.
        QTRY_VERIFY(backend.script->aborted);
        QVERIFY(body->take().isEmpty());
    } else {
        backend.script->finished = true;
        backend.script->listener.finished();
        QCOMPARE(body->take(), sent);
        QVERIFY(!backend.script->aborted);
    }
}

// Through the network module: each method goes out as the access manager's own call for it, so a DELETE
// carries no body and a POST without data still says it has none.
void HttpAccessTest::requestsGoOutAsBefore_data() {
    QTest::addColumn<QByteArray>("method");
    // An empty optional means no body at all, while an optional holding an empty array means a
    // body of zero bytes. The two differ on the wire, as the rows for DELETE and POST show.
    QTest::addColumn<std::optional<QByteArray>>("body");
    QTest::addColumn<QByteArray>("requestLine");
    QTest::addColumn<QByteArray>("contentLength");
    QTest::newRow("get") << QByteArray("GET") << std::optional<QByteArray>() << QByteArray("get /x http/1.1")
                         << QByteArray();
    QTest::newRow("delete without a body")
        << QByteArray("DELETE") << std::optional<QByteArray>() << QByteArray("delete /x http/1.1") << QByteArray();
    QTest::newRow("post without data") << QByteArray("POST") << std::optional<QByteArray>(QByteArray())
                                       << QByteArray("post /x http/1.1") << QByteArray("content-length: 0");
    QTest::newRow("put") << QByteArray("PUT") << std::optional<QByteArray>(QByteArray("abc"))
                         << QByteArray("put /x http/1.1") << QByteArray("content-length: 3");
    QTest::newRow("patch") << QByteArray("PATCH") << std::optional<QByteArray>(QByteArray("{}"))
                           << QByteArray("patch /x http/1.1") << QByteArray("content-length: 2");
}

void HttpAccessTest::requestsGoOutAsBefore() {
    QFETCH(QByteArray, method);
    QFETCH(std::optional<QByteArray>, body);
    QFETCH(QByteArray, requestLine);
    QFETCH(QByteArray, contentLength);
    OneShotServer server(kOk);
    // No backend is set in this test, so the request goes through the real network module to the
    // loopback server.
    HttpAccess access;
    HttpRequestSpec request;
    request.method = method;
    request.url = server.url();
    request.headers.append({QByteArrayLiteral("X-Test"), QByteArrayLiteral("1")});
    request.body = body;
    HttpReply* reply = access.send(request);
    // The spy is attached after send(), which works because the reply finishes later, from the
    // event loop.
    QSignalSpy finished(reply, &HttpReply::finished);
    QVERIFY(finished.wait(10000));
    QCOMPARE(reply->error(), HttpExchange::Error::none);
    QCOMPARE(reply->statusCode(), 200);
    QCOMPARE(reply->contentLength(), std::optional<qint64>(2));
    QCOMPARE(reply->readAll(), QByteArrayLiteral("ok"));
    const QByteArray head = server.head();
    QVERIFY2(head.startsWith(requestLine), head.constData());
    QVERIFY(head.contains("x-test: 1"));
    // An empty expectation means that the header must be absent altogether, not that it may have
    // any value.
    if (contentLength.isEmpty()) {
        QVERIFY2(!head.contains("content-length"), head.constData());
    } else {
        QVERIFY2(head.contains(contentLength), head.constData());
    }
}

void HttpAccessTest::redirectToAnotherOriginIsRefused() {
    // This server would answer 200 if it were reached, so a followed redirect would look like a
    // success. Its empty head at the end proves that no request got there.
    OneShotServer elsewhere(kOk);
    const QByteArray answer = "HTTP/1.1 302 Found\r\nLocation: " + elsewhere.url().toEncoded() +
                              "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    OneShotServer server(answer);
    HttpAccess access;
    HttpRequestSpec request;
    // Another port of the same host is another origin.
    request.url = server.url();
    HttpReply* reply = access.send(request);
    QSignalSpy finished(reply, &HttpReply::finished);
    QVERIFY(finished.wait(10000));
    // The redirect is reported as an error of its own kind, which also counts as a failure in
    // transport although the first server did answer.
    QCOMPARE(reply->error(), HttpExchange::Error::insecureRedirect);
    QVERIFY(reply->failedInTransport());
    QVERIFY(elsewhere.head().isEmpty());
}

void HttpAccessTest::missingModuleFailsRequestsClearly() {
    // No backend is set, so the module has to be loaded from this path, and that fails.
    NetworkModule::setPath(QStringLiteral("/nonexistent/libpelora_net.so"));
    HttpAccess access;
    HttpReply* reply = access.send(HttpRequestSpec{});
    // The caller still gets a reply object, so code that sends requests needs no special case for
    // a missing module.
    QVERIFY(reply);
    QSignalSpy finished(reply, &HttpReply::finished);
    // The failure arrives through the event loop and not inside send(), which leaves the caller
    // time to connect to the signal. It is reported exactly once.
    QVERIFY(finished.wait(5000));
    QCOMPARE(finished.count(), 1);
    QCOMPARE(reply->error(), HttpExchange::Error::transport);
    QVERIFY(reply->failedInTransport());
    // 0 means that no HTTP status was received, which sets this apart from an error answered by a
    // server.
    QCOMPARE(reply->statusCode(), 0);
    QVERIFY2(reply->errorString().startsWith(kNotAvailable), qPrintable(reply->errorString()));
    // A log line may show the name: it says what is missing, not an address.
    QVERIFY(reply->errorName().startsWith(kNotAvailable));
}

void HttpAccessTest::missingModuleClosesWebSocketsClearly() {
    NetworkModule::setPath(QStringLiteral("/nonexistent/libpelora_net.so"));
    WebSocketLink link;
    QSignalSpy errors(&link, &WebSocketLink::errorOccurred);
    QSignalSpy closed(&link, &WebSocketLink::disconnected);
    // Opening doesn't throw or return an error; the outcome is reported through the two signals
    // watched above.
    link.open(QUrl(QStringLiteral("ws://127.0.0.1:1/hub")), {});
    QVERIFY(closed.wait(5000));
    // By the time the link reports that it is closed, the error has been emitted, once. Its first
    // argument is the text to compare.
    QCOMPARE(errors.count(), 1);
    QVERIFY(errors.first().first().toString().startsWith(kNotAvailable));
    QVERIFY(!link.isConnected());
}

PELORA_TEST_GUILESS_MAIN(HttpAccessTest)
#include "http_access_test.moc"
