/*
 * Shows the host's earnings page: a summary area on top, then two tabs over a stack holding the
 * paged list of live sessions and the paged list of withdrawal orders. loadSummary fetches the
 * totals into m_summary, or an error into m_summaryError, and buildSummary redraws the area from
 * those two. Returning from a pushed page and cancelling an order both run loadSummary again,
 * because either may move money. The asynchronous methods are coroutines started through
 * spawnDetached, and they test a QPointer after a wait before touching the widget. The rest of the
 * code is the rows: a session tile, an order tile, and the painted three-step progress inside the
 * order tile.
 */
#include "screens/live/live_earnings_screen.h"

#include "live/live_format.h"
#include "widgets/live/live_style.h"
#include "theme/app_theme.h"
#include "theme/css_color.h"
#include "utils/async/page_wait.h"
#include "utils/async/spawn_detached.h"
#include "utils/error_text.h"
#include "utils/failure_classifier.h"
#include "widgets/outlined_button.h"
#include "widgets/page_header.h"
#include "widgets/progress_ring.h"
#include "widgets/svg_icon.h"
#include "widgets/theme_follower.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QStackedWidget>
#include <QTabBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

namespace {

const QString kEarnEarningsTag = QStringLiteral("[LiveEarnings]");

const QColor kEarnPinkLight = QColor(0xFF, 0x6A, 0x95);
const QColor kEarnOrange = QColor(0xFF, 0x8A, 0x00);
const QColor kEarnGreen = QColor(0x16, 0xA3, 0x4A);
const QColor kEarnRed = QColor(0xE5, 0x39, 0x35);
// The three blacks carry their opacity in the alpha channel: 87% of 255 is 222, 38% is 97 and 26%
// is 66.
const QColor kEarnBlack87 = QColor(0, 0, 0, 222);
const QColor kEarnBlack38 = QColor(0, 0, 0, 97);
const QColor kEarnBlack26 = QColor(0, 0, 0, 66);

constexpr int kEarnListGap = 8;
constexpr int kEarnTileSide = 16;
constexpr int kEarnTileVertical = 12;
constexpr int kEarnSummaryHeight = 180;
constexpr int kEarnCardRadius = 14;
constexpr int kEarnCardPadding = 16;
constexpr int kEarnStepIcon = 16;
// Counted from the left edge of the icon: 16 px of icon and 4 px of space before the text.
constexpr int kEarnStepIndent = 20;
constexpr int kEarnSmallPx = 12;
constexpr int kEarnTinyPx = 10;
constexpr int kEarnAmountPx = 18;
constexpr int kEarnAccountPx = 13;
constexpr int kEarnBigPx = 30;
constexpr int kEarnLineGap = 4;
constexpr int kEarnStepGap = 6;
// Has to match the number of entries the LiveWithdrawProgress constructor puts in m_steps: the
// widths are divided by this constant, while painting loops over the list itself.
constexpr int kEarnSteps = 3;

// The values are tab indexes, so they must follow the order of the addTab calls in the
// LiveEarningsScreen constructor.
enum EarningsTab { kEarnSessionsTab, kEarnOrdersTab };

// Progress rows ask for three icons on each repaint, which is why this goes through the cache
// instead of rendering the SVG again.
const QPixmap& earnStepIcon(const QString& path, const QColor& color, qreal devicePixelRatio) {
    return cachedSvgIconPixmap(path, kEarnStepIcon, color, devicePixelRatio);
}

// Coins are held in hundredths like money and shown whole, with halves rounded away from zero:
// 1249 cents gives 12, 1250 gives 13.
QString earnWholeCoins(LiveMoney coins) {
    return QString::number(std::llround(double(coins.cents) / 100.0));
}

// The pink gradient card of the summary.
class EarnSummaryCard : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // Both end points lie on the top edge, so the colour changes from left to right only and
        // the height of the card does not affect it.
        QLinearGradient gradient(rect().topLeft(), rect().topRight());
        gradient.setColorAt(0, kEarnPinkLight);
        gradient.setColorAt(1, LiveStyle::accent);
        p.setPen(Qt::NoPen);
        p.setBrush(gradient);
        p.drawRoundedRect(rect(), kEarnCardRadius, kEarnCardRadius);
    }
};

