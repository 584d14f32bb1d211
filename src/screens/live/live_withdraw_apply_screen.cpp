/*
 * Builds and drives the form on which a host asks for a payout. Taps start coroutines that pick an
 * account, open certification or submit; what they load lands in the summary, rules and account
 * members, and refreshForm() redraws the page from those. Amount, fee, limits and refusals are
 * worked out from these members and the amount field on every call, so none of them can go stale.
 * A failed submit locks the button until fresh numbers have arrived. Each coroutine checks a
 * QPointer after a wait before it touches the page again.
 */
#include "screens/live/live_withdraw_apply_screen.h"

#include "live/live_api.h"
#include "live/live_format.h"
#include "screens/live/live_cert_screen.h"
#include "screens/live/live_withdraw_accounts_screen.h"
#include "theme/app_theme.h"
#include "utils/async/page_wait.h"
#include "utils/async/spawn_detached.h"
#include "utils/error_text.h"
#include "widgets/live/live_style.h"
#include "widgets/page_header.h"
#include "widgets/svg_icon.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <cmath>

namespace {

const QString kApplyTag = QStringLiteral("[LiveWithdrawApply]");
const QColor kApplyCertBackground = QColor(0xFF, 0xF4, 0xE5);
const QColor kApplyOrange = QColor(0xFF, 0x8A, 0x00);
constexpr int kApplyPad = 16;
constexpr int kApplyGap = 8;
constexpr int kApplySmallPx = 12;
constexpr int kApplyFeePx = 13;
constexpr int kApplyAmountPx = 26;
// Enforced by the line edit itself, so neither refusal() nor submit() checks the length of the
// remark.
constexpr int kApplyRemarkMax = 200;
constexpr int kApplyCardIcon = 22;
constexpr int kApplyChevron = 18;
constexpr int kApplyCardInset = 12;
const QColor kApplyCardGrey = QColor(0xF5, 0xF6, 0xF8);

// A card that opens something: a leading icon, the text, and a chevron at the right edge.
void applyStyleCard(QPushButton* card, const QString& iconPath, const QColor& iconColor,
                    const QColor& background, const QColor& text) {
    const qreal dpr = card->devicePixelRatioF();
    card->setIcon(QIcon(svgIconPixmap(iconPath, kApplyCardIcon, iconColor, dpr)));
    card->setIconSize(QSize(kApplyCardIcon, kApplyCardIcon));
    card->setCursor(Qt::PointingHandCursor);
    // The right padding keeps the text clear of the chevron: 12 * 2 + 18 = 42 px, which is the
    // inset, the icon and a gap as wide as the inset. QColor::name() gives #rrggbb without alpha,
    // so a translucent colour passed in would come out opaque.
    card->setStyleSheet(
        QStringLiteral("QPushButton { background: %1; color: %2; border: none; border-radius: 8px;"
                       " padding: %3px %4px %3px %3px; text-align: left; }")
            .arg(background.name(), text.name())
            .arg(kApplyCardInset)
            .arg(kApplyCardInset * 2 + kApplyChevron));
    // A layout placed on the button itself, beside the icon and text the button paints. The
    // stretch pushes the chevron to the right edge.
    auto* line = new QHBoxLayout(card);
    line->setContentsMargins(0, 0, kApplyCardInset, 0);
    line->addStretch(1);
    auto* chevron = new QLabel(card);
    // Without this the label would take the clicks that land on the chevron, and the card would
    // not react there.
    chevron->setAttribute(Qt::WA_TransparentForMouseEvents);
    chevron->setPixmap(svgIconPixmap(QStringLiteral(":/icons/chevron_right.svg"), kApplyChevron,
                                     AppTheme::current().secondaryText, dpr));
    line->addWidget(chevron);
}

} // namespace

