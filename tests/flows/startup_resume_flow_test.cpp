// The signed-in start-up and the return from the background without the tab shell, on the manual clock
// with recorded services: the order of the start-up, the upgrade check 300 ms later once, and the rules of
// a return (under 1200 ms nothing unless a call needs the hub, 180 s or more drops the encrypted session).

#include "flows/startup_resume_flow.h"
#include "main/test_registry.h"
#include "support/event_pump.h"
#include "support/log_capture.h"
#include "support/run_task.h"
#include "utils/async/manual_clock.h"

#include <QSignalSpy>
#include <QTest>

#include <memory>
#include <stdexcept>

class StartupResumeFlowTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void startupWithToken();
    void startupWithoutTokenOnlyChecksForUpgrade();
    void upgradeCheckOncePerFlow();
    void failedUploadStepIsLogged_data();
    void failedUploadStepIsLogged();
    void resume_data();
    void resume();
    void resumeWithoutBackgroundDoesNothing();

private:
    void make(bool token = true);
    bool finishStartup();

    std::unique_ptr<ScopedManualClock> m_clock;
    std::unique_ptr<StartupResumeFlow> m_flow;
    QStringList m_calls;
    bool m_token = true;
    bool m_callUnderWay = false;
    // Token checks that succeed before the next ones throw; negative for never.
    int m_tokenChecksBeforeFailure = -1;
    bool m_uploadThrows = false;
};

void StartupResumeFlowTest::init() {
    m_clock = std::make_unique<ScopedManualClock>(1'000'000);
    m_calls.clear();
    m_token = true;
    m_callUnderWay = false;
    m_tokenChecksBeforeFailure = -1;
    m_uploadThrows = false;
}

void StartupResumeFlowTest::cleanup() {
    m_flow.reset();
    m_clock.reset();
}

void StartupResumeFlowTest::make(bool token) {
    m_token = token;
    StartupResumeFlow::Services s;
    const auto record = [this](const QString& name) -> QCoro::Task<> {
        m_calls.append(name);
        co_return;
    };
    s.hasValidToken = [this]() -> QCoro::Task<bool> {
        if (m_tokenChecksBeforeFailure == 0) {
            throw std::runtime_error("keyring locked");
        }
        if (m_tokenChecksBeforeFailure > 0) {
            --m_tokenChecksBeforeFailure;
        }
        co_return m_token;
    };
    s.hydrateChatRoomsFromCache = [this] { m_calls.append(QStringLiteral("hydrate")); };
    s.bootstrapHub = [record] { return record(QStringLiteral("hub")); };
    s.ensureChatStoreInitialized = [record] { return record(QStringLiteral("store")); };
    s.callOnSignalRReady = [record] { return record(QStringLiteral("callReady")); };
    s.callNeedsSignalRWarmup = [this] { return m_callUnderWay; };
    s.refreshUploadConfig = [this]() -> QCoro::Task<bool> {
        m_calls.append(QStringLiteral("upload"));
        if (m_uploadThrows) {
            throw std::runtime_error("service unreachable");
        }
        co_return true;
    };
    s.checkAndPromptUpgrade = [record](DialogAnchor) { return record(QStringLiteral("upgrade")); };
    s.syncCurrentLocation = [record](QString reason, DialogAnchor) {
        return record(QStringLiteral("location:") + reason);
    };
    s.resetEncryptedSession = [this] { m_calls.append(QStringLiteral("reset")); };
    s.ensureValidToken = [this]() -> QCoro::Task<TokenEnsureResult> {
        m_calls.append(QStringLiteral("token"));
        co_return TokenEnsureResult{true, false};
    };
    s.ensureHubSessionAfterTokenRefresh = [record](bool) { return record(QStringLiteral("hubSession")); };
    s.refreshLastScene = [record] { return record(QStringLiteral("scene")); };
    m_flow = std::make_unique<StartupResumeFlow>(s, nullptr);
}

bool StartupResumeFlowTest::finishStartup() {
    TaskProbe<void> startup(m_flow->runStartup());
    for (int i = 0; i < 100 && !startup.isDone(); ++i) {
        drainEvents();
        (*m_clock)->advance(100);
    }
    return startup.isDone() && !startup.failed() && m_flow->isStartupDone();
}

void StartupResumeFlowTest::startupWithToken() {
    make();
    QSignalSpy finished(m_flow.get(), &StartupResumeFlow::startupFinished);
    TaskProbe<void> startup(m_flow->runStartup());
    QVERIFY(pumpUntil([this] { return m_calls.contains(QStringLiteral("upload")); }));
    QCOMPARE(m_calls, (QStringList{"hydrate", "hub", "store", "callReady", "upload"}));
    // The first upgrade check 300 ms after the upload configuration.
    (*m_clock)->advance(StartupResumeFlow::upgradeCheckDelayMs - 1);
    QVERIFY(!m_calls.contains(QStringLiteral("upgrade")));
    QVERIFY(!startup.isDone());
    (*m_clock)->advance(1);
    QVERIFY(startup.waitDone());
    QCOMPARE(m_calls.count(QStringLiteral("upgrade")), 1);
    QVERIFY(m_flow->isStartupDone());
    QCOMPARE(finished.size(), 1);
}