// `amount` 元 over `coins` 金币 at the right of a session row.
QWidget* earnEarnColumn(const LiveEarningsSession& session, QWidget* parent) {
    auto* box = new QWidget(parent);
    box->setObjectName(QStringLiteral("liveEarn"));
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* amount = makeLiveLabel(QStringLiteral("+%1 元").arg(formatLiveMoney(session.earnAmount)), box, 0,
                                 LiveStyle::accent, true);
    amount->setObjectName(QStringLiteral("liveEarnAmount"));
    auto* coins = makeLiveLabel(earnWholeCoins(session.earnCoins) + QStringLiteral(" 金币"), box,
                                kEarnSmallPx, AppTheme::current().secondaryText);
    coins->setObjectName(QStringLiteral("liveEarnCoins"));
    // Equal stretches above and below keep the two lines centred when the titles beside them make
    // the row taller.
    column->addStretch(1);
    column->addWidget(amount, 0, Qt::AlignRight);
    column->addWidget(coins, 0, Qt::AlignRight);
    column->addStretch(1);
    return box;
}

// A label kept to one line and cut at its column's edge; also spares the row a text layout per width.
void earnOneLine(QLabel* label) {
    label->setWordWrap(false);
    label->setMinimumWidth(0);
    // Ignored makes the layout disregard the width the text asks for, so a long line cannot force
    // the tile wider than the list.
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

} // namespace

// Supplies the label and colour of a status together with the wording of the second and third
// progress steps. LiveWithdrawOrderTile and LiveWithdrawProgress both read it, so a new status
// needs only one more case here.
LiveWithdrawStatusStyle LiveWithdrawStatusStyle::of(qint64 status) {
    switch (status) {
    case 0:
        return {QStringLiteral("待打款"), kEarnOrange, QStringLiteral("处理中，请耐心等待"),
                QStringLiteral("到账")};
    case 1:
        return {QStringLiteral("已打款"), kEarnGreen, QStringLiteral("已打款"), QStringLiteral("已到账")};
    case 2:
        return {QStringLiteral("已驳回"), kEarnRed, QStringLiteral("未通过"), QStringLiteral("已驳回")};
    case 3:
        return {QStringLiteral("已撤销"), kEarnBlack38, QStringLiteral("主播撤销"), QStringLiteral("已撤销")};
    default:
        // A status outside 0 to 3 still yields a complete style: a grey label with the waiting
        // texts of status 0.
        return {QStringLiteral("未知"), kEarnBlack38, QStringLiteral("处理中，请耐心等待"),
                QStringLiteral("到账")};
    }
}

// ---- Order progress

LiveWithdrawProgress::LiveWithdrawProgress(const LiveWithdrawOrder& order, const QColor& statusColor,
                                           QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("liveWithdrawProgress"));
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    const LiveWithdrawStatusStyle style = LiveWithdrawStatusStyle::of(order.status);
    // Status 0 is the only one still waiting for a decision; the second and third steps are ticked
    // for the others.
    const bool handled = order.status != 0;
    // Each entry is label, detail, done, icon colour, detail colour. With status 0 the first step
    // is ticked, the second is open with its detail in orange, and the third has no detail. With
    // status 2 all three are ticked, and the last reads "已驳回" with a red icon and the handling
    // time.
    m_steps = {
        {QStringLiteral("提交申请"), formatLiveTime(order.createTime), true, LiveStyle::accent, kEarnBlack38},
        {QStringLiteral("审核打款"), style.reviewDetail, handled, LiveStyle::accent,
         handled ? kEarnBlack38 : kEarnOrange},
        {style.lastStepLabel, handled ? formatLiveTime(order.handleTime) : QString(), handled, statusColor,
         kEarnBlack38},
    };
    // Both fonts are fixed here and used for measuring as well as painting, so the size hints
    // agree with what paintEvent draws.
    m_labelFont = font();
    m_labelFont.setPixelSize(kEarnSmallPx);
    m_labelFont.setWeight(QFont::Normal);
    m_detailFont = m_labelFont;
    m_detailFont.setPixelSize(kEarnTinyPx);
}

