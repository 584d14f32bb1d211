// The earnings page and the certification page against the local service's live desk: the summary, the
// two lists, an order's rows and steps, cancelling a pending order, reloading after a pushed page; the
// certification's patterns, its confirmation and what it leaves behind.

#include "live/live_format.h"
#include "live_pages_rig.h"
#include "main/test_registry.h"
#include "repositories/upload_config_repository.h"
#include "screens/live/live_cert_screen.h"
#include "screens/live/live_earnings_screen.h"
#include "support/log_capture.h"
#include "support/test_screenshot.h"
#include "theme/app_theme.h"

#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QTabBar>
#include <QTest>

using namespace livepages;

namespace {

QString earnLabel(QWidget* tile, const QString& name) {
    auto* label = tile->findChild<QLabel*>(name);
    return label ? label->text() : QStringLiteral("<none>");
}

// Needs the orders list to exist, so a test calls showOrders() first. The cast is unchecked and
// holds only while every row of that list is a LiveWithdrawOrderTile. Rows that are not built are
// not in the result.
QList<LiveWithdrawOrderTile*> orderTiles(const LiveEarningsScreen& screen) {
    QList<LiveWithdrawOrderTile*> tiles;
    for (QWidget* row : screen.orders()->builtRows()) {
        tiles << static_cast<LiveWithdrawOrderTile*>(row);
    }
    return tiles;
}

// Matches on the text the user sees, not on the order's status number. It returns the first match
// in row order, or null when no built row shows that text.
LiveWithdrawOrderTile* tileOfStatus(const LiveEarningsScreen& screen, const QString& statusText) {
    for (LiveWithdrawOrderTile* tile : orderTiles(screen)) {
        if (earnLabel(tile, QStringLiteral("orderStatus")) == statusText) {
            return tile;
        }
    }
    return nullptr;
}

// Allows each channel to differ by up to 8, so 100 matches 108 but not 109. Alpha is not compared.
bool earnNear(const QColor& a, const QColor& b) {
    return qAbs(a.red() - b.red()) <= 8 && qAbs(a.green() - b.green()) <= 8 && qAbs(a.blue() - b.blue()) <= 8;
}

// How many pixels of the bottom two rows of tab `index` have `color`.
int earnTabFoot(QTabBar* tabs, int index, const QColor& color) {
    const QImage shot = tabs->grab().toImage();
    const QRect tab = tabs->tabRect(index);
    int count = 0;
    // QRect::bottom() is the last row inside the rectangle, so bottom - 1 and bottom are both part
    // of the tab.
    for (int y = tab.bottom() - 1; y <= tab.bottom(); ++y) {
        for (int x = tab.left(); x <= tab.right(); ++x) {
            count += earnNear(shot.pixelColor(x, y), color) ? 1 : 0;
        }
    }
    return count;
}

} // namespace

// Qt Test runs init() before and cleanup() after every test function and every data row, so each
// starts with a fresh service, fresh demo data and an empty record of what the pages asked for.
// The tests then drive a real screen and compare three things: what it shows, what m_hooked
// recorded, and how many requests the service counted.
class LiveEarningsPagesTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    // Runs after the test's own locals are gone, so a screen held in a local is destroyed before
    // the service it talks to.
    void cleanup() { m_rig.reset(); }
    void sessionTexts_data();
    void sessionTexts();
    void orderLines_data();
    void orderLines();
    void summaryAndSessions();
    void tabsAreTheAppsTabRow();
    void ordersShowTheirProgress();
    void progressTextsStayInTheirColumns();
    void cancellingAPendingOrder();
    void decliningTheCancelSendsNothing();
    void returningFromAPushedPageReloads();
    void aFailedSummaryOffersARetry();
    void certificationChecks_data();
    void certificationChecks();
    void certificationSucceedsAndForgetsTheFields();
    void aRefusedCertificationShowsNoPersonalData();

