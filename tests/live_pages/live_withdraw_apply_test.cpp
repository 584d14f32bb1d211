// The withdrawal application against the local service's live desk: the amount field and the fee in
// cents, the checks in their order, the certification first, one application at a time after a lost reply;
// and the whole way from certification to a cancelled order on the earnings page.

#include "l10n/failure_texts.h"
#include "live/live_format.h"
#include "live_pages_rig.h"
#include "main/test_registry.h"
#include "screens/live/live_cert_screen.h"
#include "screens/live/live_earnings_screen.h"
#include "screens/live/live_withdraw_accounts_screen.h"
#include "screens/live/live_withdraw_apply_screen.h"
#include "support/test_screenshot.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTest>

using namespace livepages;

namespace {

// The id of the user who signs in as "erin" below. The desk calls that seed or certify her take
// the id, while signIn takes the name.
constexpr qint64 kApErin = 10005;
constexpr qint64 kApHourMs = 3'600'000;

// Builds the summary a screen is constructed with, so a test picks the balance without asking the
// service. The minimum is fixed at 100.00: apSummary(30000) gives 300.00 withdrawable, and typed
// amounts from 100.00 to 300.00 pass both bounds.
LiveEarningsSummary apSummary(qint64 withdrawableCents) {
    LiveEarningsSummary s;
    s.exchangeRate = 10;
    s.minWithdrawAmount = LiveMoney::fromUnits(100);
    s.withdrawableAmount = LiveMoney::fromCents(withdrawableCents);
    return s;
}

} // namespace

class LiveWithdrawApplyTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup() { m_rig.reset(); }
    void typedAmounts_data();
    void typedAmounts();
    void amountAndFee_data();
    void amountAndFee();
    void checksInOrder();
    void dailyLimits();
    void certificationFirst();
    void aLostReplyWaitsForTheReloads();
    void closedWhileTheApplicationIsSent();
    void fromCertificationToACancelledOrder();

private:
    // Opens the form with the recording hooks and returns once its rules have arrived. Set the
    // desk's rules before calling this, since the screen loads them while it opens. The account is
    // not waited for; a test that needs one loads it or pumps for it.
    std::unique_ptr<LiveWithdrawApplyScreen> openApply(LiveEarningsSummary summary) {
        auto screen = std::make_unique<LiveWithdrawApplyScreen>(summary, m_hooked.hooks());
        screen->resize(420, 900);
        screen->show();
        LiveWithdrawApplyScreen* shown = screen.get();
        // QVERIFY expands to a plain return, which does not compile in a function returning a
        // pointer, so it sits in a lambda called on the spot. A timeout therefore marks the test
        // failed but leaves only the lambda, and the screen is still returned, without rules.
        [&] { QVERIFY(pumpUntil([shown] { return shown->rules().has_value(); })); }();
        drainEvents(20);
        return screen;
    }
    QString route(const QString& path) const { return liverig::Rig::route(path); }
    // Reads the desk's rules, changes two fields and writes them back, so the daily limits and the
    // rest keep the desk's own values. Pass a cooldown of 0 when an account must be usable as soon
    // as it is saved.
    void setRules(double feeRate, qint64 cooldownHours = 24) {
        localsvc::LiveDesk::WithdrawRules rules = m_rig->desk().withdrawRules();
        rules.feeRate = feeRate;
        rules.accountCooldownHours = cooldownHours;
        m_rig->desk().setWithdrawRules(rules);
    }

    std::unique_ptr<liverig::Rig> m_rig;
    Hooked m_hooked;
};

// Each row starts with empty records of feedback, questions and pushed pages, and with a new
// service. The tests compare exact counts such as one question or two pushed pages, which records
// left from an earlier row would upset.
void LiveWithdrawApplyTest::init() {
    m_hooked = Hooked();
    m_rig = std::make_unique<liverig::Rig>();
    QVERIFY(m_rig->start());
    m_rig->desk().seedEarningsDemo();
    QVERIFY(m_rig->signIn(QStringLiteral("alice")));
}

