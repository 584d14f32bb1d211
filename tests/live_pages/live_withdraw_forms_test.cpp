// The withdrawal forms as the app shows them, over a window whose root view holds the app's message strip:
// each refusal is a message the host can see on the form, the form sends nothing, and a message the form
// shows as it closes stays in sight. Also what the bank card number field accepts.

#include "flows/navigation_service.h"
#include "live_pages_rig.h"
#include "main/test_registry.h"
#include "screens/live/live_cert_screen.h"
#include "screens/live/live_withdraw_accounts_screen.h"
#include "screens/live/live_withdraw_apply_screen.h"
#include "support/test_screenshot.h"
#include "utils/async/spawn_detached.h"
#include "widgets/snack_bar_host.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <memory>

using namespace livepages;

namespace {

const QString kFormsTag = QStringLiteral("[LiveWithdrawFormsTest]");

// A window laid out as the app's: a root view carrying the message strip, and the pages opened over the
// window by the screens' own opener.
class FormWindow {
public:
    // The strip belongs to m_root through Qt's parent link. The navigation host is global to the
    // process and holds a raw pointer to m_root, so only one FormWindow can be in use at a time.
    FormWindow() {
        m_window.resize(420, 800);
        auto* layout = new QVBoxLayout(&m_window);
        layout->setContentsMargins(0, 0, 0, 0);
        m_root = new QWidget(&m_window);
        layout->addWidget(m_root);
        new SnackBarHost(m_root);
        NavigationHost host;
        host.dialogContext = [root = m_root]() -> QWidget* { return root; };
        NavigationService::instance().setHost(host);
        m_window.show();
    }
    // Runs before the members are destroyed, so the global host no longer points to m_root when
    // the window goes.
    ~FormWindow() { NavigationService::instance().setHost(NavigationHost{}); }

    QWidget* window() { return &m_window; }

    // Opens `page` over the window as the app does; `closed` is set once it has closed.
    template <typename Page> Page* open(Page* page) {
        // The lambda captures nothing and gets all it needs as arguments. A coroutine keeps its
        // arguments in its own frame, whereas captures would die with the lambda object at the end
        // of this statement while the page is still open. The shared flag can likewise outlive
        // this FormWindow.
        spawnDetached(
            m_root,
            [](QWidget* opener, LiveWithdrawPage* shown, std::shared_ptr<bool> closed) -> QCoro::Task<> {
                QCoro::Task<QVariant> showing = LiveWithdrawHooks::defaults().push(opener, shown);
                co_await std::move(showing);
                *closed = true;
            }(m_root, page, m_closed),
            kFormsTag);
        return page;
    }
    // The flag is set once and not cleared again, so open one page for each FormWindow. After it
    // turns true the tests look only at the window and the service, not at the page.
    bool closed() const { return *m_closed; }

    // The message the user sees: a strip that is showing and lies on top of everything at its place.
    QString seenMessage() {
        // Strips are searched for in the whole window, since a form may carry its own besides the
        // one on the root view.
        for (SnackBarHost* host : m_window.findChildren<SnackBarHost*>()) {
            if (!host->isVisible() || !host->isShowing()) {
                continue;
            }
            // mapTo needs an ancestor of the strip, which the search below m_window guarantees.
            // childAt then gives the topmost widget at that point: if a page covers the strip, it
            // is the page's widget and the strip does not count as seen.
            const QPoint middle = host->mapTo(&m_window, host->rect().center());
            QWidget* top = m_window.childAt(middle);
            if (top == host || host->isAncestorOf(top)) {
                return host->currentText();
            }
        }
        // Empty when no message is in sight, so a test can compare with QString() to state that
        // nothing is shown.
        return {};
    }

private:
    QWidget m_window;
    QWidget* m_root;
    std::shared_ptr<bool> m_closed = std::make_shared<bool>(false);
};

// A balance of 1153.50 and a minimum of 100.00. The rows for the application form lie a cent
// outside these two bounds, so change them together.
LiveEarningsSummary formsSummary() {
    LiveEarningsSummary s;
    s.exchangeRate = 10;
    s.minWithdrawAmount = LiveMoney::fromUnits(100);
    s.withdrawableAmount = LiveMoney::fromCents(115350);
    return s;
}

} // namespace

class LiveWithdrawFormsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void applyRefusalsShowOnTheForm_data();
    void applyRefusalsShowOnTheForm();
    void accountRefusalsShowOnTheForm_data();
    void accountRefusalsShowOnTheForm();
    void certRefusalsShowOnTheForm_data();
    void certRefusalsShowOnTheForm();
    void cardNumberTakesDigitsOnly_data();
    void cardNumberTakesDigitsOnly();
    void aMessageShownAsTheFormClosesStaysInSight();

private:
    // Presses `send`: `shown` comes into sight on the form, nothing reaches `path`, the form stays open. The
    // window is kept as "<screenshot>.png" for the row `screenshotRow`.
    void expectRefusal(QPushButton* send, const QString& shown, const QString& path,
                       const QByteArray& screenshotRow, const QString& screenshot) {
        // The checks in this helper return only from the helper when they fail. The calling test
        // goes on to its next line, already marked as failed.
        send->click();
        QVERIFY(pumpUntil([&] { return m_window->seenMessage() == shown; }, 3000));
        // Taken before the events are drained, while the message is known to be showing.
        if (QTest::currentDataTag() == screenshotRow) {
            saveTestScreenshot(m_window->window()->grab(), screenshot);
        }
        // A request sent despite the refusal might still be on its way. Draining first gives it
        // the chance to show up in seen().
        drainEvents();
        QVERIFY(m_rig->seen(path).isEmpty());
        QVERIFY(!m_window->closed());
    }

    std::unique_ptr<liverig::Rig> m_rig;
    std::unique_ptr<FormWindow> m_window;
};

// The rules are set before any form opens and loads them. With no cooldown the seeded account is
// usable, so the application form gets past its account check and refuses for the amount.
void LiveWithdrawFormsTest::init() {
    m_rig = std::make_unique<liverig::Rig>();
    QVERIFY(m_rig->start());
    m_rig->desk().seedEarningsDemo();
    localsvc::LiveDesk::WithdrawRules rules = m_rig->desk().withdrawRules();
    rules.feeRate = 0.05;
    rules.accountCooldownHours = 0;
    m_rig->desk().setWithdrawRules(rules);
    QVERIFY(m_rig->signIn(QStringLiteral("alice")));
    m_window = std::make_unique<FormWindow>();
    // seenMessage() relies on widgets being visible and laid out, so the window must be on screen
    // before a test starts.
    QVERIFY(QTest::qWaitForWindowExposed(m_window->window()));
}

// The window goes first, with the pages in it, while the service they talk to is still there.
void LiveWithdrawFormsTest::cleanup() {
    m_window.reset();
    m_rig.reset();
}

void LiveWithdrawFormsTest::applyRefusalsShowOnTheForm_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("shown");
    QTest::newRow("nothing") << QString() << QStringLiteral("请输入提现金额");
    // A typed zero counts as nothing entered and does not get the message about the minimum.
    QTest::newRow("zero") << QStringLiteral("0.00") << QStringLiteral("请输入提现金额");
    QTest::newRow("below the minimum") << QStringLiteral("50") << QStringLiteral("单笔最低提现 100.00 元");
    QTest::newRow("a cent below the minimum")
        << QStringLiteral("99.99") << QStringLiteral("单笔最低提现 100.00 元");
    QTest::newRow("above the balance") << QStringLiteral("99999") << QStringLiteral("超出可提现金额");
    // 115351 cents against a balance of 115350.
    QTest::newRow("a cent above the balance")
        << QStringLiteral("1153.51") << QStringLiteral("超出可提现金额");
}

void LiveWithdrawFormsTest::applyRefusalsShowOnTheForm() {
    QFETCH(QString, typed);
    QFETCH(QString, shown);
    // Opened without hooks, so the form uses its defaults and its messages go through the app's
    // real strip.
    auto* form = m_window->open(new LiveWithdrawApplyScreen(formsSummary()));
    // Both have to be in before the press. Without an account the form would refuse for that, and
    // the message expected by the row would not come.
    QVERIFY(pumpUntil([&] { return form->rules().has_value() && form->account().has_value(); }));
    QTest::keyClicks(form->amountField(), typed);
    // Typing alone shows nothing, so the message found next comes from the press.
    QCOMPARE(m_window->seenMessage(), QString());
    expectRefusal(form->submitButton(), shown, QStringLiteral("/live/withdraw/apply"), "above the balance",
                  QStringLiteral("live_withdraw_apply_refused"));
    // A refusal leaves the amount in the field for the user to correct.
    QCOMPARE(form->amountField()->text(), typed);
}