private:
    // Opens the page with plain LiveWithdrawPage objects behind its two buttons, so a test can
    // finish a pushed page without going through a real form. It waits until both the summary and
    // the first sessions are there, so callers may dereference summary() straight away.
    std::unique_ptr<LiveEarningsScreen> openEarnings() {
        auto screen = std::make_unique<LiveEarningsScreen>(
            m_hooked.hooks(),
            LiveEarningsScreen::Pages{[](const LiveEarningsSummary&) { return new LiveWithdrawPage; },
                                      [] { return new LiveWithdrawPage; }});
        screen->resize(420, 900);
        screen->show();
        LiveEarningsScreen* shown = screen.get();
        // QVERIFY leaves its function with a bare return, which does not compile in a function
        // that returns a value, so it sits in a lambda of its own. A timeout is recorded as a
        // failure, but the screen is still returned.
        [&] {
            QVERIFY(pumpUntil(
                [shown] { return shown->summary().has_value() && shown->sessions()->itemCount() > 0; }));
        }();
        return screen;
    }
    // Tab 1 holds the orders, and its list is null until the tab is first shown, hence the null
    // check before the count. The demo data has five orders. A failure here leaves only this
    // helper, and the caller runs on.
    void showOrders(LiveEarningsScreen& screen) {
        screen.tabs()->setCurrentIndex(1);
        QVERIFY(pumpUntil([&] { return screen.orders() && screen.orders()->itemCount() == 5; }));
    }
    QString route(const QString& path) const { return liverig::Rig::route(path); }
    // Counts what reached the service since init(). Opening a page already makes requests, so
    // tests that watch for a reload note the count first and compare the difference.
    int requests(const QString& path) { return m_rig->service().knobs().requestCount(route(path)); }

    std::unique_ptr<liverig::Rig> m_rig;
    // Stands in for the app around the pages: it records feedback, questions, previews and pushed
    // pages, and it answers the questions.
    Hooked m_hooked;
};

void LiveEarningsPagesTest::init() {
    // A replaced record also drops settings such as confirmAnswer and holdQuestions, which would
    // otherwise carry over from the test before.
    m_hooked = Hooked();
    m_rig = std::make_unique<liverig::Rig>();
    QVERIFY(m_rig->start());
    // The demo data and the sign-in both need the started service. Seeding comes before any screen
    // opens, so the first load already finds it.
    m_rig->desk().seedEarningsDemo();
    QVERIFY(m_rig->signIn(QStringLiteral("alice")));
    // Stored pictures resolve through the service's upload configuration.
    QVERIFY(runTask(UploadConfigRepository::refresh()));
}

void LiveEarningsPagesTest::sessionTexts_data() {
    QTest::addColumn<QString>("title");
    QTest::addColumn<qint64>("seconds");
    QTest::addColumn<QString>("shownTitle");
    QTest::addColumn<QString>("duration");
    // 3599 seconds are 59 * 60 + 59, the longest duration shown without an hour part. With no
    // title the session id takes its place.
    QTest::newRow("untitled, under an hour")
        << QString() << qint64(3599) << QStringLiteral("直播 #12") << QStringLiteral("时长 59:59");
    // 3725 seconds are 1 hour, 2 minutes and 5 seconds. Once there is an hour part, the minutes
    // are padded to two digits.
    QTest::newRow("titled, over an hour") << QStringLiteral("周五夜聊") << qint64(3725)
                                          << QStringLiteral("周五夜聊") << QStringLiteral("时长 1:02:05");
}