void LiveWithdrawApplyTest::typedAmounts_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<qint64>("cents");
    QTest::newRow("plain") << "12.34" << qint64(1234);
    QTest::newRow("point last") << "12." << qint64(1200);
    QTest::newRow("empty") << "" << qint64(0);
    QTest::newRow("not a number") << "1e3" << qint64(0);
    // Twelve digits before the point are the longest amount read exactly. One digit more gives the
    // largest qint64 instead of zero, so the amount still compares as above any balance and is
    // refused for that, not as an empty field.
    QTest::newRow("twelve digits") << "999999999999.99" << qint64(99999999999999);
    QTest::newRow("thirteen digits") << "1000000000000" << std::numeric_limits<qint64>::max();
}

void LiveWithdrawApplyTest::typedAmounts() {
    QFETCH(QString, text);
    QFETCH(qint64, cents);
    QCOMPARE(readTypedLiveAmount(text).cents, cents);
}

// Fees are worked out on whole cents and rounded half up, and the amount received is the rest, so
// the two add up to the amount typed.
void LiveWithdrawApplyTest::amountAndFee_data() {
    QTest::addColumn<double>("rate");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("kept");
    QTest::addColumn<QString>("feeLine");
    QTest::addColumn<QString>("rateHint");
    QTest::newRow("5% of 100") << 0.05 << "100"
                               << "100"
                               << "手续费 5.00 元，实际到账 95.00 元"
                               << "手续费 5%";
    QTest::newRow("5.5%") << 0.055 << "100"
                          << "100"
                          << "手续费 5.50 元，实际到账 94.50 元"
                          << "手续费 5.5%";
    // 100 cents at 2.5% is 2.5 cents, which rounds up to 3 and leaves 97.
    QTest::newRow("half up") << 0.025 << "1"
                             << "1"
                             << "手续费 0.03 元，实际到账 0.97 元"
                             << "手续费 2.5%";
    // 50 cents at 1.5% is 0.75 of a cent, charged as 1 and leaving 49.
    QTest::newRow("half of a cent and a half") << 0.015 << "0.5"
                                               << "0.5"
                                               << "手续费 0.01 元，实际到账 0.49 元"
                                               << "手续费 1.5%";
    // 1450 cents at 1% is exactly 14.5 cents and must round up to 15. A floating-point product
    // landing a hair below the half would give 14.
    QTest::newRow("no float drift") << 0.01 << "14.50"
                                    << "14.50"
                                    << "手续费 0.15 元，实际到账 14.35 元"
                                    << "手续费 1%";
    // The third decimal is not taken into the field, so the fee is worked out on 1234 cents: 5% is
    // 61.7, charged as 62, and 1172 remain.
    QTest::newRow("three decimals") << 0.05 << "12.345"
                                    << "12.34"
                                    << "手续费 0.62 元，实际到账 11.72 元"
                                    << "手续费 5%";
    // With nothing kept in the field there is no fee to show, yet the rate still stands in the
    // limits line.
    QTest::newRow("a letter") << 0.05 << "a"
                              << ""
                              << ""
                              << "手续费 5%";
    // At a rate of zero both the fee line and the rate in the limits line are left out, rather
    // than shown as 0.
    QTest::newRow("no fee") << 0.0 << "100"
                            << "100"
                            << ""
                            << "";
}

void LiveWithdrawApplyTest::amountAndFee() {
    QFETCH(double, rate);
    QFETCH(QString, typed);
    QFETCH(QString, rateHint);
    setRules(rate);
    auto screen = openApply(apSummary(30000));
    // Typed key by key, since the rows with a letter or a third decimal test what the field drops
    // on input. QTEST then compares with the column of the given name in the current row.
    QTest::keyClicks(screen->amountField(), typed);
    QTEST(screen->amountField()->text(), "kept");
    QTEST(screen->feeLine(), "feeLine");
    auto* shown = screen->findChild<QLabel*>(QStringLiteral("applyFeeLine"));
    // The label has to be hidden along with its text, so that an empty line takes no room in the
    // form. isHidden tells of the label's own state, whatever its parents show.
    QCOMPARE(shown->isHidden(), screen->feeLine().isEmpty());
    // Three a day, none used: "今日剩余 3 次 · 今日剩余额度 5000.00 元", then the rate.
    QCOMPARE(screen->limitsLine(), QStringLiteral("今日剩余 3 次 · 今日剩余额度 5000.00 元") +
                                       (rateHint.isEmpty() ? QString() : QStringLiteral(" · ") + rateHint));
    if (QTest::currentDataTag() == QByteArray("5% of 100")) {
        saveTestScreenshot(screen->grab(), QStringLiteral("live_withdraw_apply"));
    }
}