// The narrowest width leaves room for the icons alone, 3 × 20 + 2 × 6 = 72 px; the texts are then
// elided away.
QSize LiveWithdrawProgress::minimumSizeHint() const {
    // The first step always has its time, so the height is always two lines.
    const int height =
        qMax(kEarnStepIcon, QFontMetrics(m_labelFont).height()) + QFontMetrics(m_detailFont).height();
    return {kEarnSteps * kEarnStepIndent + (kEarnSteps - 1) * kEarnStepGap, height};
}

// Gives all columns the width of the widest label. If that is 48 px, the hint is 3 × (20 + 48) + 2
// × 6 = 216, and paintEvent gets exactly 48 px of text per column back from it. Details are not
// measured, so a long one may be elided even at this width.
QSize LiveWithdrawProgress::sizeHint() const {
    const QFontMetrics metrics(m_labelFont);
    int widest = 0;
    for (const Step& step : m_steps) {
        widest = qMax(widest, metrics.horizontalAdvance(step.label));
    }
    return {kEarnSteps * (kEarnStepIndent + widest) + (kEarnSteps - 1) * kEarnStepGap,
            minimumSizeHint().height()};
}

void LiveWithdrawProgress::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QFontMetrics labelMetrics(m_labelFont);
    const QFontMetrics detailMetrics(m_detailFont);
    const int lineHeight = qMax(kEarnStepIcon, labelMetrics.height());
    // The gaps come off before the division: a width of 312 gives columns of (312 − 12) / 3 = 100
    // px starting at 0, 106 and 212, each with 80 px for text. Both qMax calls keep a very narrow
    // widget from producing negative widths.
    const int column = qMax(0, (width() - (kEarnSteps - 1) * kEarnStepGap) / kEarnSteps);
    const int textWidth = qMax(0, column - kEarnStepIndent);
    // Centres the label on the same line as the icon. A label 14 px high with an ascent of 11, in
    // a 16 px line, gets its baseline at (16 − 14) / 2 + 11 = 12.
    const int labelBaseline = (lineHeight - labelMetrics.height()) / 2 + labelMetrics.ascent();
    const int detailBaseline = lineHeight + detailMetrics.ascent();
    const qreal ratio = devicePixelRatioF();
    for (int i = 0; i < m_steps.size(); ++i) {
        const Step& step = m_steps.at(i);
        const int x = i * (column + kEarnStepGap);
        // An open step is drawn as a faint hollow circle whatever its iconColor says; that colour
        // counts only once the step is done.
        const QPixmap& icon = earnStepIcon(step.done ? QStringLiteral(":/icons/check_circle.svg")
                                                     : QStringLiteral(":/icons/circle_outline.svg"),
                                           step.done ? step.iconColor : kEarnBlack26, ratio);
        p.drawPixmap(x, (lineHeight - kEarnStepIcon) / 2, icon);
        // Drawn at a baseline: the rectangle form lays the text out once more to align it.
        p.setFont(m_labelFont);
        p.setPen(step.done ? kEarnBlack87 : kEarnBlack38);
        p.drawText(QPoint(x + kEarnStepIndent, labelBaseline),
                   labelMetrics.elidedText(step.label, Qt::ElideRight, textWidth));
        // The last step of a waiting order has no detail. Its second line stays blank, but the
        // height is still reserved, so orders do not differ in height because of it.
        if (!step.detail.isEmpty()) {
            p.setFont(m_detailFont);
            p.setPen(step.detailColor);
            p.drawText(QPoint(x + kEarnStepIndent, detailBaseline),
                       detailMetrics.elidedText(step.detail, Qt::ElideRight, textWidth));
        }
    }
}

// ---- Session row