void LiveEarningsPagesTest::sessionTexts() {
    QFETCH(QString, title);
    QFETCH(qint64, seconds);
    LiveEarningsSession session;
    session.sessionId = 12;
    session.title = title;
    session.durationSeconds = seconds;
    session.giftCount = 4;
    session.earnAmount = LiveMoney::fromCents(1250);
    // 12500 hundredths are 125 coins, shown without decimals, while the 1250 hundredths of the
    // amount keep theirs as 12.50.
    session.earnCoins = LiveMoney::fromCents(12500);
    QTEST(LiveEarningsSessionTile::titleOf(session), "shownTitle");
    QFETCH(QString, duration);
    // The separator in front of the duration means another part comes before it. That part is not
    // checked, so the test looks for a fragment and prints the whole subtitle on failure.
    QVERIFY2(LiveEarningsSessionTile::subtitleOf(session).contains(QStringLiteral(" · ") + duration +
                                                                   QStringLiteral(" · 礼物 4 个")),
             qPrintable(LiveEarningsSessionTile::subtitleOf(session)));
    LiveEarningsSessionTile tile(session);
    QCOMPARE(earnLabel(&tile, QStringLiteral("liveEarnAmount")), QStringLiteral("+12.50 元"));
    QCOMPARE(earnLabel(&tile, QStringLiteral("liveEarnCoins")), QStringLiteral("125 金币"));
}

void LiveEarningsPagesTest::orderLines_data() {
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("accountNo");
    QTest::addColumn<qint64>("feeCents");
    QTest::addColumn<QString>("account");
    QTest::addColumn<QString>("fee");
    // Without an account number the line names the payment QR code instead. A fee of 150
    // hundredths on 10000 leaves 9850, shown as 98.50.
    QTest::newRow("bank without number")
        << QStringLiteral("bank") << QString() << qint64(150) << QStringLiteral("银行卡 收款二维码")
        << QStringLiteral("手续费 1.50 元 · 实际到账 98.50 元");
    // A fee of zero gives an empty line, not one that says 0.00.
    QTest::newRow("no fee") << QStringLiteral("wechat") << QStringLiteral("wx_alice") << qint64(0)
                            << QStringLiteral("微信 wx_alice") << QString();
    // A type with no label of its own is shown as the service sent it.
    QTest::newRow("other type") << QStringLiteral("paypal") << QString() << qint64(0)
                                << QStringLiteral("paypal 收款二维码") << QString();
}

void LiveEarningsPagesTest::orderLines() {
    QFETCH(QString, type);
    QFETCH(QString, accountNo);
    QFETCH(qint64, feeCents);
    LiveWithdrawOrder order;
    order.accountType = type;
    // For a row without a number the field keeps its default, which is how an order without one
    // looks.
    if (!accountNo.isEmpty()) {
        order.accountNo = accountNo;
    }
    order.amount = LiveMoney::fromCents(10000);
    order.fee = LiveMoney::fromCents(feeCents);
    // The order carries the net amount as a field of its own, so it is derived here to keep the
    // three amounts consistent.
    order.actualAmount = order.amount - order.fee;
    QTEST(LiveWithdrawOrderTile::accountLine(order), "account");
    QTEST(LiveWithdrawOrderTile::feeLine(order), "fee");
}

void LiveEarningsPagesTest::summaryAndSessions() {
    auto screen = openEarnings();
    // The line is checked twice, once from the function that builds it and once, below, from the
    // label on the page, so a label that was never filled would show up.
    QCOMPARE(LiveEarningsScreen::rateLine(*screen->summary()),
             QStringLiteral("10 金币 = 1 元 · 单笔最低提现 100.00 元"));
    auto* rate = screen->findChild<QLabel*>(QStringLiteral("earningsRate"));
    QVERIFY(rate);
    QCOMPARE(rate->text(), QStringLiteral("10 金币 = 1 元 · 单笔最低提现 100.00 元"));
    // 52 sessions of 25.00; pending 100.00 and paid 100.00 are not withdrawable.
    QCOMPARE(formatLiveMoney(screen->summary()->withdrawableAmount), QStringLiteral("1100.00"));
    // One page of the 52 sessions; opening the page does not load the rest.
    QCOMPARE(screen->sessions()->itemCount(), 20);
    // The rows may be built later than the items arrive, and first() on an empty list is not
    // allowed.
    QVERIFY(pumpUntil([&] { return !screen->sessions()->builtRows().isEmpty(); }));
    // Makes sure the newest entry has no title, since the comparison below expects the fallback
    // made from its id.
    QVERIFY(screen->sessions()->items().front().title.isEmpty());
    auto* first = screen->sessions()->builtRows().first();
    QCOMPARE(earnLabel(first, QStringLiteral("sessionTitle")),
             QStringLiteral("直播 #%1").arg(screen->sessions()->items().front().sessionId));
    // The orders list is made when its tab is first shown.
    QVERIFY(!screen->orders());
    // The count confirms it from the service's side: opening the page asks for no orders.
    QCOMPARE(requests(QStringLiteral("/live/withdraw/orders")), 0);
    saveTestScreenshot(screen->grab(), QStringLiteral("live_earnings"));
}