// Takes the summary the caller already has, so the form shows numbers at once, while account and
// rules are loaded afterwards. Without hooks given, the default ones are used; the pages opened
// from here get the same set.
LiveWithdrawApplyScreen::LiveWithdrawApplyScreen(LiveEarningsSummary summary,
                                                 std::optional<LiveWithdrawHooks> hooks, QWidget* parent)
    : LiveWithdrawPage(parent)
    , m_summary(summary)
    , m_hooks(hooks ? std::move(*hooks) : LiveWithdrawHooks::defaults()) {
    setObjectName(QStringLiteral("LiveWithdrawApplyScreen"));
    setAutoFillBackground(true);
    const QColor grey = AppTheme::current().secondaryText;
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addLayout(PageHeader::rowWithBack(this, QStringLiteral("申请提现"), [this] { finish(); }));
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* form = new QWidget(scroll);
    auto* column = new QVBoxLayout(form);
    column->setContentsMargins(kApplyPad, kApplyPad, kApplyPad, kApplyPad);
    column->setSpacing(kApplyGap);

    m_certCard = new QPushButton(QStringLiteral("提现前需完成实名认证\n实名姓名需与收款人一致"), form);
    m_certCard->setObjectName(QStringLiteral("applyCertCard"));
    applyStyleCard(m_certCard, QStringLiteral(":/icons/shield.svg"), kApplyOrange, kApplyCertBackground,
                   kApplyOrange);
    connect(m_certCard, &QPushButton::clicked, this, [this] { spawnDetached(this, openCert(), kApplyTag); });
    column->addWidget(m_certCard);
    m_accountCard = new QPushButton(form);
    m_accountCard->setObjectName(QStringLiteral("applyAccountCard"));
    applyStyleCard(m_accountCard, QStringLiteral(":/icons/composer_wallet.svg"), LiveStyle::accent,
                   kApplyCardGrey, AppTheme::current().scheme.onSurface);
    connect(m_accountCard, &QPushButton::clicked, this,
            [this] { spawnDetached(this, pickAccount(), kApplyTag); });
    column->addWidget(m_accountCard);
    column->addWidget(makeLiveLabel(QStringLiteral("提现金额（元）"), form, kApplyFeePx, grey));
    auto* amountLine = new QHBoxLayout;
    m_amount = new QLineEdit(form);
    m_amount->setObjectName(QStringLiteral("applyAmount"));
    m_amount->setPlaceholderText(QStringLiteral("0.00"));
    QFont big = m_amount->font();
    big.setPixelSize(kApplyAmountPx);
    big.setWeight(QFont::DemiBold);
    m_amount->setFont(big);
    // This only advises on-screen keyboards. What the field accepts is decided by the textChanged
    // handler below.
    m_amount->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
    amountLine->addWidget(makeLiveLabel(QStringLiteral("¥ "), form, kApplyAmountPx, grey));
    amountLine->addWidget(m_amount, 1);
    auto* all = new QPushButton(QStringLiteral("全部"), form);
    all->setObjectName(QStringLiteral("applyAll"));
    all->setFlat(true);
    connect(all, &QPushButton::clicked, this, [this] { fillAll(); });
    amountLine->addWidget(all);
    column->addLayout(amountLine);
    connect(m_amount, &QLineEdit::textChanged, this, [this](const QString& text) {
        const QString kept = leadingAmountInput(text);
        // setText() emits textChanged again, and that nested call does the refresh, hence the
        // return. This ends only if leadingAmountInput() gives its own result back unchanged; a
        // change there that breaks this would make the handler recurse.
        if (kept != text) {
            m_amount->setText(kept);
            return;
        }
        refreshForm();
    });
    m_summaryLine = makeLiveLabel(QString(), form, kApplySmallPx, grey);
    m_summaryLine->setObjectName(QStringLiteral("applySummaryLine"));
    column->addWidget(m_summaryLine);
    m_limitsLine = makeLiveLabel(QString(), form, kApplySmallPx, grey);
    m_limitsLine->setObjectName(QStringLiteral("applyLimitsLine"));
    column->addWidget(m_limitsLine);
    m_feeLine = makeLiveLabel(QString(), form, kApplyFeePx, LiveStyle::accent);
    m_feeLine->setObjectName(QStringLiteral("applyFeeLine"));
    column->addWidget(m_feeLine);
    m_remark = new QLineEdit(form);
    m_remark->setObjectName(QStringLiteral("applyRemark"));
    m_remark->setPlaceholderText(QStringLiteral("备注（选填）"));
    m_remark->setMaxLength(kApplyRemarkMax);
    column->addWidget(m_remark);
    column->addWidget(makeLiveLabel(
        QStringLiteral(
            "提交后对应金币会先从余额中冻结扣除；后台人工打款后会上传转账截图，驳回或撤销会退回金币。"),
        form, kApplySmallPx, grey));
    m_submit = makeLiveSubmitButton(QStringLiteral("提交申请"), form);
    m_submit->setObjectName(QStringLiteral("applySubmit"));
    connect(m_submit, &QPushButton::clicked, this, [this] { spawnDetached(this, submit(), kApplyTag); });
    column->addWidget(m_submit);
    column->addStretch(1);
    scroll->setWidget(form);
    outer->addWidget(scroll, 1);
    // Must come after all widgets exist, since it writes to nearly all of them. With no rules yet,
    // it also hides the certification card and the empty limit and fee lines.
    refreshForm();
    // The two loads run independently and may finish in either order. Each sets its own member and
    // refreshes the form, so neither relies on the other.
    spawnDetached(this, loadDefaultAccount(), kApplyTag);
    spawnDetached(this, loadRules(), kApplyTag);
}