LiveEarningsSessionTile::LiveEarningsSessionTile(const LiveEarningsSession& session, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("liveSessionTile"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(kEarnTileSide, kEarnTileVertical, kEarnTileSide, kEarnTileVertical);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(kEarnLineGap);
    auto* title = makeLiveLabel(titleOf(session), this);
    title->setObjectName(QStringLiteral("sessionTitle"));
    title->setMinimumWidth(0);
    // As its width hint is ignored, a long title gives way to the earnings column instead of
    // pushing it out of the row.
    title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    auto* subtitle =
        makeLiveLabel(subtitleOf(session), this, kEarnSmallPx, AppTheme::current().secondaryText);
    subtitle->setObjectName(QStringLiteral("sessionSubtitle"));
    texts->addWidget(title);
    texts->addWidget(subtitle);
    // The texts take all the spare width; the earnings column keeps the width its numbers need.
    row->addLayout(texts, 1);
    row->addWidget(earnEarnColumn(session, this));
}

QString LiveEarningsSessionTile::titleOf(const LiveEarningsSession& session) {
    // A session without a title is named by its id, for example "直播 #42".
    return session.title.isEmpty() ? QStringLiteral("直播 #%1").arg(session.sessionId) : session.title;
}

QString LiveEarningsSessionTile::subtitleOf(const LiveEarningsSession& session) {
    // The two-string arg fills %1 and %2 in one pass, which leaves %3 as the lowest marker for the
    // gift count.
    return QStringLiteral("%1 · 时长 %2 · 礼物 %3 个")
        .arg(formatLiveTime(session.startTime), formatLiveDuration(session.durationSeconds))
        .arg(session.giftCount);
}

// ---- Order row

LiveWithdrawOrderTile::LiveWithdrawOrderTile(const LiveWithdrawOrder& order, LiveWithdrawHooks hooks,
                                             std::function<void()> onChanged, QWidget* parent)
    : QWidget(parent)
    , m_order(order)
    , m_hooks(std::move(hooks))
    , m_onChanged(std::move(onChanged)) {
    // The fee line, the remark, the review note and the row of actions are added only when the
    // order has them, so tiles vary in height. The tile keeps its own copy of the order because
    // cancel() needs the id long after construction.
    setObjectName(QStringLiteral("liveOrderTile"));
    const LiveWithdrawStatusStyle style = LiveWithdrawStatusStyle::of(order.status);
    const QColor grey = AppTheme::current().secondaryText;
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(kEarnTileSide, kEarnTileVertical, kEarnTileSide, kEarnTileVertical);
    column->setSpacing(kEarnLineGap);

    auto* top = new QHBoxLayout;
    auto* amount =
        makeLiveLabel(QStringLiteral("¥ ") + formatLiveMoney(order.amount), this, kEarnAmountPx, {}, true);
    amount->setObjectName(QStringLiteral("orderAmount"));
    amount->setWordWrap(false);
    top->addWidget(amount, 1);
    auto* status = makeLiveLabel(style.text, this, 0, style.color);
    status->setObjectName(QStringLiteral("orderStatus"));
    status->setWordWrap(false);
    top->addWidget(status);
    column->addLayout(top);
    column->addWidget(new LiveWithdrawProgress(order, style.color, this));

    // The account, remark and review note are free text and wrap; the fee and coins lines are short.
    const auto line = [&](const QString& text, const QString& name, bool wrap = true) {
        // Captures by reference, which is fine because the lambda is used only inside this
        // constructor.
        auto* label = makeLiveLabel(text, this, kEarnAccountPx, grey);
        label->setObjectName(name);
        if (!wrap) {
            earnOneLine(label);
        }
        column->addWidget(label);
    };
    line(accountLine(order), QStringLiteral("orderAccount"));
    if (const QString fee = feeLine(order); !fee.isEmpty()) {
        line(fee, QStringLiteral("orderFee"), false);
    }
    line(QStringLiteral("扣除 %1 金币 · 单号 %2").arg(earnWholeCoins(order.coins)).arg(order.id),
         QStringLiteral("orderCoins"), false);
    if (order.remark) {
        line(QStringLiteral("备注：") + *order.remark, QStringLiteral("orderRemark"));
    }
    if (order.auditRemark) {
        line(QStringLiteral("审核说明：") + *order.auditRemark, QStringLiteral("orderAudit"));
    }

    const std::optional<QString> picture = liveMediaUrl(order.transferImage);
    // The row of actions exists only if it will hold a button; a paid order without a picture gets
    // no empty strip at the bottom.
    if (picture || order.status == 0) {
        auto* actions = new QHBoxLayout;
        if (picture) {
            m_transfer = new QPushButton(QStringLiteral("查看转账截图"), this);
            m_transfer->setObjectName(QStringLiteral("orderTransfer"));
            m_transfer->setFlat(true);
            m_transfer->setIcon(QIcon(
                earnStepIcon(QStringLiteral(":/icons/image.svg"), LiveStyle::accent, devicePixelRatioF())));
            // The address is copied into the handler, since `picture` is a local that ends with
            // the constructor. previewImage may be left unset and the click then does nothing;
            // confirm and feedback are called without such a test and must be supplied.
            connect(m_transfer, &QPushButton::clicked, this, [this, address = *picture] {
                if (m_hooks.previewImage) {
                    m_hooks.previewImage(this, address);
                }
            });
            actions->addWidget(m_transfer);
        }
        // The stretch holds the picture button at the left and the cancel button at the right,
        // also when only one of them is there.
        actions->addStretch(1);
        // Only a waiting order can be withdrawn by the host, so m_cancel stays null for other
        // statuses and cancel() has to test it.
        if (order.status == 0) {
            m_cancel = new OutlinedButton(QStringLiteral("撤销申请"), this);
            m_cancel->setObjectName(QStringLiteral("orderCancel"));
            connect(m_cancel, &QPushButton::clicked, this,
                    [this] { spawnDetached(this, cancel(), kEarnEarningsTag); });
            actions->addWidget(m_cancel);
        }
        column->addLayout(actions);
    }
}

QString LiveWithdrawOrderTile::accountLine(const LiveWithdrawOrder& order) {
    // A throwaway account carrying nothing but the type, used to get the same type wording that
    // accounts have.
    LiveWithdrawAccount typed;
    typed.accountType = order.accountType;
    const QString summary = order.accountSummary();
    // An order whose account has no text summary is described as a payment QR code instead.
    QString text = typed.typeLabel() + u' ' + (summary.isEmpty() ? QStringLiteral("收款二维码") : summary);
    if (order.realName && !order.realName->isEmpty()) {
        text += QStringLiteral(" · ") + *order.realName;
    }
    return text;
}

QString LiveWithdrawOrderTile::feeLine(const LiveWithdrawOrder& order) {
    // An empty result means there is no fee to speak of, and the constructor then leaves the whole
    // line out.
    if (order.fee.cents <= 0) {
        return {};
    }
    return QStringLiteral("手续费 %1 元 · 实际到账 %2 元")
        .arg(formatLiveMoney(order.fee), formatLiveMoney(order.actualAmount));
}

// Runs in the order question, request, feedback, reload. Declining enables the button again and
// sends nothing. A failure with a known outcome shows its text and allows another try without a
// reload. An unknown outcome and a success both leave the button off and call onChanged, so that
// the list is fetched again.
QCoro::Task<> LiveWithdrawOrderTile::cancel() {
    QPointer self(this);
    if (!m_cancel || !m_cancel->isEnabled()) {
        co_return;
    }
    // Disabled from the question on: a second confirmation would send a second cancel.
    m_cancel->setEnabled(false);
    PageWait<bool> asking =
        whilePageLives(
            this, m_hooks.confirm(this, QStringLiteral("撤销提现"), QStringLiteral("撤销后金币将退回余额，确定撤销？")));
    const bool confirmed = co_await std::move(asking);
    // Tested before anything else after the wait: the list may have dropped this tile while the
    // question was open, and m_cancel would have gone with it.
    if (!self) {
        co_return;
    }
    if (!confirmed) {
        m_cancel->setEnabled(true);
        co_return;
    }
    // Copied into the coroutine because the members go with the tile. If the tile is deleted while
    // the request runs, onChanged can still be called from the copy.
    const LiveWithdrawHooks hooks = m_hooks;
    const std::function<void()> onChanged = m_onChanged;
    try {
        PageWait<> cancelling = whilePageLives(this, LiveApi::cancelWithdraw(m_order.id));
        co_await std::move(cancelling);
    } catch (...) {
        const bool unknown =
            FailureClassifier::ofException(std::current_exception()) == FailureKind::unknownOutcome;
        if (self) {
            hooks.feedback(this, shownFailureText(std::current_exception()));
            // The order may be cancelled already: the button stays off and the reload below builds the
            // tile anew from what the service has.
            m_cancel->setEnabled(!unknown);
        }
        // Outside the test of self on purpose: the list and the totals may be out of date even if
        // this tile no longer exists.
        if (unknown && onChanged) {
            onChanged();
        }
        co_return;
    }
    if (self) {
        hooks.feedback(this, QStringLiteral("已撤销"));
    }
    // Comes after the feedback, which needs a living tile, because the reload started here may
    // replace this one. It runs without the tile too, as the cancelled order changes both the list
    // and the totals.
    if (onChanged) {
        onChanged();
    }
}

// ---- Screen

LiveEarningsScreen::LiveEarningsScreen(std::optional<LiveWithdrawHooks> hooks, Pages pages, QWidget* parent)
    : LiveWithdrawPage(parent)
    , m_hooks(hooks ? std::move(*hooks) : LiveWithdrawHooks::defaults())
    , m_pages(std::move(pages))
    , m_accountsButton(new QPushButton(QStringLiteral("收款账号"), this))
    , m_summaryArea(new QWidget(this))
    , m_summaryLayout(new QVBoxLayout(m_summaryArea))
    , m_tabs(new QTabBar(this))
    , m_pagesStack(new QStackedWidget(this)) {
    setObjectName(QStringLiteral("LiveEarningsScreen"));
    setAutoFillBackground(true);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    QHBoxLayout* header = PageHeader::rowWithBack(this, QStringLiteral("主播收益"), [this] {
        Q_EMIT backRequested();
        finish();
    });
    m_accountsButton->setObjectName(QStringLiteral("earningsAccounts"));
    m_accountsButton->setFlat(true);
    m_accountsButton->setIcon(
        QIcon(svgIconPixmap(QStringLiteral(":/icons/composer_wallet.svg"), kEarnAmountPx,
                            AppTheme::current().scheme.primary, devicePixelRatioF())));
    connect(m_accountsButton, &QPushButton::clicked, this, [this] {
        // Without an accounts page supplied, the button does nothing.
        if (m_pages.accounts) {
            spawnDetached(this, push(m_pages.accounts()), kEarnEarningsTag);
        }
    });
    header->addWidget(m_accountsButton);
    column->addLayout(header);

    // The layout was created on m_summaryArea in the initializer list. Members are initialized in
    // the order the class declares them, so the area has to stay declared ahead of the layout.
    m_summaryLayout->setContentsMargins(kEarnTileSide, kEarnListGap, kEarnTileSide, kEarnListGap);
    column->addWidget(m_summaryArea);
    m_tabs->setObjectName(QStringLiteral("earningsTabs"));
    m_tabs->setDrawBase(false);
    m_tabs->setExpanding(true);
    m_tabs->addTab(QStringLiteral("直播场次"));
    m_tabs->addTab(QStringLiteral("提现记录"));
    // The app's tab row; its colours are baked into the sheet, so it follows the theme itself.
    const auto styleTabs = [this] {
        const ColorScheme& colors = AppTheme::current().scheme;
        m_tabs->setStyleSheet(
            QStringLiteral("QTabBar::tab { padding: 10px 14px; border: none; background: transparent;"
                           " color: %1; font-size: 15px; }"
                           " QTabBar::tab:selected { color: %2; border-bottom: 2px solid %2; }")
                .arg(cssColor(colors.onSurfaceVariant), cssColor(colors.primary)));
    };
    // The first call styles the tabs for the current theme; the follower is there for later
    // changes.
    styleTabs();
    ThemeFollower::follow(m_tabs, QStringLiteral("earningsTabs"), styleTabs);
    column->addWidget(m_tabs);
    column->addWidget(m_pagesStack, 1);

    const QMargins padding(0, kEarnListGap, 0, kEarnListGap);
    // Takes a page loader and a row builder. The builder ignores the refresh callback it is
    // offered, since nothing on a session row changes the data.
    m_sessions = new LivePagedList<LiveEarningsSession>(
        [](qint64 page) { return LiveApi::earningsSessions(page); },
        [](QWidget* parent, const LiveEarningsSession& session, std::function<void()>) -> QWidget* {
            return new LiveEarningsSessionTile(session, parent);
        },
        QStringLiteral("还没有直播收益记录"), padding, m_pagesStack);
    m_sessions->setObjectName(QStringLiteral("earningsSessions"));
    m_pagesStack->addWidget(m_sessions);
    // Connected only after the tabs and m_sessions exist. QTabBar already emits currentChanged
    // when its first tab is added, and showTab would then run without a list to show.
    connect(m_tabs, &QTabBar::currentChanged, this, [this](int index) { showTab(index); });

    // Nothing is loaded and nothing has failed yet, so this first call puts up the spinner that
    // stays until loadSummary ends.
    buildSummary();
    spawnDetached(this, loadSummary(), kEarnEarningsTag);
}

LiveEarningsScreen::~LiveEarningsScreen() = default;

void LiveEarningsScreen::showTab(int index) {
    if (index == kEarnOrdersTab && !m_orders) {
        // Built on first sight, when it makes its first load.
        QPointer self(this);
        m_orders = new LivePagedList<LiveWithdrawOrder>(
            [](qint64 page) { return LiveApi::withdrawOrders(page); },
            [self](QWidget* parent, const LiveWithdrawOrder& order,
                   std::function<void()> refresh) -> QWidget* {
                return new LiveWithdrawOrderTile(
                    order, self->m_hooks,
                    [self, refresh] {
                        // A cancelled order returns its coins to the balance, so the summary is
                        // reloaded along with the list. The screen is tested separately because a
                        // tile may report after it has closed.
                        if (refresh) {
                            refresh();
                        }
                        if (self) {
                            spawnDetached(self, self->loadSummary(), kEarnEarningsTag);
                        }
                    },
                    parent);
            },
            QStringLiteral("还没有提现记录"), QMargins(0, kEarnListGap, 0, kEarnListGap), m_pagesStack);
        m_orders->setObjectName(QStringLiteral("earningsOrders"));
        m_pagesStack->addWidget(m_orders);
    }
    // m_orders cannot be null when chosen here, as the block above has just made it if needed. The
    // lists are instances of different templates' types, so one side is cast to give the
    // conditional a common pointer type.
    m_pagesStack->setCurrentWidget(index == kEarnOrdersTab ? static_cast<QWidget*>(m_orders) : m_sessions);
}

QString LiveEarningsScreen::rateLine(const LiveEarningsSummary& summary) {
    // The rate is rounded to whole coins for display only: 99.6 would read as 100.
    return QStringLiteral("%1 金币 = 1 元 · 单笔最低提现 %2 元")
        .arg(std::llround(summary.exchangeRate))
        .arg(formatLiveMoney(summary.minWithdrawAmount));
}

// Throws the old content away and builds one of three states: a spinner with neither summary nor
// error, a retry button with only an error, and the card as soon as there is a summary. Call it
// after changing m_summary or m_summaryError, since nothing else redraws the area.
void LiveEarningsScreen::buildSummary() {
    while (QLayoutItem* item = m_summaryLayout->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            // deleteLater keeps the old widgets until control is back in the event loop, so a
            // rebuild reached from a button's own click does not destroy that button in the middle
            // of its signal.
            w->deleteLater();
        }
        // takeAt hands the item over to the caller, and deleting it does not delete the widget it
        // held.
        delete item;
    }
    // Both pointed into the content just removed. At most one is set again below, so the other
    // must not keep an old address.
    m_apply = nullptr;
    m_retry = nullptr;
    if (!m_summary) {
        auto* area = new QWidget(m_summaryArea);
        // Spinner and retry button share one fixed height, so the tabs below do not jump when a
        // first load fails.
        area->setFixedHeight(kEarnSummaryHeight);
        auto* centre = new QVBoxLayout(area);
        if (!m_summaryError) {
            auto* ring = new ProgressRing(kEarnBigPx, 2, area);
            ring->setColor(LiveStyle::accent);
            centre->addWidget(ring, 0, Qt::AlignCenter);
        } else {
            m_retry = new QPushButton(*m_summaryError + QStringLiteral("，点击重试"), area);
            m_retry->setObjectName(QStringLiteral("earningsRetry"));
            m_retry->setFlat(true);
            // The button and its old error stay on show during the new attempt, because
            // loadSummary redraws only once it has a result.
            connect(m_retry, &QPushButton::clicked, this,
                    [this] { spawnDetached(this, loadSummary(), kEarnEarningsTag); });
            centre->addWidget(m_retry, 0, Qt::AlignCenter);
        }
        m_summaryLayout->addWidget(area);
        return;
    }
    const LiveEarningsSummary& s = *m_summary;
    const QColor white(Qt::white);
    auto* card = new EarnSummaryCard(m_summaryArea);
    card->setObjectName(QStringLiteral("earningsSummary"));
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(kEarnCardPadding, kEarnCardPadding, kEarnCardPadding, kEarnCardPadding);
    column->setSpacing(kEarnListGap);
    column->addWidget(makeLiveLabel(QStringLiteral("可提现（元）"), card, 0, white));
    auto* top = new QHBoxLayout;
    auto* withdrawable = makeLiveLabel(formatLiveMoney(s.withdrawableAmount), card, kEarnBigPx, white, true);
    withdrawable->setObjectName(QStringLiteral("earningsWithdrawable"));
    top->addWidget(withdrawable, 1);
    m_apply = new QPushButton(QStringLiteral("申请提现"), card);
    m_apply->setObjectName(QStringLiteral("earningsApply"));
    m_apply->setStyleSheet(QStringLiteral("QPushButton { background: white; color: %1; border: none; "
                                          "border-radius: 16px; padding: 6px 16px; }")
                               .arg(LiveStyle::accent.name()));
    connect(m_apply, &QPushButton::clicked, this, [this] {
        // Passes on the summary held at the moment of the click; with no apply page supplied,
        // nothing happens.
        if (m_pages.apply && m_summary) {
            spawnDetached(this, push(m_pages.apply(*m_summary)), kEarnEarningsTag);
        }
    });
    top->addWidget(m_apply);
    column->addLayout(top);
    auto* stats = new QGridLayout;
    const std::pair<LiveMoney, QString> cells[] = {{s.totalAmount, QStringLiteral("累计收益")},
                                                   {s.todayAmount, QStringLiteral("今日收益")},
                                                   {s.pendingAmount, QStringLiteral("提现中")},
                                                   {s.withdrawnAmount, QStringLiteral("已提现")}};
    // Amounts go in the first grid row with their captions beneath, in four columns of equal
    // stretch. The bound is written out, so it must change together with `cells`.
    for (int i = 0; i < 4; ++i) {
        stats->addWidget(makeLiveLabel(formatLiveMoney(cells[i].first), card, 0, white, true), 0, i);
        stats->addWidget(makeLiveLabel(cells[i].second, card, kEarnSmallPx, white), 1, i);
        stats->setColumnStretch(i, 1);
    }
    column->addLayout(stats);
    auto* rate = makeLiveLabel(rateLine(s), card, kEarnSmallPx, white);
    rate->setObjectName(QStringLiteral("earningsRate"));
    column->addWidget(rate);
    m_summaryLayout->addWidget(card);
}

