// The connection-state view: icon and tooltip for each state, and following the provider.

#include "local_service/local_service.h"
#include "main/test_registry.h"
#include "models/token_model.h"
#include "platform/secret_store.h"
#include "session/http_util.h"
#include "session/storage_provider.h"
#include "signal/signalr_provider.h"
#include "state/hub_status.h"
#include "support/local_service_fixture.h"
#include "support/run_task.h"
#include "utils/crypto_session_manager.h"
#include "widgets/signalr_connection_indicator.h"

#include <QImage>
#include <QTest>

#include <memory>

// Checks the indicator in three ways: set by hand without a provider, driven by a provider talking
// to a local service, and left alive after its provider is destroyed.
class SignalRConnectionIndicatorTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void showsEachState_data();
    void showsEachState();
    void followsTheProvider();
    void hubHandlesLapseWithTheProvider();
};

namespace {

// True when some pixel of `image` is close to `color` (anti-aliased edges aside).
bool hasColor(const QImage& image, const QColor& color) {
    // Scans row by row and stops at the first match. A pixel must be nearly opaque, with alpha
    // above 200, and each channel less than 8 away: for a green channel of 152, values from 145 to
    // 159 pass.
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c.alpha() > 200 && qAbs(c.red() - color.red()) < 8 && qAbs(c.green() - color.green()) < 8 &&
                qAbs(c.blue() - color.blue()) < 8) {
                return true;
            }
        }
    }
    return false;
}

QCoro::Task<TokenEnsureResult> tokenOk() {
    co_return TokenEnsureResult{true, false};
}

// The url is taken by value because a coroutine copies its parameters into its own frame; a
// reference could outlive the string it was bound to.
QCoro::Task<std::optional<ImDispatchResponse>> dispatchTo(QString url) {
    co_return ImDispatchResponse{url, QStringLiteral("node-1")};
}

} // namespace

void SignalRConnectionIndicatorTest::showsEachState_data() {
    QTest::addColumn<SignalRConnectionState>("state");
    QTest::addColumn<QString>("toolTip");
    QTest::addColumn<QColor>("color");
    // Connecting and reconnecting share orange, so colour alone cannot tell them apart and the
    // tooltip has to.
    const QColor grey(0x9e, 0x9e, 0x9e), orange(0xff, 0x98, 0x00), green(0x4c, 0xaf, 0x50),
        red(0xf4, 0x43, 0x36);
    QTest::newRow("disconnected") << SignalRConnectionState::disconnected << QStringLiteral("连接已断开")
                                  << grey;
    QTest::newRow("connecting") << SignalRConnectionState::connecting << QStringLiteral("正在连接...")
                                << orange;
    QTest::newRow("connected") << SignalRConnectionState::connected << QStringLiteral("已连接") << green;
    QTest::newRow("reconnecting") << SignalRConnectionState::reconnecting << QStringLiteral("正在重新连接...")
                                  << orange;
    QTest::newRow("failed") << SignalRConnectionState::failed << QStringLiteral("连接失败") << red;
}

void SignalRConnectionIndicatorTest::showsEachState() {
    QFETCH(SignalRConnectionState, state);
    QFETCH(QString, toolTip);
    QFETCH(QColor, color);
    // Without a provider the state comes from showState alone.
    SignalRConnectionIndicator indicator(nullptr);
    indicator.showState(state);
    indicator.show();
    // Waits until the window is on screen, so that size and pixels are read from a widget that has
    // been laid out.
    QVERIFY(QTest::qWaitForWindowExposed(&indicator));
    QCOMPARE(indicator.shownState(), state);
    QCOMPARE(indicator.toolTip(), toolTip);
    QCOMPARE(indicator.size(), QSize(18, 18));
    const QImage shown = indicator.grab().toImage();
    QVERIFY(hasColor(shown, color));
    // The two states sharing a glyph differ only in their tooltips; the others look different.
    for (SignalRConnectionState other : {SignalRConnectionState::disconnected,
                                         SignalRConnectionState::connected, SignalRConnectionState::failed}) {
        // Skips comparing a state with itself. The connected row is compared with two others,
        // while the connecting row is compared with all three.
        if (other != state) {
            QVERIFY(SignalRConnectionIndicator::iconFor(other).toImage() !=
                    SignalRConnectionIndicator::iconFor(state).toImage());
        }
    }
}