void LiveWithdrawFormsTest::accountRefusalsShowOnTheForm_data() {
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("number");
    QTest::addColumn<QString>("bank");
    QTest::addColumn<QString>("network");
    QTest::addColumn<QString>("shown");
    // One message covers all three fields of a bank account, whichever is missing.
    const QString bankMissing = QStringLiteral("请填写收款人姓名、卡号和开户银行");
    QTest::newRow("bank, nothing") << "bank"
                                   << ""
                                   << ""
                                   << ""
                                   << "" << bankMissing;
    // Three blanks count as no bank name, though the name and the number are both good.
    QTest::newRow("bank, blank bank name") << "bank"
                                           << "艾丽斯"
                                           << "6222020000001234"
                                           << "   "
                                           << "" << bankMissing;
    QTest::newRow("bank, letters in the number") << "bank"
                                                 << "艾丽斯"
                                                 << "12ab34"
                                                 << "示例银行"
                                                 << "" << QStringLiteral("银行卡号只能填写数字");
    // Spaces are refused on saving as letters are: the form does not strip them from a number that
    // was set rather than typed.
    QTest::newRow("bank, spaces in the number") << "bank"
                                                << "艾丽斯"
                                                << "6222 0200 0000 1234"
                                                << "示例银行"
                                                << "" << QStringLiteral("银行卡号只能填写数字");
    // For this type a number or a picture of the receiving code will do, and the row gives
    // neither.
    QTest::newRow("wechat, nothing") << "wechat"
                                     << "艾丽斯"
                                     << ""
                                     << ""
                                     << "" << QStringLiteral("请填写收款账号或上传收款二维码");
    // No name is given, yet the message is about the network: a crypto account is not refused for
    // the missing name.
    QTest::newRow("crypto, no network") << "crypto"
                                        << ""
                                        << "TQ7x9wallet"
                                        << ""
                                        << "" << QStringLiteral("请填写币种网络，如 USDT-TRC20");
}

void LiveWithdrawFormsTest::accountRefusalsShowOnTheForm() {
    QFETCH(QString, type);
    QFETCH(QString, shown);
    auto* form = m_window->open(new LiveWithdrawAccountEditScreen(std::nullopt));
    QVERIFY(pumpUntil([&] { return form->hasRules(); }));
    // The type buttons are found by object name, "type_" followed by the type, so the values in
    // the first column have to match those names.
    form->findChild<QPushButton*>(QStringLiteral("type_") + type)->click();
    QCOMPARE(form->type(), type);
    // Set as a number carried over from another type, or an account saved before, would reach them.
    QFETCH(QString, name);
    QFETCH(QString, number);
    QFETCH(QString, bank);
    QFETCH(QString, network);
    // setText puts the values in without key presses, so the number field's filter for typed
    // characters does not step in and the check made on saving is what refuses them.
    form->realNameField()->setText(name);
    form->accountNoField()->setText(number);
    form->bankNameField()->setText(bank);
    form->networkField()->setText(network);
    expectRefusal(form->saveButton(), shown, QStringLiteral("/live/withdraw/account/save"),
                  "bank, letters in the number", QStringLiteral("live_withdraw_account_refused"));
}

void LiveWithdrawFormsTest::certRefusalsShowOnTheForm_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("number");
    QTest::addColumn<QString>("shown");
    // The name is checked before the number. With both empty the message is about the name, and a
    // single character is too short even next to a full number.
    const QString badName = QStringLiteral("请输入正确的真实姓名");
    const QString badNumber = QStringLiteral("请输入 18 位身份证号");
    QTest::newRow("nothing") << QString() << QString() << badName;
    QTest::newRow("one character") << QStringLiteral("张") << QStringLiteral("11010519491231002X") << badName;
    QTest::newRow("no number") << QStringLiteral("张三") << QString() << badNumber;
    // One character short of the 18 asked for, with a name that passes, so only the length of the
    // number is left to refuse.
    QTest::newRow("17 characters") << QStringLiteral("张三") << QStringLiteral("11010519491231002")
                                   << badNumber;
}

void LiveWithdrawFormsTest::certRefusalsShowOnTheForm() {
    QFETCH(QString, name);
    QFETCH(QString, number);
    QFETCH(QString, shown);
    auto* form = m_window->open(new LiveCertScreen());
    drainEvents();
    // The name is set while the number is typed, so whatever the number field does to single keys
    // is part of the test.
    form->nameField()->setText(name);
    QTest::keyClicks(form->idField(), number);
    expectRefusal(form->submitButton(), shown, QStringLiteral("/live/withdraw/cert"), "17 characters",
                  QStringLiteral("live_cert_refused"));
    // The incomplete number stays as typed, ready to be completed.
    QCOMPARE(form->idField()->text(), number);
}