void LiveEarningsPagesTest::tabsAreTheAppsTabRow() {
    auto screen = openEarnings();
    QTabBar* tabs = screen->tabs();
    const ColorScheme& colors = AppTheme::current().scheme;
    // Each tab is chosen in turn, so the underline has to move and not just be drawn under the
    // first tab.
    for (int chosen : {0, 1}) {
        tabs->setCurrentIndex(chosen);
        const int other = 1 - chosen;
        // The chosen tab is underlined across its width in the primary colour, the other not at all.
        QVERIFY(earnTabFoot(tabs, chosen, colors.primary) >= 2 * tabs->tabRect(chosen).width() * 9 / 10);
        QCOMPARE(earnTabFoot(tabs, other, colors.primary), 0);
        // Neither is framed or filled: beside the text lies the page.
        const QImage shot = tabs->grab().toImage();
        const QRect tab = tabs->tabRect(other);
        // Samples a point 4 pixels in from the left edge at half height, where a fill would show,
        // and then one just below the top edge, where a frame would.
        QVERIFY(earnNear(shot.pixelColor(tab.left() + 4, tab.center().y()),
                         tabs->palette().color(QPalette::Window)));
        QVERIFY(earnNear(shot.pixelColor(tab.center().x(), tab.top() + 1),
                         tabs->palette().color(QPalette::Window)));
    }
    saveTestScreenshot(screen->grab(), QStringLiteral("live_earnings_tabs"));
}