// Takes a provider through a real connect and disconnect against the local service, with the token
// check and the dispatch lookup replaced by ready answers.
void SignalRConnectionIndicatorTest::followsTheProvider() {
    testkit::LocalServiceFixture world(testkit::usersSeed({{1, QStringLiteral("ann")}}));
    QVERIFY(world.start());
    world.storeIssuedToken(1);
    localsvc::LocalService& service = world.service();

    SignalRProvider::Operations operations;
    operations.ensureValidToken = [] { return tokenOk(); };
    const QString url = service.hub().dispatchUrl();
    operations.fetchDispatch = [url] { return dispatchTo(url); };
    operations.setOnTokenRefreshed = [](std::function<void()>) {};
    {
        SignalRProvider provider(operations);
        // Declared after the provider, so it is destroyed first when the scope ends.
        SignalRConnectionIndicator indicator(&provider);
        QCOMPARE(indicator.toolTip(), QStringLiteral("连接已断开"));
        QList<SignalRConnectionState> seen;
        // Connected after the indicator is built: Qt runs direct slots in connection order, so an
        // indicator that connects in its constructor has already updated when this reads its
        // state.
        connect(&provider, &SignalRProvider::changed, this, [&] { seen << indicator.shownState(); });
        runTask(provider.bootstrap());
        QCOMPARE(indicator.shownState(), SignalRConnectionState::connected);
        QCOMPARE(indicator.toolTip(), QStringLiteral("已连接"));
        // Connecting is over by the time bootstrap returns, so it can be seen only through the
        // states collected on each change.
        QVERIFY(seen.contains(SignalRConnectionState::connecting));

        runTask(provider.disconnectSignalR());
        QCOMPARE(indicator.toolTip(), QStringLiteral("连接已断开"));
    }
}

// Pages keep the hub through these handles; a provider gone must read as no hub, never as a dangling one.
void SignalRConnectionIndicatorTest::hubHandlesLapseWithTheProvider() {
    SignalRProvider::Operations operations;
    operations.ensureValidToken = [] { return tokenOk(); };
    operations.fetchDispatch = [] { return dispatchTo(QStringLiteral("ws://127.0.0.1:9/hub")); };
    operations.setOnTokenRefreshed = [](std::function<void()>) {};
    // Held by pointer so that the provider can be destroyed in the middle of the test while its
    // handles stay in scope.
    auto provider = std::make_unique<SignalRProvider>(operations);
    const HubRef ref(provider.get());
    // Copied while the provider is alive, to show that a copy lapses as well as the handle it came
    // from.
    const HubRef copy = ref;
    HubStatus status(provider.get());
    // Outlives the provider too, so its own destruction at the end of the test must cope with a
    // provider that is gone.
    SignalRConnectionIndicator indicator(provider.get());
    QCOMPARE(ref.get(), provider.get());
    QCOMPARE(copy.get(), provider.get());
    QCOMPARE(status.state(), SignalRConnectionState::disconnected);
    // The test never calls bootstrap, so the provider exists but is not connected.
    QVERIFY(!HubStatus::isConnected(provider.get()));

    provider.reset();
    QCOMPARE(ref.get(), nullptr);
    QCOMPARE(copy.get(), nullptr);
    QCOMPARE(status.state(), SignalRConnectionState::disconnected);
    // The lapsed handle yields null, and isConnected must accept that and answer false.
    QVERIFY(!HubStatus::isConnected(ref.get()));
    QCOMPARE(HubRef().get(), nullptr);
}

PELORA_TEST_MAIN(SignalRConnectionIndicatorTest)
#include "signalr_connection_indicator_test.moc"