void LiveWithdrawFormsTest::cardNumberTakesDigitsOnly_data() {
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("kept");
    QTest::addColumn<QString>("shown");
    const QString digitsOnly = QStringLiteral("银行卡号只能填写数字");
    // The bad keys are dropped and the digits around them kept: "12ab34" leaves "1234", and the
    // message tells why something is missing.
    QTest::newRow("letters among digits") << "bank"
                                          << "12ab34"
                                          << "1234" << digitsOnly;
    // A number typed in groups of four loses its three spaces and ends as the plain 16 digits.
    QTest::newRow("a card typed in groups") << "bank"
                                            << "6222 0200 0000 1234"
                                            << "6222020000001234" << digitsOnly;
    QTest::newRow("digits") << "bank"
                            << "6222020000001234"
                            << "6222020000001234" << QString();
    // Other types' numbers are ids and addresses.
    QTest::newRow("a WeChat id") << "wechat"
                                 << "ada_12"
                                 << "ada_12" << QString();
}

void LiveWithdrawFormsTest::cardNumberTakesDigitsOnly() {
    QFETCH(QString, type);
    QFETCH(QString, typed);
    QFETCH(QString, shown);
    auto* form = m_window->open(new LiveWithdrawAccountEditScreen(std::nullopt));
    QVERIFY(pumpUntil([&] { return form->hasRules(); }));
    form->findChild<QPushButton*>(QStringLiteral("type_") + type)->click();
    // Sent as single keys, so each one is accepted or dropped by itself. Setting the text would
    // skip this, as the test of the refusals on saving does.
    QTest::keyClicks(form->accountNoField(), typed);
    QTEST(form->accountNoField()->text(), "kept");
    // An empty message is also what a check made too early would find, so events are drained
    // before stating that none is shown. An expected message is waited for instead.
    if (shown.isEmpty()) {
        drainEvents();
        QCOMPARE(m_window->seenMessage(), QString());
    } else {
        QVERIFY(pumpUntil([&] { return m_window->seenMessage() == shown; }, 3000));
    }
    // The saving below fills in the fields of a bank card, so the row for the other type ends
    // here.
    if (type != u"bank") {
        return;
    }
    // The digits kept make a card that is saved.
    form->realNameField()->setText(QStringLiteral("艾丽斯"));
    form->bankNameField()->setText(QStringLiteral("示例银行"));
    form->saveButton()->click();
    // The form closes by itself once the account is saved, and the request can then be read from
    // the service.
    QVERIFY(pumpUntil([&] { return m_window->closed(); }));
    const QList<liverig::SeenRequest> saved = m_rig->seen(QStringLiteral("/live/withdraw/account/save"));
    QCOMPARE(saved.size(), 1);
    QFETCH(QString, kept);
    // The body sent must carry the number as the field kept it, without the characters that were
    // dropped.
    QCOMPARE(QString::fromStdString(saved.first().body["accountNo"].get<std::string>()), kept);
}

void LiveWithdrawFormsTest::aMessageShownAsTheFormClosesStaysInSight() {
    // Signs in over alice, since erin still has a certification to make.
    QVERIFY(m_rig->signIn(QStringLiteral("erin")));
    // The default hooks stay in place except for the question, which is answered yes at once.
    // Opening the page and showing the message thus go the same way as in the app.
    LiveWithdrawHooks hooks = LiveWithdrawHooks::defaults();
    hooks.confirm = [](QWidget*, QString, QString) -> QCoro::Task<bool> { co_return true; };
    auto* form = m_window->open(new LiveCertScreen(hooks));
    drainEvents();
    form->nameField()->setText(QStringLiteral("艾琳"));
    form->idField()->setText(QStringLiteral("11010519491231002x"));
    form->submitButton()->click();
    QVERIFY(pumpUntil([&] { return m_window->closed(); }));
    QCOMPARE(m_rig->seen(QStringLiteral("/live/withdraw/cert")).size(), 1);
    // Read without waiting: the message has to be in sight at the moment the form is found closed.
    // It would fail if the message had gone away with the form's own widgets.
    QCOMPARE(m_window->seenMessage(), QStringLiteral("实名认证已完成"));
}

// As the class above is defined in this source file, moc's output is included after it.
PELORA_TEST_MAIN(LiveWithdrawFormsTest)
#include "live_withdraw_forms_test.moc"