void LiveEarningsPagesTest::ordersShowTheirProgress() {
    auto screen = openEarnings();
    showOrders(*screen);
    // All five orders fit in the first page, so the list already knows that it has reached the
    // end.
    QCOMPARE(screen->orders()->footerText(), QStringLiteral("没有更多了"));

    LiveWithdrawOrderTile* paid = tileOfStatus(*screen, QStringLiteral("已打款"));
    QVERIFY(paid);
    QCOMPARE(paid->findChild<QLabel*>(QStringLiteral("orderStatus"))->palette().color(QPalette::WindowText),
             QColor(0x16, 0xA3, 0x4A));
    const auto* steps = paid->findChild<LiveWithdrawProgress*>(QStringLiteral("liveWithdrawProgress"));
    QVERIFY(steps);
    QCOMPARE(steps->steps().size(), 3);
    // A paid order has been through all three steps, so none may still look open.
    for (const LiveWithdrawProgress::Step& step : steps->steps()) {
        QVERIFY(step.done);
    }
    QCOMPARE(steps->steps()[2].label, QStringLiteral("已到账"));
    // Only the start of the year is compared: the last step must show a time, but which one is
    // left open.
    QVERIFY(steps->steps()[2].detail.startsWith(QStringLiteral("20")));
    QCOMPARE(earnLabel(paid, QStringLiteral("orderFee")),
             QStringLiteral("手续费 1.50 元 · 实际到账 98.50 元"));
    QVERIFY(paid->transferButton());
    // A paid order offers the transfer picture and no cancelling; the pending order below has it
    // the other way round.
    QVERIFY(!paid->cancelButton());
    paid->transferButton()->click();
    QCOMPARE(m_hooked.previews.size(), 1);
    // The stored path becomes a full address that depends on the running service, so only its end
    // is compared.
    QVERIFY(m_hooked.previews.first().endsWith(QStringLiteral("image/live/transfer_1.png")));

    LiveWithdrawOrderTile* unknown = tileOfStatus(*screen, QStringLiteral("未知"));
    QVERIFY(unknown);
    // A status the page does not know must not offer to cancel the order.
    QVERIFY(!unknown->cancelButton());
    LiveWithdrawOrderTile* rejected = tileOfStatus(*screen, QStringLiteral("已驳回"));
    QVERIFY(rejected);
    // The rejected order has no fee label at all, as opposed to an empty one.
    QCOMPARE(earnLabel(rejected, QStringLiteral("orderFee")), QStringLiteral("<none>"));
    QCOMPARE(earnLabel(rejected, QStringLiteral("orderAudit")), QStringLiteral("审核说明：收款人信息有误"));
    LiveWithdrawOrderTile* pending = tileOfStatus(*screen, QStringLiteral("待打款"));
    QVERIFY(pending);
    QVERIFY(pending->cancelButton());
    QVERIFY(!pending->transferButton());
    const auto* pendingSteps =
        pending->findChild<LiveWithdrawProgress*>(QStringLiteral("liveWithdrawProgress"));
    QVERIFY(pendingSteps);
    QCOMPARE(pendingSteps->steps().size(), 3);
    // A pending order still lists all three steps: the second is open and says that it is being
    // processed, and the third has no detail yet.
    QCOMPARE(pendingSteps->steps()[1].done, false);
    QCOMPARE(pendingSteps->steps()[1].detail, QStringLiteral("处理中，请耐心等待"));
    QVERIFY(pendingSteps->steps()[2].detail.isEmpty());
    saveTestScreenshot(pending->grab(), QStringLiteral("live_earnings_pending_order"));
    saveTestScreenshot(screen->grab(), QStringLiteral("live_earnings_orders"));
}

// Paints the progress row alone at a narrow width and checks that every pixel between the columns
// is background, so text that is too long must be cut or wrapped within its own column.
void LiveEarningsPagesTest::progressTextsStayInTheirColumns() {
    // At this width the review detail and the submit time are wider than their columns.
    constexpr int kColumn = 70;
    constexpr int kGap = 6;
    LiveWithdrawOrder order;
    order.status = 0;
    order.createTime = QDateTime(QDate(2025, 6, 14), QTime(15, 6));
    LiveWithdrawProgress progress(order, QColor(0xFF, 0x8A, 0x00));
    // Three columns of 70 and two gaps of 6 make 222 pixels, which puts the gaps at 70 to 75 and
    // 146 to 151.
    progress.resize(3 * kColumn + 2 * kGap, progress.sizeHint().height());
    QCOMPARE(progress.steps()[0].detail, formatLiveTime(order.createTime));
    const QImage picture = progress.grab().toImage();
    // The grabbed picture is measured in device pixels, while the column sizes are logical ones,
    // so every position below is multiplied by this ratio.
    const qreal ratio = picture.devicePixelRatio();
    // The last step of a pending order has no detail: its lower right corner is the background.
    const QRgb background = picture.pixel(picture.width() - 1, picture.height() - 1);
    int inked = 0;
    for (int y = 0; y < picture.height(); ++y) {
        for (int gap = 0; gap < 2; ++gap) {
            // The second gap starts after two columns and one gap: 2 * 70 + 6 = 146, or 292 at a
            // ratio of 2.
            const int from = qRound(((gap + 1) * kColumn + gap * kGap) * ratio);
            for (int x = from; x < qRound(from + kGap * ratio); ++x) {
                QVERIFY2(picture.pixel(x, y) == background,
                         qPrintable(QStringLiteral("ink at %1,%2").arg(x).arg(y)));
            }
        }
        // Without this count a widget that painted nothing would pass the gap check.
        for (int x = 0; x < qRound(kColumn * ratio); ++x) {
            inked += picture.pixel(x, y) != background;
        }
    }
    // The first column is painted at all.
    QVERIFY(inked > 0);
}