void LiveWithdrawApplyTest::checksInOrder() {
    setRules(0.05);
    // No account.
    const LiveWithdrawAccount seeded = runTask(LiveApi::withdrawAccounts()).first();
    // The demo data gives alice one account. It goes before the screen opens, so the first check
    // has nothing to fall back on.
    QCOMPARE(liverig::failureOf(LiveApi::deleteWithdrawAccount(seeded.id)), QStringLiteral("<ok>"));
    auto screen = openApply(apSummary(30000));
    runTask(screen->loadDefaultAccount());
    // The amount field is empty as well, so this also shows that the account is checked before the
    // amount. refusal() gives the reason without side effects on the feedback, and submit() shows
    // the same text to the user.
    QCOMPARE(screen->refusal(), std::optional<QString>(QStringLiteral("请选择收款账号")));
    runTask(screen->submit());
    QCOMPARE(m_hooked.feedback.last(), QStringLiteral("请选择收款账号"));

    // A new account waits 24 hours.
    LiveWithdrawAccount bank;
    // setRules left the cooldown at its default of 24 hours, so this account is saved but cannot
    // be used yet.
    bank.accountType = QStringLiteral("bank");
    bank.realName = QStringLiteral("艾丽斯");
    bank.accountNo = QStringLiteral("6222020000009999");
    bank.bankName = QStringLiteral("示例银行");
    QCOMPARE(liverig::failureOf(LiveApi::saveWithdrawAccount(bank)), QStringLiteral("<ok>"));
    runTask(screen->loadDefaultAccount());
    // The account is an optional that the next line dereferences, so a failed load has to end the
    // test here.
    QVERIFY(screen->account());
    const QString available = formatLiveTime(screen->account()->availableTime);
    QCOMPARE(screen->refusal(),
             std::optional<QString>(QStringLiteral("该收款账号 %1 后才能用于提现").arg(available)));
    QVERIFY(screen->accountCard()->text().endsWith(available + QStringLiteral(" 后可用")));
    // One hour past the cooldown. The account is not loaded again by the test: the time it already
    // carries now lies in the past, and the checks move on to the amount.
    m_rig->clock().advance(25 * kApHourMs);

    // Each amount fails one check further on: nothing entered, then 9999 cents against a minimum
    // of 10000, then 30001 against a balance of 30000. The last one has thirteen digits and is
    // read as the largest qint64, so it ends at the balance check too.
    const QList<QPair<QString, QString>> steps{
        {QString(), QStringLiteral("请输入提现金额")},
        {QStringLiteral("99.99"), QStringLiteral("单笔最低提现 100.00 元")},
        {QStringLiteral("300.01"), QStringLiteral("超出可提现金额")},
        {QStringLiteral("1000000000000"), QStringLiteral("超出可提现金额")},
    };
    for (const auto& [typed, refused] : steps) {
        screen->amountField()->setText(typed);
        QCOMPARE(screen->refusal(), std::optional<QString>(refused));
    }
    // The minimum and the whole withdrawable amount pass.
    for (const QString& edge : {QStringLiteral("100"), QStringLiteral("300.00")}) {
        // Both bounds are inclusive: 10000 cents equals the minimum and 30000 equals the balance.
        screen->amountField()->setText(edge);
        QCOMPARE(screen->refusal(), std::nullopt);
    }
}

void LiveWithdrawApplyTest::dailyLimits() {
    setRules(0.05);
    auto screen = openApply(apSummary(30000));
    // 100.00 passes the minimum and the balance, so the refusals below can only come from the
    // daily limits.
    screen->amountField()->setText(QStringLiteral("100"));
    localsvc::ServiceKnobs& knobs = m_rig->service().knobs();
    // The reply is amended before loadRules() runs again, because the screen already took the
    // unamended rules when it opened. Three of three applications used leaves 0.
    knobs.amendResult(route(QStringLiteral("/live/withdraw/rules")), Json{{"todayCount", 3}}, 1);
    runTask(screen->loadRules());
    QVERIFY(screen->limitsLine().startsWith(QStringLiteral("今日剩余 0 次")));
    QCOMPARE(screen->refusal(), std::optional<QString>(QStringLiteral("今日提现次数已用完")));

    // A daily count of 0 means no limit on the count, so that part drops out of the limits line.
    // For the amount, 350 less the 300 already applied for leaves 50.00, which the 100.00 in the
    // field exceeds.
    knobs.amendResult(route(QStringLiteral("/live/withdraw/rules")),
                      Json{{"dailyCount", 0}, {"dailyAmount", 350}, {"todayAmount", 300}}, 1);
    runTask(screen->loadRules());
    QCOMPARE(screen->limitsLine(), QStringLiteral("今日剩余额度 50.00 元 · 手续费 5%"));
    QCOMPARE(screen->refusal(), std::optional<QString>(QStringLiteral("超出今日剩余额度 50.00 元")));
    // The button fills in the smaller of the 300.00 balance and the 50.00 left today.
    screen->findChild<QPushButton*>(QStringLiteral("applyAll"))->click();
    QCOMPARE(screen->amountField()->text(), QStringLiteral("50.00"));
}