// A success replaces the summary and clears the last error. A failure redraws only if there has
// never been a summary; otherwise the older figures remain.
QCoro::Task<> LiveEarningsScreen::loadSummary() {
    QPointer self(this);
    try {
        PageWait<LiveEarningsSummary> loading = whilePageLives(this, LiveApi::earningsSummary());
        LiveEarningsSummary summary = co_await std::move(loading);
        if (!self) {
            co_return;
        }
        m_summary = summary;
        m_summaryError.reset();
    } catch (...) {
        // The exception may arrive after the screen is gone, so the test is needed on this path as
        // well as after a normal return.
        if (!self) {
            co_return;
        }
        m_summaryError = shownFailureText(std::current_exception());
        if (m_summary) {
            // The summary shown stays; the error is not displayed over it.
            co_return;
        }
    }
    buildSummary();
}

// Opens a page and waits until it is done. Its result is not looked at: the totals and orders are
// reloaded however the page was left.
QCoro::Task<> LiveEarningsScreen::push(LiveWithdrawPage* page) {
    QPointer self(this);
    PageWait<QVariant> showing = whilePageLives(this, m_hooks.push(this, page));
    co_await std::move(showing);
    if (!self) {
        co_return;
    }
    // Started on its own rather than awaited, so the list below refreshes without waiting for the
    // totals.
    spawnDetached(this, loadSummary(), kEarnEarningsTag);
    // Null until the orders tab has been opened; nothing is stale then, because the list makes its
    // first load when it is built.
    if (m_orders) {
        PageWait<> refreshing = whilePageLives(this, m_orders->refresh());
        co_await std::move(refreshing);
    }
}
