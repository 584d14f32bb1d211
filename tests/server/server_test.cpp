/*
 * Drives Server::getBaseUrl() against real loopback sockets and a scripted network, and checks
 * which configured host becomes the base address, which error ends a selection and what is logged.
 * A test puts host entries into AppConfig with useHosts(), installs a resolver and often a
 * connector that share one FakeNetwork, then waits for the selection through TaskProbe or
 * selectBase(). The resolver, the connector, the kept base address and the config are
 * process-wide, so init() resets them before each test. Tests of time limits move a manual clock
 * by hand, which makes 3000 ms for a lookup and 5000 ms for a whole selection exact to the
 * millisecond.
 */
#include "configs/app_config.h"
#include "configs/server.h"
#include "main/test_registry.h"
#include "utils/async/completer.h"
#include "utils/async/manual_clock.h"

#include "support/event_pump.h"
#include "support/log_capture.h"
#include "support/run_task.h"

#include <exception>

#include <QHash>
#include <QTcpServer>
#include <QTest>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <optional>

namespace {

// Name resolution and connection attempts under the test's control; counts what the probes asked for.
struct FakeNetwork {
    // Keyed by the bare host name, without scheme or port. A name mapped to an empty list resolves
    // to no addresses, which differs from an absent name: that one gets `otherNames`.
    QHash<QString, QStringList> names;
    // Answer for names not in `names`.
    QStringList otherNames;
    // A lookup of one of these names never finishes, so only a time limit on the caller's side can
    // end the wait.
    QSet<QString> hangingNames;
    // Lookups wait for this when set.
    std::optional<Completer<void>> lookupGate;
    // Counted when a lookup starts, before it waits for anything, so a hanging or gated lookup is
    // already included.
    QHash<QString, int> lookups;