LiveWithdrawApplyScreen::~LiveWithdrawApplyScreen() = default;

LiveMoney LiveWithdrawApplyScreen::amount() const {
    return readTypedLiveAmount(m_amount->text());
}

// Before the rules are there the fee is a default LiveMoney, not an error, so the form stays
// usable without them.
LiveMoney LiveWithdrawApplyScreen::fee() const {
    return m_rules ? m_rules->feeFor(amount()) : LiveMoney{};
}

LiveMoney LiveWithdrawApplyScreen::maxAmount() const {
    LiveMoney most = m_summary.withdrawableAmount;
    if (m_rules) {
        if (const std::optional<LiveMoney> left = m_rules->remainingAmount(); left && *left < most) {
            most = *left;
        }
    }
    return most;
}

void LiveWithdrawApplyScreen::fillAll() {
    // Goes through the same textChanged handler as typing, which brings the fee line up to date.
    m_amount->setText(formatLiveMoney(maxAmount()));
}

// Each part appears only if its limit exists: an absent count or amount means there is nothing to
// state, while a count of 0 is shown as 0. The result is empty without rules or parts, and
// refreshForm() then hides the label.
QString LiveWithdrawApplyScreen::limitsLine() const {
    if (!m_rules) {
        return {};
    }
    QStringList parts;
    if (const std::optional<qint64> count = m_rules->remainingCount()) {
        parts << QStringLiteral("今日剩余 %1 次").arg(*count);
    }
    if (const std::optional<LiveMoney> left = m_rules->remainingAmount()) {
        parts << QStringLiteral("今日剩余额度 %1 元").arg(formatLiveMoney(*left));
    }
    if (m_rules->feeRate > 0) {
        parts << QStringLiteral("手续费 %1%").arg(formatLivePercent(m_rules->feeRate));
    }
    return parts.join(QStringLiteral(" · "));
}

// Empty unless both the amount and the fee are above zero. For 100.00 asked at a fee of 1.00 it
// states that 99.00 arrives: the fee comes out of the amount asked and is not added on top.
QString LiveWithdrawApplyScreen::feeLine() const {
    const LiveMoney asked = amount();
    const LiveMoney charged = fee();
    if (asked.cents <= 0 || charged.cents <= 0) {
        return {};
    }
    return QStringLiteral("手续费 %1 元，实际到账 %2 元")
        .arg(formatLiveMoney(charged), formatLiveMoney(asked - charged));
}

// Returns the first reason against submitting, or none. The account is checked first, and submit()
// relies on that when it dereferences m_account. Missing certification is not covered here,
// because submit() answers it by opening a page instead of showing a message.
std::optional<QString> LiveWithdrawApplyScreen::refusal() const {
    if (!m_account) {
        return QStringLiteral("请选择收款账号");
    }
    if (m_account->isCoolingDown()) {
        return QStringLiteral("该收款账号 %1 后才能用于提现").arg(formatLiveTime(m_account->availableTime));
    }
    const LiveMoney asked = amount();
    if (asked.cents <= 0) {
        return QStringLiteral("请输入提现金额");
    }
    // Both bounds are inclusive. With a minimum of 10.00, 50.00 withdrawable and 30.00 left today,
    // 10.00 and 30.00 pass, 9.99 fails here, and 40.00 passes the balance check but fails the
    // daily one.
    if (asked < m_summary.minWithdrawAmount) {
        return QStringLiteral("单笔最低提现 %1 元").arg(formatLiveMoney(m_summary.minWithdrawAmount));
    }
    if (asked > m_summary.withdrawableAmount) {
        return QStringLiteral("超出可提现金额");
    }
    if (m_rules) {
        // An empty optional never equals one holding 0, so an account without a daily count limit
        // gets past this check.
        if (m_rules->remainingCount() == std::optional<qint64>(0)) {
            return QStringLiteral("今日提现次数已用完");
        }
        if (const std::optional<LiveMoney> left = m_rules->remainingAmount(); left && asked > *left) {
            return QStringLiteral("超出今日剩余额度 %1 元").arg(formatLiveMoney(*left));
        }
    }
    return std::nullopt;
}