void LiveWithdrawApplyTest::certificationFirst() {
    // Signs in over alice from init(), because erin is not certified yet and the form then shows
    // its certification card.
    QVERIFY(m_rig->signIn(QStringLiteral("erin")));
    auto screen = openApply(apSummary(30000));
    QVERIFY(!screen->certCard()->isHidden());
    // Counted before the press, so that the reload after certification can be told from the load
    // at opening.
    const int rulesBefore =
        m_rig->service().knobs().requestCount(route(QStringLiteral("/live/withdraw/rules")));
    // No account or amount has been given, yet the press opens the certification page and shows no
    // message: certification comes before the other checks.
    screen->submitButton()->click();
    QVERIFY(pumpUntil([&] { return m_hooked.pushed.size() == 1; }));
    auto* cert = qobject_cast<LiveCertScreen*>(m_hooked.pushed.first().data());
    QVERIFY(cert);
    QVERIFY(m_hooked.feedback.isEmpty());
    // The service has to know of the certification before the page finishes, because finish(true)
    // makes the form load the rules again and it takes the certified state from that reply.
    m_rig->desk().certify(kApErin, QStringLiteral("艾琳"));
    cert->finish(true);
    // The count rises when the request arrives, before the screen has the reply, so both the count
    // and the new rules are waited for.
    QVERIFY(pumpUntil([&] {
        return m_rig->service().knobs().requestCount(route(QStringLiteral("/live/withdraw/rules"))) ==
                   rulesBefore + 1 &&
               screen->rules() && screen->rules()->certified;
    }));
    QVERIFY(screen->certCard()->isHidden());
    QVERIFY(m_rig->seen(QStringLiteral("/live/withdraw/apply")).isEmpty());
}

void LiveWithdrawApplyTest::aLostReplyWaitsForTheReloads() {
    // No cooldown, so the seeded account can be used at once.
    setRules(0.05, 0);
    // Taken from the service rather than made up: applying for all of it must bring the service's
    // own balance to zero, which the reload then shows.
    const LiveEarningsSummary summary = runTask(LiveApi::earningsSummary());
    auto screen = openApply(summary);
    QVERIFY(pumpUntil([&] { return screen->account().has_value(); }));
    screen->amountField()->setText(formatLiveMoney(summary.withdrawableAmount));
    localsvc::ServiceKnobs& knobs = m_rig->service().knobs();
    knobs.dropReplies(route(QStringLiteral("/live/withdraw/apply")), -1);
    // Holds back the summary reload on the rig's clock, to keep the form in the state between the
    // lost reply and the fresh balance. It is set after the summary was fetched above, which would
    // otherwise wait as well.
    knobs.setDelay(route(QStringLiteral("/live/earnings/summary")), 5000);
    const int summaries = knobs.requestCount(route(QStringLiteral("/live/earnings/summary")));
    screen->submitButton()->click();
    QVERIFY(pumpUntil([&] { return !m_hooked.feedback.isEmpty(); }));
    QCOMPARE(m_hooked.feedback.first(), FailureTexts::outcomeUnknown());
    // The service froze the amount; the client never heard so.
    QCOMPARE(m_rig->seen(QStringLiteral("/live/withdraw/apply")).size(), 1);
    // The form cannot tell whether the application went through, so it stays locked until the
    // reloads are in. A second press here must not even ask for confirmation, or the same money
    // could be applied for twice.
    QVERIFY(!screen->submitButton()->isEnabled());
    screen->submitButton()->click();
    drainEvents();
    QCOMPARE(m_hooked.questions.size(), 1);
    // The delayed request has to reach the service before the clock moves; one arriving later
    // would wait for another 5000 ms that never pass.
    QVERIFY(pumpUntil(
        [&] { return knobs.requestCount(route(QStringLiteral("/live/earnings/summary"))) > summaries; }));
    m_rig->clock().advance(5000);
    QVERIFY(pumpUntil([&] { return screen->submitButton()->isEnabled(); }));
    QCOMPARE(screen->summary().withdrawableAmount, LiveMoney{});
    // The old amount meets the reloaded balance of zero and is refused before the question, so the
    // number of questions stays at one.
    screen->amountField()->setText(formatLiveMoney(summary.withdrawableAmount));
    runTask(screen->submit());
    QCOMPARE(m_hooked.feedback.last(), QStringLiteral("超出可提现金额"));
    QCOMPARE(m_hooked.questions.size(), 1);
}