    // Checked without regard to the address. The set starts empty, so every connection is refused
    // until a test opens a port.
    QSet<quint16> openPorts;
    // Connection attempts to these ports wait for their completer.
    QHash<quint16, Completer<void>> connectGates;
    // In call order and recorded before the gate and the refusal, so pending and failed attempts
    // appear as well.
    QList<QPair<QString, quint16>> attempts;
};

// Takes the pointer and the name by value: they are then held in the coroutine frame and stay
// valid while the lookup is suspended, even if the caller's string is gone by then.
QCoro::Task<QStringList> fakeResolve(std::shared_ptr<FakeNetwork> net, QString name) {
    ++net->lookups[name];
    if (net->hangingNames.contains(name)) {
        // Nobody keeps this completer, so nothing can complete it and the coroutine stays
        // suspended here.
        QCoro::Task<> never = Completer<void>().future();
        co_await std::move(never);
    }
    if (net->lookupGate) {
        // Lookups under way at the same time take their futures from the same completer, so one
        // complete() lets them all continue.
        QCoro::Task<> opened = net->lookupGate->future();
        co_await std::move(opened);
    }
    // Read after the waits, so addresses changed while a lookup was held back still take effect.
    co_return net->names.value(name, net->otherNames);
}

// Returning normally means the connection opened; a refusal is an exception. Its text names the
// address, which lets a test tell whose refusal was reported.
QCoro::Task<> fakeConnect(std::shared_ptr<FakeNetwork> net, QString address, quint16 port) {
    net->attempts.append({address, port});
    if (net->connectGates.contains(port)) {
        // value() copies the completer out of the hash, while the test completes the one still
        // inside it. This works because copies share their state.
        QCoro::Task<> opened = net->connectGates.value(port).future();
        co_await std::move(opened);
    }
    if (!net->openPorts.contains(port)) {
        throw std::runtime_error(("refused by " + address).toStdString());
    }
}

// Replaces name resolution only. Connections still go through the connector in force, which after
// init() means real sockets, so the resolver has to answer with addresses that exist. The lambda
// owns a share of the network and keeps it alive as long as the resolver is installed.
std::shared_ptr<FakeNetwork> installResolver() {
    auto net = std::make_shared<FakeNetwork>();
    Server::setResolver([net](const QString& name) { return fakeResolve(net, name); });
    return net;
}

// Both functions capture the same network, so the returned pointer scripts and observes lookups
// and connections together. No real socket is opened, which lets tests use port 443 and
// documentation addresses such as 192.0.2.1.
std::shared_ptr<FakeNetwork> installNetwork() {
    auto net = installResolver();
    Server::setConnector([net](const QString& a, quint16 port) { return fakeConnect(net, a, port); });
    return net;
}

// Replaces the whole config, so a second call within a test drops the earlier hosts. Once a
// selection has succeeded, its address is kept and new hosts are not looked at until
// Server::resetBaseUrl().
void useHosts(const QStringList& hosts) {
    AppConfig::setInstance(AppConfig(hosts, QString()));
}

const QHostAddress kLoopback(QHostAddress::LocalHost);
// The resolver answers with text while the listeners take a QHostAddress; both constants must name
// the same address or the probes would miss the listeners.
const QString kLoopbackText = QStringLiteral("127.0.0.1");

// A loopback port nobody listens on: connections are refused at once.
quint16 closedPort() {
    // Port 0 makes the system pick a free number. It has to be read before close(), because
    // serverPort() gives 0 once the server no longer listens.
    QTcpServer server;
    server.listen(kLoopback, 0);
    const quint16 port = server.serverPort();
    server.close();
    return port;
}

// A loopback listener that never answers a new connection: its zero backlog is filled by one connection
// nobody accepts, so the kernel drops every further SYN and the connecting side waits.
class BlackHoleListener {
public:
    // A failed step leaves `m_ready` false instead of throwing, so a test has to check ready()
    // before it relies on port().
    BlackHoleListener() {
        m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof addr;
        // The zero in `sin_port` lets bind() choose a free port, and getsockname() writes the
        // chosen one back into `addr`, which the filler connects to further down. The conditions
        // stop at the first failure, so no call runs on a socket that the step before could not
        // prepare.
        if (m_listener < 0 || ::bind(m_listener, reinterpret_cast<sockaddr*>(&addr), length) != 0 ||
            ::listen(m_listener, 0) != 0 ||
            ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&addr), &length) != 0) {
            return;
        }
        m_port = ntohs(addr.sin_port);
        // Non-blocking, so connect() returns while the handshake is still going on and poll() can
        // limit the wait. This connection must be established before a test starts probing, or a
        // probe could take the place in the queue itself.
        m_filler = ::socket(AF_INET, SOCK_STREAM, 0);
        ::fcntl(m_filler, F_SETFL, O_NONBLOCK);
        ::connect(m_filler, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        pollfd wait{m_filler, POLLOUT, 0};
        // POLLOUT is also reported when a connection attempt has failed, so SO_ERROR has to tell
        // the two apart. Starting at -1 means that only a 0 written by getsockopt() counts as
        // connected.
        int error = -1;
        socklen_t size = sizeof error;
        // These 2000 ms are real time: poll() knows nothing of a manual clock that the test may
        // have installed.
        m_ready = ::poll(&wait, 1, 2000) == 1 &&
                  ::getsockopt(m_filler, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
    }
    // After a constructor that gave up early a descriptor is still -1; close() then merely returns
    // an error.
    ~BlackHoleListener() {
        ::close(m_filler);
        ::close(m_listener);
    }
    bool ready() const { return m_ready; }
    quint16 port() const { return m_port; }

private:
    int m_listener = -1;
    int m_filler = -1;
    quint16 m_port = 0;
    bool m_ready = false;
};

// Runs one getBaseUrl(): the base address, or "error: " and the failure text.
QString selectBase() {
    TaskProbe<QString> base(Server::getBaseUrl());
    // An unfinished selection gets a text of its own, because it has neither a value nor an error
    // to report. Each outcome is thus a plain string that one QCOMPARE can check and print.
    if (!base.waitDone()) {
        return QStringLiteral("still running");
    }
    return base.failed() ? "error: " + base.errorText() : base.value();
}

QString hostOn(const QString& name, quint16 port) {
    return QStringLiteral("https://%1:%2").arg(name).arg(port);
}

} // namespace