void LiveEarningsPagesTest::cancellingAPendingOrder() {
    auto screen = openEarnings();
    showOrders(*screen);
    const LiveMoney before = screen->summary()->withdrawableAmount;
    // Opening the page has already asked for the summary, so the reload is measured against this
    // count.
    const int summaries = requests(QStringLiteral("/live/earnings/summary"));
    // Keeps the question unanswered, so the test can look at the page between the click and the
    // answer.
    m_hooked.holdQuestions = true;
    LiveWithdrawOrderTile* pending = tileOfStatus(*screen, QStringLiteral("待打款"));
    QVERIFY(pending);
    pending->cancelButton()->click();
    drainEvents();
    QCOMPARE(m_hooked.questions, QStringList{QStringLiteral("撤销提现|撤销后金币将退回余额，确定撤销？")});
    // While its question is open, a second click asks nothing more.
    QVERIFY(!pending->cancelButton()->isEnabled());
    // click() on a disabled button does nothing, so the number of held questions stays at one.
    pending->cancelButton()->click();
    drainEvents();
    QCOMPARE(m_hooked.heldQuestions.size(), 1);
    m_hooked.heldQuestions.first().complete(true);
    QVERIFY(pumpUntil([&] { return m_hooked.feedback.contains(QStringLiteral("已撤销")); }));
    QCOMPARE(requests(QStringLiteral("/live/withdraw/cancel")), 1);
    // Waits for both the repeated request and its effect: the 100.00 of the cancelled order can be
    // withdrawn again.
    QVERIFY(pumpUntil([&] {
        return requests(QStringLiteral("/live/earnings/summary")) == summaries + 1 &&
               screen->summary()->withdrawableAmount == before + LiveMoney::fromCents(10000);
    }));
    // The order stays in the list under another status, so there are still five tiles. The tile is
    // looked up afresh because the reload may have replaced the one held in `pending`.
    QVERIFY(pumpUntil([&] {
        return tileOfStatus(*screen, QStringLiteral("待打款")) == nullptr && orderTiles(*screen).size() == 5;
    }));
}

void LiveEarningsPagesTest::decliningTheCancelSendsNothing() {
    auto screen = openEarnings();
    showOrders(*screen);
    // The question is answered with no at once, so draining the events is enough to see the
    // result.
    m_hooked.confirmAnswer = false;
    LiveWithdrawOrderTile* pending = tileOfStatus(*screen, QStringLiteral("待打款"));
    pending->cancelButton()->click();
    drainEvents();
    QCOMPARE(m_hooked.questions.size(), 1);
    QCOMPARE(requests(QStringLiteral("/live/withdraw/cancel")), 0);
    QVERIFY(pending->cancelButton()->isEnabled());

    // A refused cancel shows the service's message and leaves the order.
    m_hooked.confirmAnswer = true;
    m_rig->service().knobs().refuse(route(QStringLiteral("/live/withdraw/cancel")),
                                    QStringLiteral("订单处理中"), 1);
    pending->cancelButton()->click();
    QVERIFY(pumpUntil([&] { return m_hooked.feedback.contains(QStringLiteral("订单处理中")); }));
    // The order is still pending, so its button must come back for another try.
    QVERIFY(pending->cancelButton()->isEnabled());
}

