// The live pages with the service out of reach: each shows its own failure text, never a transport's marker
// ("network_error") or an error class's English name.

#include "live/live_wealth_registry.h"
#include "live_pages_rig.h"
#include "main/test_registry.h"
#include "screens/live/live_cert_screen.h"
#include "screens/live/live_earnings_screen.h"
#include "screens/live/live_leaderboard_screen.h"
#include "screens/live/live_paged_list.h"
#include "screens/live/live_withdraw_accounts_screen.h"

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTabBar>
#include <QTest>

#include <algorithm>

using namespace livepages;

namespace {

// Every text a person can read on `page`.
QStringList unTexts(const QWidget* page) {
    QStringList texts;
    for (const QLabel* label : page->findChildren<QLabel*>()) {
        // isVisibleTo asks whether the label would show once the page is shown, so a widget hidden
        // within the page is left out whether or not the page itself is on screen.
        if (label->isVisibleTo(page)) {
            texts << label->text();
        }
    }
    for (const QAbstractButton* button : page->findChildren<QAbstractButton*>()) {
        if (button->isVisibleTo(page)) {
            texts << button->text();
        }
    }
    return texts;
}

// A word joined by an underscore, or the name of an error class.
const QRegularExpression kUnToken(QStringLiteral("[A-Za-z]+_[A-Za-z]+|Error|Exception"));

} // namespace

// Each data row names one page. The test cuts off the live routes, waits until that page has
// settled into its failure, and then checks the collected texts twice: the expected failure text
// is among them, and none of them matches kUnToken.
class LiveUnreachableTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup() { m_rig.reset(); }
    void failuresShowNoTransportText_data();
    void failuresShowNoTransportText();

private:
    std::unique_ptr<liverig::Rig> m_rig;
    // hooks() captures the address of this object, so init assigns into it in place, and the pages
    // built with it are destroyed before the test method returns.
    Hooked m_hooked;
};

void LiveUnreachableTest::init() {
    m_hooked = Hooked();
    m_rig = std::make_unique<liverig::Rig>();
    QVERIFY(m_rig->start());
    m_rig->desk().seedEarningsDemo();
    QVERIFY(m_rig->signIn(QStringLiteral("alice")));
}

void LiveUnreachableTest::failuresShowNoTransportText_data() {
    QTest::addColumn<QString>("page");
    QTest::addColumn<QString>("shown"); // the failure text the page shows, among its other texts
    QTest::newRow("earnings card") << "earnings"
                                   << "加载收益失败，点击重试";
    QTest::newRow("order list") << "orders"
                                << "加载提现记录失败";
    QTest::newRow("payout accounts") << "accounts"
                                     << "加载收款账号失败";
    // The empty text switches off the presence check for this row. The token check still covers
    // the page and its recorded toast.
    QTest::newRow("certification toast") << "cert" << QString();
    QTest::newRow("leaderboard") << "leaderboard"
                                 << "加载榜单失败";
}

void LiveUnreachableTest::failuresShowNoTransportText() {
    QFETCH(QString, page);
    QFETCH(QString, shown);
    localsvc::ServiceKnobs& knobs = m_rig->service().knobs();
    for (const char* path : {"/live/earnings/summary", "/live/earnings/sessions", "/live/withdraw/orders",
                             "/live/withdraw/accounts", "/live/withdraw/rules", "/live/withdraw/cert",
                             "/live/leaderboard", "/live/wealth"}) {
        // This comes after init has signed in and before a page is built, so the sign-in succeeds
        // and the page's first load already fails.
        knobs.dropRequests(liverig::Rig::route(QString::fromLatin1(path)), -1);
    }
    // Declared ahead of shownPage so that it is destroyed after the leaderboard constructed from
    // it.
    LiveWealthRegistry levels;
    std::unique_ptr<QWidget> shownPage;
    if (page == u"earnings") {
        auto* screen = new LiveEarningsScreen(m_hooked.hooks());
        shownPage.reset(screen);
        screen->show();
        QVERIFY(pumpUntil([screen] { return screen->retryButton() != nullptr; }));
    } else if (page == u"orders") {
        auto* screen = new LiveEarningsScreen(m_hooked.hooks());
        shownPage.reset(screen);
        screen->show();
        screen->tabs()->setCurrentIndex(1);
        // The condition is polled, so orders() is tested for null before its text is read.
        QVERIFY(
            pumpUntil([&] { return screen->orders() && screen->orders()->emptyAreaText().startsWith(shown); }));
    } else if (page == u"accounts") {
        auto* screen = new LiveWithdrawAccountsScreen(false, std::nullopt, m_hooked.hooks());
        shownPage.reset(screen);
        screen->show();
        QVERIFY2(pumpUntil([&] { return screen->bodyText().startsWith(shown); }),
                 qPrintable(screen->bodyText()));
    } else if (page == u"cert") {
        auto* screen = new LiveCertScreen(m_hooked.hooks());
        shownPage.reset(screen);
        screen->show();
        screen->nameField()->setText(QStringLiteral("艾丽斯"));
        screen->idField()->setText(QStringLiteral("11010519491231002X"));
        runTask(screen->submit());
        // The certification failure arrives through the feedback hook, so it is awaited by running
        // submit() to its end and counted here.
        QCOMPARE(m_hooked.feedback.size(), 1);
    } else {
        auto* screen = new LiveLeaderboardScreen(levels);
        shownPage.reset(screen);
        screen->resize(420, 800);
        screen->show();
        QVERIFY(pumpUntil([screen] {
            LiveBoardTab* tab = screen->boardTab(0);
            // A retry button that exists but is hidden does not count as a failure shown, hence
            // the visibility test after the two null checks.
            return tab && tab->retryButton() && tab->retryButton()->isVisibleTo(screen);
        }));
    }
    drainEvents();
    // Toasts are recorded by the hook and not drawn on the page, so they are added to the texts by
    // hand.
    const QStringList texts = unTexts(shownPage.get()) + m_hooked.feedback;
    if (!shown.isEmpty()) {
        QVERIFY2(
            std::any_of(texts.begin(), texts.end(), [&](const QString& t) { return t.startsWith(shown); }),
            qPrintable(texts.join(u'|')));
    }
    // For example "network_error" matches the first alternative and "TimeoutError" the second,
    // while "加载榜单失败" matches neither. The match is case sensitive and may fall anywhere in the
    // text.
    for (const QString& text : texts) {
        QVERIFY2(!kUnToken.match(text).hasMatch(), qPrintable(text));
    }
}

PELORA_TEST_MAIN(LiveUnreachableTest)

#include "live_unreachable_test.moc"