// Brings every changing widget in line with the members. Call it after changing the account,
// rules, summary or either of the two submit flags, as nothing else updates the page.
void LiveWithdrawApplyScreen::refreshForm() {
    m_certCard->setVisible(m_rules && m_rules->requireCert && !m_rules->certified);
    if (!m_account) {
        m_accountCard->setText(QStringLiteral("选择收款账号"));
    } else {
        QString text = m_account->typeLabel() + QStringLiteral("  ") +
                       m_account->realName.value_or(QString()) + u'\n' + m_account->summary();
        if (m_account->isCoolingDown()) {
            text += u'\n' + formatLiveTime(m_account->availableTime) + QStringLiteral(" 后可用");
        }
        m_accountCard->setText(text);
    }
    // The exchange rate is rounded to a whole number of coins for display only: 99.6 would read as
    // 100.
    m_summaryLine->setText(
        QStringLiteral("可提现 %1 元 · 最低 %2 元 · %3 金币 = 1 元")
            .arg(formatLiveMoney(m_summary.withdrawableAmount), formatLiveMoney(m_summary.minWithdrawAmount))
            .arg(std::llround(m_summary.exchangeRate)));
    const QString limits = limitsLine();
    m_limitsLine->setText(limits);
    m_limitsLine->setVisible(!limits.isEmpty());
    const QString feeText = feeLine();
    m_feeLine->setText(feeText);
    m_feeLine->setVisible(!feeText.isEmpty());
    // Either flag disables the button, but only a running submit changes its text. submit() tests
    // the same two flags itself.
    m_submit->setEnabled(!m_submitting && !m_awaitingReload);
    m_submit->setText(m_submitting ? QStringLiteral("提交中…") : QStringLiteral("提交申请"));
}

// Swallows its failures and leaves m_rules untouched, so a caller that must know whether the load
// worked has to clear m_rules first, as reloadAfterFailure() does.
QCoro::Task<> LiveWithdrawApplyScreen::loadRules() {
    QPointer self(this);
    try {
        PageWait<LiveWithdrawRules> loading = whilePageLives(this, LiveApi::withdrawRules());
        LiveWithdrawRules rules = co_await std::move(loading);
        if (self) {
            m_rules = rules;
            refreshForm();
        }
    } catch (...) {
        // The form goes on without the rules: no certification card, limits or daily checks.
    }
}

QCoro::Task<> LiveWithdrawApplyScreen::loadDefaultAccount() {
    QPointer self(this);
    QList<LiveWithdrawAccount> accounts;
    try {
        PageWait<QList<LiveWithdrawAccount>> loading = whilePageLives(this, LiveApi::withdrawAccounts());
        accounts = co_await std::move(loading);
    } catch (...) {
        // The choice stays as it was.
        co_return;
    }
    if (!self) {
        co_return;
    }
    // Preference order: the account already chosen, then the default one, then the first in the
    // list. With ids 3, 5 (default) and 8, a chosen 8 stays but takes its reloaded data; if 8 has
    // been deleted, 5 takes over. m_account is read after the wait, so it is the choice of this
    // moment that counts.
    std::optional<LiveWithdrawAccount> chosen;
    for (const LiveWithdrawAccount& a : accounts) {
        if (m_account && a.id == m_account->id) {
            chosen = a;
        }
    }
    for (const LiveWithdrawAccount& a : accounts) {
        if (!chosen && a.isDefault) {
            chosen = a;
        }
    }
    if (!chosen && !accounts.isEmpty()) {
        chosen = accounts.first();
    }
    // An empty list clears the choice, and refusal() then asks for an account.
    m_account = chosen;
    refreshForm();
}

QCoro::Task<> LiveWithdrawApplyScreen::pickAccount() {
    QPointer self(this);
    const std::optional<qint64> selected = m_account ? std::optional<qint64>(m_account->id) : std::nullopt;
    PageWait<QVariant> picking =
        whilePageLives(this, m_hooks.push(this, new LiveWithdrawAccountsScreen(true, selected, m_hooks)));
    const QVariant picked = co_await std::move(picking);
    if (!self) {
        co_return;
    }
    // A tap in select mode closes that page with an account. Closing it without one yields a value
    // that does not convert, and the list is then loaded again. The conversion needs the metatype
    // declared in the accounts header.
    if (picked.canConvert<LiveWithdrawAccount>()) {
        m_account = picked.value<LiveWithdrawAccount>();
        refreshForm();
        co_return;
    }
    // Accounts may have been added, edited or deleted meanwhile.
    PageWait<> loadingAccount = whilePageLives(this, loadDefaultAccount());
    co_await std::move(loadingAccount);
}