class TestServer : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls this before each test function and before each row of a data table. The empty
    // functions remove the fakes of the previous test, so a test that installs nothing gets system
    // name resolution and real connections.
    void init() {
        Server::resetBaseUrl();
        Server::setResolver({});
        Server::setConnector({});
        AppConfig::setInstance(AppConfig());
    }

    void acceptingHostWinsWithoutWaitingForSilentOne() {
        ScopedManualClock clock;
        BlackHoleListener silent;
        QVERIFY(silent.ready());
        QTcpServer accepting;
        QVERIFY(accepting.listen(kLoopback, 0));
        auto net = installResolver();
        net->otherNames = {kLoopbackText};
        const QString winner = hostOn("open.test", accepting.serverPort());
        useHosts({hostOn("silent.test", silent.port()), winner});
        LogCapture log;

        // The clock never moves: the answer cannot come from waiting out the silent host.
        TaskProbe<QString> base(Server::getBaseUrl());
        QVERIFY(base.waitDone());
        QCOMPARE(base.value(), winner + "/chatapi");
        QVERIFY(log.lines().contains("[Server] host probe success: host=" + winner));
        QVERIFY(log.lines().contains("🚩base url: " + winner + "/chatapi"));
    }

    // The system resolver and real sockets, on loopback addresses that need no name service.
    void systemFacilitiesSelectTheListeningHost() {
        QTcpServer accepting;
        QVERIFY(accepting.listen(kLoopback, 0));
        const QString refused = hostOn("127.0.0.1", closedPort());
        const QString listening = hostOn("127.0.0.1", accepting.serverPort());
        useHosts({refused, listening});

        QCOMPARE(selectBase(), listening + "/chatapi");

        // Forgets the address just selected; otherwise the next call would return it without
        // probing the refused host.
        Server::resetBaseUrl();
        useHosts({refused});
        LogCapture log;
        QCOMPARE(selectBase(), QStringLiteral("error: No reachable host available"));
        // The host appears twice in the line because the probe's own error text already begins
        // with it. A single arg() replaces both places.
        QVERIFY(log.lines().contains(
            QStringLiteral("[Server] host probe failed: host=%1, error=host=%1, error=Connection refused")
                .arg(refused)));
    }

    void everyHostFailingIsNoReachableHost() {
        auto net = installResolver();
        const quint16 refusedA = closedPort();
        const quint16 refusedB = closedPort();
        // Listens from the start, but no probe can reach it while nowhere.test has no address.
        // Adding one at the end is all it takes to make that host win.
        QTcpServer later;
        QVERIFY(later.listen(kLoopback, 0));
        const QString hostA = hostOn("a.test", refusedA);
        const QString hostB = hostOn("b.test", refusedB);
        const QString nowhere = hostOn("nowhere.test", later.serverPort());
        net->names = {{"a.test", {kLoopbackText}}, {"b.test", {kLoopbackText}}, {"nowhere.test", {}}};
        useHosts({hostA, hostB, nowhere});
        LogCapture log;

        TaskProbe<QString> failed(Server::getBaseUrl());
        QVERIFY(failed.waitDone());
        QCOMPARE(failed.errorText(), QStringLiteral("No reachable host available"));
        QVERIFY(failed.error());
        // Rethrowing the stored exception checks its type as well, since callers can catch
        // HostSelectionException apart from other errors.
        QVERIFY_THROWS_EXCEPTION(HostSelectionException, std::rethrow_exception(failed.error()));

        const QString refusedLine =
            QStringLiteral("[Server] host probe failed: host=%1, error=host=%1, error=%2");
        const QString lineA = refusedLine.arg(hostA, "Connection refused");
        const QString lineB = refusedLine.arg(hostB, "Connection refused");
        const QString unreachable = "[Server] host probe unreachable: host=" + nowhere;
        QVERIFY2(log.lines().contains(lineA), qPrintable(log.lines().join('\n')));
        QVERIFY(log.lines().contains(lineB));
        // A name without addresses is unreachable, not a failed probe: listed, but not logged on its own.
        QVERIFY(!log.lines().contains(unreachable));
        QVERIFY(!log.contains("host probe failed: host=" + nowhere));
        QString summary;
        for (const QString& line : log.lines()) {
            if (line.startsWith("[Server] host detection failed for all candidates:\n")) {
                summary = line;
            }
        }
        // The first line is the heading, so one line per host remains. Should no summary have been
        // logged, the list is empty and the size check fails. The lines are looked up without
        // regard to order, as the probes finish independently.
        const QStringList listed = summary.split('\n').mid(1);
        QCOMPARE(listed.size(), 3);
        QVERIFY(listed.contains(lineA));
        QVERIFY(listed.contains(lineB));
        QVERIFY(listed.contains(unreachable));
        QVERIFY(!log.contains("🚩base url"));

        // Nothing was kept: the next call selects again.
        net->names["nowhere.test"] = {kLoopbackText};
        QCOMPARE(selectBase(), nowhere + "/chatapi");
        // One lookup belongs to the failed selection and one to the repeated one, so the earlier
        // empty answer was not reused either.
        QCOMPARE(net->lookups.value("nowhere.test"), 2);
    }

    void silentHostsTimeOutAfterFiveSeconds() {
        ScopedManualClock clock;
        BlackHoleListener silentA;
        BlackHoleListener silentB;
        QVERIFY(silentA.ready() && silentB.ready());
        auto net = installResolver();
        net->otherNames = {kLoopbackText};
        useHosts({hostOn("a.test", silentA.port()), hostOn("b.test", silentB.port())});
        LogCapture log;

        TaskProbe<QString> base(Server::getBaseUrl());
        // Both hosts looked up, so both probes are knocking when the limit comes.
        QVERIFY(pumpUntil([&] { return net->lookups.size() == 2; }));
        // Gives the probes the chance to go on from the finished lookups to connecting, so that
        // the limit meets hosts that are silent and not hosts still being looked up.
        drainEvents();
        clock->advance(4999);
        drainEvents();
        QVERIFY(!base.isDone());
        clock->advance(1);
        // Checked without running the event loop: the timeout ends the selection inside advance().
        QVERIFY(base.isDone());
        QCOMPARE(base.errorText(), QStringLiteral("Host detection timed out"));
        QCOMPARE(net->lookups.size(), 2);
        // The limit of the whole selection comes before either probe has reported, so neither may
        // leave a line.
        QVERIFY(!log.contains("host probe"));
    }

    // This limit ends one probe, not the selection. As slow.test is the only host, the selection
    // then ends at 3000 ms with the error for unreachable hosts, ahead of the 5000 ms timeout and
    // its different text.
    void slowLookupFailsTheProbeAfterThreeSeconds() {
        ScopedManualClock clock;
        auto net = installNetwork();
        net->hangingNames = {"slow.test"};
        useHosts({"slow.test"});
        LogCapture log;

        TaskProbe<QString> base(Server::getBaseUrl());
        clock->advance(2999);
        QVERIFY(!base.isDone());
        clock->advance(1);
        QVERIFY(base.isDone());
        QCOMPARE(base.errorText(), QStringLiteral("No reachable host available"));
        QVERIFY(log.lines().contains("[Server] host probe failed: host=slow.test, error=host=slow.test, "
                                     "error=host lookup timed out after 3000 ms"));
    }

    void blankEntriesAreNoHosts_data() {
        QTest::addColumn<QStringList>("hosts");
        QTest::newRow("empty list") << QStringList{};
        QTest::newRow("only blanks") << QStringList{"", "   ", "\t\n"};
    }

    void blankEntriesAreNoHosts() {
        QFETCH(QStringList, hosts);
        auto net = installNetwork();
        useHosts(hosts);

        TaskProbe<QString> base(Server::getBaseUrl());
        QVERIFY(base.waitDone());
        QCOMPARE(base.errorText(), QStringLiteral("No hosts configured"));
        // Blank entries must be dropped before probing starts; an error after a useless lookup
        // would not be good enough.
        QVERIFY(net->lookups.isEmpty());
        QVERIFY(net->attempts.isEmpty());
    }

    void duplicatesAreProbedOnce() {
        auto net = installNetwork();
        net->otherNames = {QStringLiteral("192.0.2.1")};
        net->openPorts = {443};
        // Entries are compared after trimming, so the first three are one host and a.test is
        // looked up once.
        useHosts({" a.test", "a.test", "a.test  ", "b.test"});

        QCOMPARE(selectBase(), QStringLiteral("https://a.test/chatapi"));
        QCOMPARE(net->lookups.value("a.test"), 1);
    }

    void ipv4AddressesAreTriedFirst() {
        auto net = installNetwork();
        const QString v6a("2001:db8::1"), v4a("192.0.2.10"), v6b("2001:db8::2"), v4b("192.0.2.11");
        net->names = {{"dual.test", {v6a, v4a, v6b, v4b}}};
        useHosts({"dual.test"});
        LogCapture log;

        TaskProbe<QString> refused(Server::getBaseUrl());
        QVERIFY(refused.waitDone());
        QCOMPARE(refused.errorText(), QStringLiteral("No reachable host available"));
        // Only the families are reordered; within each one the resolver's order stays. The answer
        // v6a, v4a, v6b, v4b is therefore tried as v4a, v4b, v6a, v6b. No port is open yet, so the
        // probe has to go through the whole list.
        const QList<QPair<QString, quint16>> order{{v4a, 443}, {v4b, 443}, {v6a, 443}, {v6b, 443}};
        QCOMPARE(net->attempts, order);
        // The probe reports the last connection error.
        QVERIFY(log.lines().contains("[Server] host probe failed: host=dual.test, error=host=dual.test, "
                                     "error=refused by 2001:db8::2"));

        // The first connection that opens decides; later addresses are not tried.
        net->attempts.clear();
        net->openPorts = {443};
        // No reset is needed before this call, because a failed selection leaves nothing kept.
        QCOMPARE(selectBase(), QStringLiteral("https://dual.test/chatapi"));
        QCOMPARE(net->attempts, (QList<QPair<QString, quint16>>{{v4a, 443}}));
    }

    // A port in the entry wins; otherwise http means 80, and https or a missing scheme means 443.
    void probeNameAndPort_data() {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("port");
        QTest::newRow("no scheme") << "plain.test"
                                   << "plain.test" << 443;
        QTest::newRow("https") << "https://plain.test"
                               << "plain.test" << 443;
        QTest::newRow("http") << "http://plain.test"
                              << "plain.test" << 80;
        QTest::newRow("explicit port") << "https://plain.test:8443"
                                       << "plain.test" << 8443;
        QTest::newRow("http explicit port, slash") << "http://127.0.0.1:8080/"
                                                   << "127.0.0.1" << 8080;
        QTest::newRow("no scheme, port") << " plain.test:9000 "
                                         << "plain.test" << 9000;
        // The brackets belong to the URL syntax and must not reach the resolver.
        QTest::newRow("ipv6 literal") << "https://[::1]:7000"
                                      << "::1" << 7000;
    }

    void probeNameAndPort() {
        QFETCH(QString, entry);
        QFETCH(QString, name);
        QFETCH(int, port);
        auto net = installNetwork();
        net->otherNames = {QStringLiteral("192.0.2.1")};
        // With only the expected port open, a probe of a wrong port fails the selection as well as
        // the comparison of attempts.
        net->openPorts = {quint16(port)};
        useHosts({entry});

        const QString base = selectBase();
        QVERIFY2(!base.startsWith("error"), qPrintable(base));
        QCOMPARE(net->lookups.keys(), QList<QString>{name});
        QCOMPARE(net->attempts,
                 (QList<QPair<QString, quint16>>{{QStringLiteral("192.0.2.1"), quint16(port)}}));
    }

    void baseAddress_data() {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QString>("base");
        QTest::newRow("trailing slash") << "https://h.test/"
                                        << "https://h.test/chatapi";
        QTest::newRow("no scheme") << "h.test"
                                   << "https://h.test/chatapi";
        QTest::newRow("blanks around") << "  https://h.test  "
                                       << "https://h.test/chatapi";
        QTest::newRow("loopback http") << " http://127.0.0.1:8080/ "
                                       << "http://127.0.0.1:8080/chatapi";
    }

    void baseAddress() {
        QFETCH(QString, entry);
        QFETCH(QString, base);
        auto net = installNetwork();
        net->otherNames = {QStringLiteral("192.0.2.1")};
        // Covers the ports of all rows, so that this test depends on the text of the address
        // alone.
        net->openPorts = {80, 443, 8080};
        useHosts({entry});
        LogCapture log;

        QCOMPARE(selectBase(), base);
        QVERIFY(log.lines().contains("🚩base url: " + base));
    }

    void concurrentCallersShareOneSelection_data() {
        QTest::addColumn<bool>("reachable");
        QTest::newRow("success") << true;
        QTest::newRow("failure") << false;
    }

    void concurrentCallersShareOneSelection() {
        QFETCH(bool, reachable);
        auto net = installNetwork();
        net->otherNames = {QStringLiteral("192.0.2.1")};
        if (reachable) {
            net->openPorts = {443};
        }
        // Holds the first selection in its lookups, so that the second call arrives while it is
        // still running.
        net->lookupGate = Completer<void>();
        useHosts({"a.test", "b.test"});
        LogCapture log;

        TaskProbe<QString> first(Server::getBaseUrl());
        TaskProbe<QString> second(Server::getBaseUrl());
        QVERIFY(!first.isDone() && !second.isDone());
        net->lookupGate->complete();
        QVERIFY(first.isDone() && second.isDone());
        // Two calls but one lookup per host: the second caller joined the running selection. In
        // the failure row it receives the same error too.
        QCOMPARE(net->lookups, (QHash<QString, int>{{"a.test", 1}, {"b.test", 1}}));
        if (!reachable) {
            QCOMPARE(first.errorText(), QStringLiteral("No reachable host available"));
            QCOMPARE(second.errorText(), first.errorText());
            return;
        }
        QCOMPARE(first.value(), QStringLiteral("https://a.test/chatapi"));
        QCOMPARE(second.value(), first.value());
        QCOMPARE(log.lines().filter("🚩base url").size(), 1);

        // Selected once, kept until reset.
        net->lookupGate.reset();
        QCOMPARE(selectBase(), first.value());
        QCOMPARE(net->lookups.value("a.test"), 1);
        Server::resetBaseUrl();
        QCOMPARE(selectBase(), first.value());
        QCOMPARE(net->lookups.value("a.test"), 2);
    }

    void resultsAfterTheDecisionAreIgnored() {
        auto net = installNetwork();
        net->otherNames = {QStringLiteral("192.0.2.1")};
        net->openPorts = {2002};
        // Port 2001 has a gate but is not in `openPorts`, so its probe is refused once it is let
        // through.
        net->connectGates = {{2001, Completer<void>()}, {2002, Completer<void>()}};
        // The first configured host answers last.
        useHosts({"https://a.test:2001", "https://b.test:2002"});
        LogCapture log;

        TaskProbe<QString> base(Server::getBaseUrl());
        QVERIFY(!base.isDone());
        net->connectGates[2002].complete();
        QVERIFY(base.isDone());
        QCOMPARE(base.value(), QStringLiteral("https://b.test:2002/chatapi"));
        // Resumes the losing probe into its refusal after the answer is known. It must neither be
        // logged nor replace the kept address.
        net->connectGates[2001].complete();
        QVERIFY(!log.contains("host probe failed"));
        QVERIFY(!log.contains("host detection failed"));
        QCOMPARE(selectBase(), base.value());
    }
};

PELORA_TEST_GUILESS_MAIN(TestServer)
#include "server_test.moc"