void LiveWithdrawApplyTest::closedWhileTheApplicationIsSent() {
    setRules(0.05, 0);
    const LiveEarningsSummary summary = runTask(LiveApi::earningsSummary());
    auto screen = openApply(summary);
    QVERIFY(pumpUntil([&] { return screen->account().has_value(); }));
    screen->amountField()->setText(formatLiveMoney(LiveMoney::fromUnits(100)));
    localsvc::ServiceKnobs& knobs = m_rig->service().knobs();
    const QString apply = route(QStringLiteral("/live/withdraw/apply"));
    // Keeps the reply back until the clock is advanced, leaving time to destroy the page while the
    // application is under way.
    knobs.setDelay(apply, 5000);
    const int before = knobs.requestCount(apply);
    screen->submitButton()->click();
    // The page may only go once the request has arrived; closed earlier, it might never have sent
    // it.
    QVERIFY(pumpUntil([&] { return knobs.requestCount(apply) == before + 1; }));
    // Includes the confirmation answered before sending. Only questions after the page is gone
    // would be wrong.
    const qsizetype asked = m_hooked.questions.size();
    screen.reset();
    // The service applies and answers a page that is gone: nothing is shown or asked of it.
    m_rig->clock().advance(5000);
    QVERIFY(pumpUntil([&] { return m_rig->seen(QStringLiteral("/live/withdraw/apply")).size() == 1; }));
    // The session hands its answers back in order: once a later one is here, the apply's has come too.
    runTask(LiveApi::earningsSummary());
    QVERIFY(m_hooked.feedback.isEmpty());
    QCOMPARE(m_hooked.questions.size(), asked);
    // The application is not sent a second time on behalf of the closed page.
    QCOMPARE(knobs.requestCount(apply), before + 1);
}

