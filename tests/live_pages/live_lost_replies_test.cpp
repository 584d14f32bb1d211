// The payout pages when the service acts on a request and the connection drops before its answer: each page
// sends once, says the outcome is not known, and shows what the service now has before it offers the action
// again.

#include "l10n/failure_texts.h"
#include "live_pages_rig.h"
#include "main/test_registry.h"
#include "screens/live/live_cert_screen.h"
#include "screens/live/live_earnings_screen.h"
#include "screens/live/live_withdraw_accounts_screen.h"

#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTabBar>
#include <QTest>

using namespace livepages;

namespace {

// The order tile showing `status`, or none.
LiveWithdrawOrderTile* lrTileOfStatus(const LiveEarningsScreen& screen, const QString& status) {
    for (QWidget* row : screen.orders()->builtRows()) {
        auto* label = row->findChild<QLabel*>(QStringLiteral("orderStatus"));
        if (label && label->text() == status) {
            return static_cast<LiveWithdrawOrderTile*>(row);
        }
    }
    return nullptr;
}

} // namespace

class LiveLostRepliesTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup() { m_rig.reset(); }
    void aLostReplyIsAnUnknownOutcome_data();
    void aLostReplyIsAnUnknownOutcome();

private:
    static QString route(const QString& path) { return liverig::Rig::route(path); }
    int requests(const QString& path) { return m_rig->service().knobs().requestCount(route(path)); }

    // Each flow runs its page's action with the reply lost and checks what the page shows afterwards.
    void cancelAnOrder();
    void addAnAccount();
    void deleteAnAccount();
    void certify();

    std::unique_ptr<liverig::Rig> m_rig;
    Hooked m_hooked;
};

void LiveLostRepliesTest::init() {
    m_hooked = Hooked();
    m_rig = std::make_unique<liverig::Rig>();
    QVERIFY(m_rig->start());
    m_rig->desk().seedEarningsDemo();
    QVERIFY(m_rig->signIn(QStringLiteral("alice")));
}

void LiveLostRepliesTest::aLostReplyIsAnUnknownOutcome_data() {
    QTest::addColumn<QString>("path");
    QTest::newRow("cancelling an order") << "/live/withdraw/cancel";
    QTest::newRow("adding an account") << "/live/withdraw/account/save";
    QTest::newRow("deleting an account") << "/live/withdraw/account/delete";
    QTest::newRow("certifying") << "/live/withdraw/cert";
}

void LiveLostRepliesTest::aLostReplyIsAnUnknownOutcome() {
    QFETCH(QString, path);
    m_rig->service().knobs().dropReplies(route(path), -1);
    const int before = requests(path);
    if (path.endsWith(u"/cancel")) {
        cancelAnOrder();
    } else if (path.endsWith(u"/save")) {
        addAnAccount();
    } else if (path.endsWith(u"/delete")) {
        deleteAnAccount();
    } else {
        certify();
    }
    if (QTest::currentTestFailed()) {
        return;
    }
    QCOMPARE(requests(path), before + 1);
    QCOMPARE(m_hooked.feedback, QStringList{FailureTexts::outcomeUnknown()});
}

void LiveLostRepliesTest::cancelAnOrder() {
    LiveEarningsScreen screen(
        m_hooked.hooks(),
        LiveEarningsScreen::Pages{[](const LiveEarningsSummary&) { return new LiveWithdrawPage; },
                                  [] { return new LiveWithdrawPage; }});
    screen.resize(420, 900);
    screen.show();
    QVERIFY(pumpUntil([&] { return screen.summary().has_value(); }));
    screen.tabs()->setCurrentIndex(1);
    QVERIFY(pumpUntil([&] { return screen.orders() && screen.orders()->itemCount() == 5; }));
    const LiveMoney withdrawable = screen.summary()->withdrawableAmount;
    LiveWithdrawOrderTile* pending = lrTileOfStatus(screen, QStringLiteral("待打款"));
    QVERIFY(pending);
    QPointer<QPushButton> cancel = pending->cancelButton();
    // The reloads are held: until they answer, the order cannot be cancelled a second time.
    m_rig->service().knobs().setDelay(route(QStringLiteral("/live/withdraw/orders")), 3'000);
    cancel->click();
    QVERIFY(pumpUntil([&] { return !m_hooked.feedback.isEmpty(); }));
    QVERIFY(!cancel || !cancel->isEnabled());
    m_rig->service().knobs().setDelay(route(QStringLiteral("/live/withdraw/orders")), 0);
    m_rig->clock().advance(3'000);
    // The service did cancel it: the money is back and no order is left to cancel.
    QVERIFY(pumpUntil(
        [&] { return screen.summary()->withdrawableAmount == withdrawable + LiveMoney::fromCents(10000); }));
    QVERIFY(pumpUntil([&] {
        return screen.orders()->builtRows().size() == 5 &&
               lrTileOfStatus(screen, QStringLiteral("待打款")) == nullptr;
    }));
}

void LiveLostRepliesTest::addAnAccount() {
    LiveWithdrawAccountsScreen list(false, std::nullopt, m_hooked.hooks());
    list.resize(420, 800);
    list.show();
    QVERIFY(pumpUntil([&] { return list.accounts().has_value(); }));
    const qsizetype accounts = list.accounts()->size();
    list.addButton()->click();
    QVERIFY(pumpUntil([&] { return !m_hooked.pushed.isEmpty(); }));
    auto* editor = qobject_cast<LiveWithdrawAccountEditScreen*>(m_hooked.pushed.last().data());
    QVERIFY(editor);
    QVERIFY(pumpUntil([editor] { return editor->hasRules(); }));
    editor->changeType(QStringLiteral("alipay"));
    editor->accountNoField()->setText(QStringLiteral("alice@example.org"));
    editor->saveButton()->click();
    // The editor goes instead of staying ready to add the account again, and the list shows it.
    QVERIFY(pumpUntil([&] { return m_hooked.pushed.last().isNull(); }));
    QVERIFY(pumpUntil([&] { return list.accounts() && list.accounts()->size() == accounts + 1; }));
}

void LiveLostRepliesTest::deleteAnAccount() {
    LiveWithdrawAccountsScreen list(false, std::nullopt, m_hooked.hooks());
    list.resize(420, 800);
    list.show();
    QVERIFY(pumpUntil([&] { return list.accounts().has_value() && !list.accounts()->isEmpty(); }));
    const LiveWithdrawAccount first = list.accounts()->first();
    const qsizetype accounts = list.accounts()->size();
    runTask(list.remove(first));
    QVERIFY(pumpUntil([&] { return list.accounts()->size() == accounts - 1; }));
}

void LiveLostRepliesTest::certify() {
    LiveCertScreen screen(m_hooked.hooks());
    screen.resize(420, 760);
    screen.show();
    screen.nameField()->setText(QStringLiteral("艾丽斯"));
    screen.idField()->setText(QStringLiteral("11010519491231002X"));
    QVariant result;
    QObject::connect(&screen, &LiveWithdrawPage::finished, [&](const QVariant& v) { result = v; });
    runTask(screen.submit());
    // The page that opened this one reloads the rules, which say whether it went through.
    QCOMPARE(result, QVariant(true));
}

PELORA_TEST_MAIN(LiveLostRepliesTest)

#include "live_lost_replies_test.moc"