void LiveEarningsPagesTest::returningFromAPushedPageReloads() {
    auto screen = openEarnings();
    showOrders(*screen);
    const int summaries = requests(QStringLiteral("/live/earnings/summary"));
    const int orders = requests(QStringLiteral("/live/withdraw/orders"));
    const int sessions = requests(QStringLiteral("/live/earnings/sessions"));
    // The two pages are opened and finished one after the other, so each return can be counted on
    // its own.
    for (QPushButton* button : {screen->applyButton(), screen->accountsButton()}) {
        button->click();
        // An entry turns null once its page is deleted, so on the second pass a list that is not
        // empty proves nothing by itself.
        QVERIFY(pumpUntil([&] { return !m_hooked.pushed.isEmpty() && m_hooked.pushed.last(); }));
        m_hooked.pushed.last()->finish();
    }
    QVERIFY(pumpUntil([&] {
        // Each of the two returns reloads the summary and the orders once, hence plus 2.
        return requests(QStringLiteral("/live/earnings/summary")) == summaries + 2 &&
               requests(QStringLiteral("/live/withdraw/orders")) == orders + 2;
    }));
    // A pushed page changes withdrawals and accounts, not past sessions, so that list is not
    // loaded again.
    QCOMPARE(requests(QStringLiteral("/live/earnings/sessions")), sessions);
}

void LiveEarningsPagesTest::aFailedSummaryOffersARetry() {
    // Set before the screen exists, because the screen asks for the summary on its own. Only one
    // request is refused, so the retry gets through.
    m_rig->service().knobs().refuse(route(QStringLiteral("/live/earnings/summary")),
                                    QStringLiteral("加载收益失败"), 1);
    // openEarnings() cannot be used here: it waits for a summary that the first load does not
    // bring.
    LiveEarningsScreen screen(m_hooked.hooks());
    screen.resize(420, 900);
    screen.show();
    QVERIFY(pumpUntil([&] { return screen.retryButton() != nullptr; }));
    QCOMPARE(screen.retryButton()->text(), QStringLiteral("加载收益失败，点击重试"));
    screen.retryButton()->click();
    QVERIFY(pumpUntil([&] { return screen.summary().has_value(); }));
    // The apply button exists once the summary has replaced the retry button.
    QVERIFY(screen.applyButton());
}

void LiveEarningsPagesTest::certificationChecks_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("number");
    QTest::addColumn<QString>("shown");
    const QString id = QStringLiteral("11010519491231002x");
    const QString badName = QStringLiteral("请输入正确的真实姓名");
    QTest::newRow("one character") << QStringLiteral("张") << id << badName;
    QTest::newRow("leading dot") << QStringLiteral("·阿依") << id << badName;
    QTest::newRow("trailing dot") << QStringLiteral("阿依·") << id << badName;
    QTest::newRow("digits") << QStringLiteral("张3") << id << badName;
    // Both fields are wrong, and only the message about the name appears, so the name is checked
    // first.
    QTest::newRow("name first") << QStringLiteral("张") << QStringLiteral("1") << badName;
    QTest::newRow("17 characters") << QStringLiteral("张三") << id.left(17)
                                   << QStringLiteral("请输入 18 位身份证号");
    // An empty expected message marks the rows that pass the check.
    QTest::newRow("two ideographs") << QStringLiteral("张三") << id << QString();
    // The spaces around the name are ignored when it is checked, and the dot is accepted because
    // it stands between characters.
    QTest::newRow("middle dot, spaces around") << QStringLiteral("  阿依·买买提 ") << id << QString();
    QTest::newRow("latin with space") << QStringLiteral("Ada Lovelace") << id << QString();
}

void LiveEarningsPagesTest::certificationChecks() {
    QFETCH(QString, name);
    QFETCH(QString, number);
    QFETCH(QString, shown);
    m_hooked.confirmAnswer = false; // a check that passes stops at the question
    LiveCertScreen screen(m_hooked.hooks());
    screen.nameField()->setText(name);
    screen.idField()->setText(number);
    // Calls submit() directly and runs it to its end, so the screen never needs to be shown.
    runTask(screen.submit());
    if (shown.isEmpty()) {
        QCOMPARE(m_hooked.feedback, QStringList());
        QCOMPARE(m_hooked.questions.size(), 1);
        QVERIFY(
            m_hooked.questions.first().contains(QStringLiteral("确认姓名「%1」无误？").arg(name.trimmed())));
    } else {
        QCOMPARE(m_hooked.feedback, QStringList{shown});
        QCOMPARE(m_hooked.questions.size(), 0);
    }
    // Declined or refused: nothing sent, the form as it was.
    QCOMPARE(m_rig->seen(QStringLiteral("/live/withdraw/cert")).size(), 0);
    // The field keeps the name exactly as typed, with its outer spaces, although the question
    // shows it trimmed.
    QCOMPARE(screen.nameField()->text(), name);
}