QCoro::Task<> LiveWithdrawApplyScreen::openCert() {
    QPointer self(this);
    PageWait<QVariant> certifying = whilePageLives(this, m_hooks.push(this, new LiveCertScreen(m_hooks)));
    const QVariant done = co_await std::move(certifying);
    // Only a page closed with true reloads the rules. The refresh that follows hides the
    // certification card once the rules report the host as certified.
    if (self && done.toBool()) {
        PageWait<> loadingRules = whilePageLives(this, loadRules());
        co_await std::move(loadingRules);
    }
}

// Runs after a failed submit with m_awaitingReload raised, and is the place that lowers it.
// Summary and rules are fetched one after the other, and the outcome of both decides whether the
// button comes back.
QCoro::Task<> LiveWithdrawApplyScreen::reloadAfterFailure() {
    QPointer self(this);
    bool summaryLoaded = false;
    try {
        PageWait<LiveEarningsSummary> loading = whilePageLives(this, LiveApi::earningsSummary());
        LiveEarningsSummary summary = co_await std::move(loading);
        if (!self) {
            co_return;
        }
        m_summary = summary;
        summaryLoaded = true;
    } catch (...) {
        // The button stays disabled: a second try must be checked against current numbers.
    }
    if (!self) {
        co_return;
    }
    const bool hadRules = m_rules.has_value();
    // Cleared so that a value found afterwards proves the reload worked; loadRules() itself
    // reports nothing.
    m_rules.reset();
    PageWait<> loadingRules = whilePageLives(this, loadRules());
    co_await std::move(loadingRules);
    if (!self) {
        co_return;
    }
    // Rules that were known before must have been loaded again, while a form that never had any
    // may go on without them. If the summary arrives but known rules fail to reload, the test is
    // true && (false || false), and the button stays disabled.
    if (summaryLoaded && (m_rules || !hadRules)) {
        m_awaitingReload = false;
    }
    refreshForm();
}

// Order matters: certification, then refusal(), then the question, then the request. Each early
// exit before the question leaves both flags as they were.
QCoro::Task<> LiveWithdrawApplyScreen::submit() {
    if (m_submitting || m_awaitingReload) {
        co_return;
    }
    QPointer self(this);
    if (m_rules && m_rules->requireCert && !m_rules->certified) {
        PageWait<> openingCert = whilePageLives(this, openCert());
        co_await std::move(openingCert);
        // Ends here even if certification succeeded; the host has to press the button again, which
        // runs the checks against the reloaded rules.
        co_return;
    }
    if (const std::optional<QString> refused = refusal()) {
        m_hooks.feedback(this, *refused);
        co_return;
    }
    // Copied before the question is asked, so the account and amount sent are the ones the host
    // confirmed, whatever changes on the form meanwhile. The remark is not part of the question
    // and is read when the request is made.
    const LiveWithdrawAccount account = *m_account;
    const LiveMoney asked = amount();
    const LiveMoney charged = fee();
    QString message = QStringLiteral("提现 %1 元到 %2 %3？")
                          .arg(formatLiveMoney(asked), account.typeLabel(), account.summary());
    if (charged.cents > 0) {
        message += QStringLiteral("\n手续费 %1 元，实际到账 %2 元")
                       .arg(formatLiveMoney(charged), formatLiveMoney(asked - charged));
    }
    // One application at a time, from the question on.
    m_submitting = true;
    refreshForm();
    PageWait<bool> asking = whilePageLives(this, m_hooks.confirm(this, QStringLiteral("确认提现"), message));
    const bool confirmed = co_await std::move(asking);
    if (!self) {
        co_return;
    }
    if (!confirmed) {
        m_submitting = false;
        refreshForm();
        co_return;
    }
    const LiveWithdrawHooks hooks = m_hooks;
    bool applied = false;
    QString failure;
    try {
        PageWait<> applying =
            whilePageLives(this, LiveApi::applyWithdraw(account.id, asked, m_remark->text()));
        co_await std::move(applying);
        applied = true;
    } catch (...) {
        // The exception is only current inside the handler, so its text is taken here and shown
        // after the check that the page still exists.
        failure = shownFailureText(std::current_exception());
    }
    if (!self) {
        co_return;
    }
    // The form is not refreshed between this and raising m_awaitingReload on the failure path, so
    // that refresh takes the button straight from submitting to waiting, still disabled.
    m_submitting = false;
    if (applied) {
        hooks.feedback(this, QStringLiteral("提现申请已提交，请等待打款"));
        finish();
        co_return;
    }
    hooks.feedback(this, failure);
    // Whatever the first try froze on the service is in the numbers the next one is checked against.
    m_awaitingReload = true;
    refreshForm();
    // Detached, so this submit ends now while the reload goes on and decides about the button by
    // itself.
    spawnDetached(this, reloadAfterFailure(), kApplyTag);
}