void LiveWithdrawApplyTest::fromCertificationToACancelledOrder() {
    // The account added halfway is used right away, so there is no cooldown.
    setRules(0.05, 0);
    m_rig->desk().seedEarnings(kApErin, 10, 2500);
    QVERIFY(m_rig->signIn(QStringLiteral("erin")));
    // The factories stand in for the app's own page opening and hand the same hooks to every page,
    // so all of them land in m_hooked.pushed in the order they open.
    LiveEarningsScreen earnings(
        m_hooked.hooks(),
        LiveEarningsScreen::Pages{
            [this](const LiveEarningsSummary& s) { return new LiveWithdrawApplyScreen(s, m_hooked.hooks()); },
            [this] { return new LiveWithdrawAccountsScreen(false, std::nullopt, m_hooked.hooks()); }});
    earnings.resize(420, 900);
    earnings.show();
    QVERIFY(pumpUntil([&] { return earnings.summary().has_value(); }));
    QCOMPARE(formatLiveMoney(earnings.summary()->withdrawableAmount), QStringLiteral("250.00"));
    // The page pushed last. Closed pages stay in the list, so the counts waited for below only
    // grow: apply 1, certification 2, accounts 3, account editor 4.
    const auto top = [&] { return m_hooked.pushed.last().data(); };

    earnings.applyButton()->click();
    QVERIFY(pumpUntil([&] { return m_hooked.pushed.size() == 1; }));
    auto* apply = qobject_cast<LiveWithdrawApplyScreen*>(top());
    QVERIFY(pumpUntil([&] { return apply->rules().has_value(); }));
    // Certify first.
    apply->submitButton()->click();
    QVERIFY(pumpUntil([&] { return m_hooked.pushed.size() == 2; }));
    auto* cert = qobject_cast<LiveCertScreen*>(top());
    cert->nameField()->setText(QStringLiteral("艾琳"));
    cert->idField()->setText(QStringLiteral("11010519491231002x"));
    cert->submitButton()->click();
    QVERIFY(pumpUntil([&] { return apply->rules() && apply->rules()->certified; }));
    // Add a bank account and pick it.
    apply->accountCard()->click();
    QVERIFY(pumpUntil([&] { return m_hooked.pushed.size() == 3; }));
    auto* accounts = qobject_cast<LiveWithdrawAccountsScreen*>(top());
    QVERIFY(pumpUntil([&] { return accounts->accounts().has_value(); }));
    accounts->addButton()->click();
    QVERIFY(pumpUntil([&] { return m_hooked.pushed.size() == 4; }));
    auto* editor = qobject_cast<LiveWithdrawAccountEditScreen*>(top());
    // The editor fills in the certified name by itself. The test waits for it and types only the
    // number and the bank.
    QVERIFY(pumpUntil([&] { return editor->realNameField()->text() == QStringLiteral("艾琳"); }));
    editor->accountNoField()->setText(QStringLiteral("6222020000004321"));
    editor->bankNameField()->setText(QStringLiteral("示例银行"));
    editor->saveButton()->click();
    QVERIFY(pumpUntil([&] { return accounts->rows().size() == 1; }));
    QTest::mouseClick(accounts->rows().first(), Qt::LeftButton, {}, QPoint(40, 10));
    QVERIFY(pumpUntil([&] { return apply->account().has_value(); }));
    // The account handed back to the form is the one the service now lists.
    QCOMPARE(apply->account()->summary(), runTask(LiveApi::withdrawAccounts()).first().summary());
    // Apply 100.00.
    QTest::keyClicks(apply->amountField(), QStringLiteral("100"));
    QCOMPARE(apply->feeLine(), QStringLiteral("手续费 5.00 元，实际到账 95.00 元"));
    apply->submitButton()->click();
    QVERIFY(
        pumpUntil([&] { return m_hooked.feedback.contains(QStringLiteral("提现申请已提交，请等待打款")); }));
    // The question names the amount and the kind of account, and ends with the same fee line the
    // form showed.
    QVERIFY(m_hooked.questions.last().startsWith(QStringLiteral("确认提现|提现 100.00 元到 银行卡 ")));
    QVERIFY(m_hooked.questions.last().endsWith(QStringLiteral("\n手续费 5.00 元，实际到账 95.00 元")));
    // Back on the earnings page: the order pending, the amount frozen.
    QVERIFY(pumpUntil([&] { return earnings.summary()->withdrawableAmount == LiveMoney::fromUnits(150); }));
    // The 100.00 has moved from withdrawable to pending: 250.00 becomes 150.00 and 100.00.
    QCOMPARE(earnings.summary()->pendingAmount, LiveMoney::fromUnits(100));
    earnings.tabs()->setCurrentIndex(1);
    // The orders list may not exist right after the tab changes, so it is tested for null before
    // its rows.
    QVERIFY(pumpUntil([&] { return earnings.orders() && !earnings.orders()->builtRows().isEmpty(); }));
    auto* order = static_cast<LiveWithdrawOrderTile*>(earnings.orders()->builtRows().first());
    QCOMPARE(order->findChild<QLabel*>(QStringLiteral("orderStatus"))->text(), QStringLiteral("待打款"));
    order->cancelButton()->click();
    QVERIFY(pumpUntil([&] { return earnings.summary()->withdrawableAmount == LiveMoney::fromUnits(250); }));
    // The rows are looked up again on every try, because the list may rebuild them when it
    // reloads; the tile held in `order` is not used after the cancel.
    QVERIFY(pumpUntil([&] {
        return !earnings.orders()->builtRows().isEmpty() &&
               earnings.orders()
                       ->builtRows()
                       .first()
                       ->findChild<QLabel*>(QStringLiteral("orderStatus"))
                       ->text() == QStringLiteral("已撤销");
    }));
}

// The class with Q_OBJECT is defined in this source file, so moc's output has to be included here,
// after the class.
PELORA_TEST_MAIN(LiveWithdrawApplyTest)
#include "live_withdraw_apply_test.moc"