void LiveEarningsPagesTest::certificationSucceedsAndForgetsTheFields() {
    // Made before the screen, so that it covers everything logged while the form is filled in and
    // sent.
    LogCapture log;
    auto* screen = new LiveCertScreen(m_hooked.hooks());
    screen->resize(420, 760);
    screen->show();
    // Letters other than X cannot be typed; at most 20 and 18 characters.
    QTest::keyClicks(screen->idField(), QStringLiteral("11010519491231a002x9"));
    QCOMPARE(screen->idField()->text(), QStringLiteral("11010519491231002x"));
    screen->nameField()->setText(QStringLiteral("阿依·买买提"));
    QCOMPARE(screen->nameField()->maxLength(), 20);
    saveTestScreenshot(screen->grab(), QStringLiteral("live_cert"));
    // Starts out invalid, so it equals true only if the page really finished with that result.
    QVariant result;
    QObject::connect(screen, &LiveWithdrawPage::finished, [&](const QVariant& v) { result = v; });
    runTask(screen->submit());
    QCOMPARE(m_hooked.feedback, QStringList{QStringLiteral("实名认证已完成")});
    QCOMPARE(result, QVariant(true));
    const QList<liverig::SeenRequest> sent = m_rig->seen(QStringLiteral("/live/withdraw/cert"));
    QCOMPARE(sent.size(), 1);
    // The field keeps the small x as typed, but the service receives a capital X.
    QVERIFY(sent.first().body["idCardNo"] == "11010519491231002X");
    QVERIFY(sent.first().body["realName"] == "阿依·买买提");
    // Closing took the name and the number off the page.
    QCOMPARE(screen->nameField()->text(), QString());
    QCOMPARE(screen->idField()->text(), QString());
    // Searches for the first 17 characters only, so the number is found whichever case its last
    // letter was logged in.
    QVERIFY(!log.contains(QStringLiteral("11010519491231002")));
    QVERIFY(!log.contains(QStringLiteral("阿依·买买提")));
    delete screen;
}

void LiveEarningsPagesTest::aRefusedCertificationShowsNoPersonalData() {
    LiveCertScreen screen(m_hooked.hooks());
    screen.nameField()->setText(QStringLiteral("张三"));
    screen.idField()->setText(QStringLiteral("110105194912310021"));
    // A service that echoes the number in its refusal.
    m_rig->service().knobs().refuse(route(QStringLiteral("/live/withdraw/cert")),
                                    QStringLiteral("号码 110105194912310021 已被使用"), 1);
    runTask(screen.submit());
    // The service's message contains the number the user entered, so the page shows its own
    // general text instead.
    QCOMPARE(m_hooked.feedback, QStringList{QStringLiteral("提交实名失败")});
    m_rig->service().knobs().refuse(route(QStringLiteral("/live/withdraw/cert")),
                                    QStringLiteral("认证服务繁忙"), 1);
    runTask(screen.submit());
    // A message without personal data is shown as the service sent it.
    QCOMPARE(m_hooked.feedback.last(), QStringLiteral("认证服务繁忙"));
    // The form keeps its input and can be sent again.
    QCOMPARE(screen.nameField()->text(), QStringLiteral("张三"));
    QVERIFY(screen.submitButton()->isEnabled());
}

// The class is declared in this source file, so its generated moc code has to be included after
// it.
PELORA_TEST_MAIN(LiveEarningsPagesTest)
#include "live_earnings_pages_test.moc"