void StartupResumeFlowTest::startupWithoutTokenOnlyChecksForUpgrade() {
    make(false);
    QVERIFY(finishStartup());
    // The upload refresh itself returns without a token; the upgrade check still runs.
    QCOMPARE(m_calls, QStringList{"upgrade"});
}

void StartupResumeFlowTest::upgradeCheckOncePerFlow() {
    make();
    QVERIFY(finishStartup());
    m_calls.clear();
    // A second start-up of the same flow (the page shown again) refreshes but checks no second time.
    TaskProbe<void> again(m_flow->runStartup());
    QVERIFY(again.waitDone());
    QCOMPARE(m_calls, (QStringList{"hydrate", "hub", "store", "callReady", "upload"}));
}

void StartupResumeFlowTest::failedUploadStepIsLogged_data() {
    QTest::addColumn<bool>("tokenCheckThrows");
    QTest::addColumn<QString>("logged");
    QTest::addColumn<QStringList>("calls");
    QTest::newRow("the token check") << true
                                     << "[MainScreen] upload config refresh skipped, the token check failed: "
                                        "keyring locked"
                                     << QStringList{"hydrate", "hub", "store", "callReady", "upgrade"};
    QTest::newRow("the refresh") << false << "[MainScreen] upload config refresh failed: service unreachable"
                                 << QStringList{"hydrate", "hub", "store", "callReady", "upload", "upgrade"};
}

void StartupResumeFlowTest::failedUploadStepIsLogged() {
    QFETCH(bool, tokenCheckThrows);
    QFETCH(QString, logged);
    QFETCH(QStringList, calls);
    make();
    // The start-up's own check passes; the upload refresh's check fails, or the refresh itself.
    m_tokenChecksBeforeFailure = tokenCheckThrows ? 1 : -1;
    m_uploadThrows = !tokenCheckThrows;
    LogCapture log;
    // The start-up goes on to its upgrade check either way.
    QVERIFY(finishStartup());
    QCOMPARE(m_calls, calls);
    QVERIFY2(log.contains(logged), qPrintable(log.lines().join(u'\n')));
}

void StartupResumeFlowTest::resume_data() {
    QTest::addColumn<qint64>("awayMs");
    QTest::addColumn<bool>("call");
    QTest::addColumn<QStringList>("calls");

    const QStringList session{"token", "hubSession", "scene", "callReady"};
    QTest::newRow("1 s") << qint64(1000) << false << QStringList{};
    QTest::newRow("1199 ms") << qint64(1199) << false << QStringList{};
    QTest::newRow("1 s during a call") << qint64(1000) << true << (QStringList{"upload"} + session);
    QTest::newRow("1200 ms") << qint64(1200) << false
                             << (QStringList{"upgrade", "upload", "location:app_resumed"} + session);
    QTest::newRow("179999 ms") << qint64(179999) << false
                               << (QStringList{"upgrade", "upload", "location:app_resumed"} + session);
    QTest::newRow("180 s") << qint64(180000) << false
                           << (QStringList{"upgrade", "reset", "upload", "location:app_resumed"} + session);
    QTest::newRow("180 s during a call")
        << qint64(180000) << true << (QStringList{"reset", "upload"} + session);
}

void StartupResumeFlowTest::resume() {
    QFETCH(qint64, awayMs);
    QFETCH(bool, call);
    QFETCH(QStringList, calls);
    make();
    QVERIFY(finishStartup());
    m_calls.clear();
    m_callUnderWay = call;
    QSignalSpy handled(m_flow.get(), &StartupResumeFlow::resumeHandled);

    LogCapture log;
    m_flow->enterBackground();
    (*m_clock)->advance(awayMs / 2);
    // A second report of the background does not restart the count.
    m_flow->enterBackground();
    (*m_clock)->advance(awayMs - awayMs / 2);
    QVERIFY(m_flow->isInBackground());
    m_flow->resume();
    QVERIFY(!m_flow->isInBackground());
    QCOMPARE(handled.size(), 1);
    QVERIFY(pumpUntil([&] { return m_calls.size() >= calls.size(); }));
    // The steps start together; only the session refresh has an order of its own.
    QStringList made = m_calls;
    made.sort();
    calls.sort();
    QCOMPARE(made, calls);
    const QString skip =
        QStringLiteral("[MainScreen] Skip resume refresh: short background %1ms").arg(awayMs);
    QCOMPARE(log.contains(skip), calls.isEmpty());
    // The encrypted session is reset before the token is looked at, and the token before the hub session.
    if (m_calls.contains(QStringLiteral("reset"))) {
        QVERIFY(m_calls.indexOf(QStringLiteral("reset")) < m_calls.indexOf(QStringLiteral("token")));
    }
    if (!calls.isEmpty()) {
        QVERIFY(m_calls.indexOf(QStringLiteral("token")) < m_calls.indexOf(QStringLiteral("hubSession")));
    }
}

void StartupResumeFlowTest::resumeWithoutBackgroundDoesNothing() {
    make();
    QVERIFY(finishStartup());
    m_calls.clear();
    QSignalSpy handled(m_flow.get(), &StartupResumeFlow::resumeHandled);
    (*m_clock)->advance(600000);
    m_flow->resume();
    QCOMPARE(handled.size(), 0);
    QVERIFY(m_calls.isEmpty());
}

PELORA_TEST_GUILESS_MAIN(StartupResumeFlowTest)
#include "startup_resume_flow_test.moc"
