/*
 * Shows a live room's gift sheet: gifts or backpack items in a grid, reward chips, a count, a send
 * pill that gives way to a combo button, and the balance with a way to recharge. State sits in the
 * panel's members, and rebuild() copies it onto widgets that build() made once, so code that
 * changes a member has to rebuild afterwards. Sending, claiming and recharging raise a busy flag,
 * rebuild, then spawn a coroutine. After an await the coroutine touches the panel only if it still
 * exists and its sheet is not finished, then lowers the flag and rebuilds. The balance belongs to
 * the room controller; gifts, backpack and rewards are the panel's own copies.
 */
#include "screens/live/live_gift_panel.h"

#include "live/live_api.h"
#include "live/live_room_controller.h"
#include "widgets/live/live_style.h"
#include "repositories/live_repository.h"
#include "screens/chat/in_app_webview_page.h"
#include "screens/live/live_gift_combo_button.h"
#include "screens/live/live_gift_grid_view.h"
#include "screens/live/live_reward_chip.h"
#include "screens/live/live_sheet_parts.h"
#include "theme/app_theme.h"
#include "theme/css_color.h"
#include "ui_platform/app_lifecycle.h"
#include "utils/async/clock.h"
#include "utils/async/page_wait.h"
#include "utils/async/spawn_detached.h"
#include "utils/error_text.h"
#include "utils/failure_classifier.h"
#include "utils/log.h"
#include "widgets/bottom_sheet.h"
#include "widgets/progress_ring.h"
#include "widgets/svg_icon.h"

#include <QAction>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScrollBar>
#include <QStackedWidget>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <array>
#include <cmath>

namespace {

const QString kGiftPanelTag = QStringLiteral("[LiveGift]");
const QColor kGiftPanelText{0xFF, 0xFF, 0xFF};
// The fourth number is the alpha: 0x8A is 138 of 255, so this is white at about 54 %.
const QColor kGiftPanelQuiet{0xFF, 0xFF, 0xFF, 0x8A};
const QColor kGiftPanelFaint{0xFF, 0xFF, 0xFF, 0x1F};
const QColor kGiftPanelHint{0xFF, 0xB3, 0xCB};
const QColor kGiftPanelGold{0xFF, 0xC1, 0x07};
const QColor kGiftPanelDot{0xFF, 0x3D, 0x7F};
const QColor kGiftPanelPillGround{0xFF, 0xFF, 0xFF, 0x14};
const QColor kGiftPanelMenuGround{0x24, 0x24, 0x30};
const QColor kGiftPanelDialogGround{0x24, 0x24, 0x30};
const QColor kGiftPanelScrim{0x00, 0x00, 0x00, 0x8A};
// Kept in ascending order, because the menu lists them as they stand here. The first entry, 1, is
// also the count the panel falls back to when a larger one no longer fits.
constexpr std::array<qint64, 7> kGiftPanelCountOptions{1, 10, 66, 99, 188, 520, 1314};
constexpr int kGiftPanelSide = 12;
constexpr int kGiftPanelTop = 6;
constexpr int kGiftPanelBottom = 10;
constexpr int kGiftPanelTabPx = 15;
constexpr int kGiftPanelTextPx = 13;
constexpr int kGiftPanelSmallPx = 12;
constexpr int kGiftPanelDotSize = 7;
constexpr int kGiftPanelIcon = 20;
constexpr int kGiftPanelCoinIcon = 16;
constexpr int kGiftPanelArrowIcon = 14;
constexpr int kGiftPanelRewardGap = 8;
constexpr int kGiftPanelPillHeight = 36;
constexpr int kGiftPanelSendWidth = 72;
constexpr int kGiftPanelCountPad = 12;
constexpr int kGiftPanelSpinner = 16;
constexpr int kGiftPanelGridSpinner = 28;
constexpr int kGiftPanelComboBox = 64;
constexpr int kGiftPanelDialogWidth = 300;
constexpr int kGiftPanelDialogRadius = 16;
constexpr int kGiftPanelDialogPad = 20;
constexpr int kGiftPanelDialogTitlePx = 17;
constexpr int kGiftPanelDialogButtonHeight = 40;
constexpr int kGiftPanelMenuPad = 6;

QString giftPanelMessage(const std::exception_ptr& error) {
    return shownFailureText(error);
}

// Tells a request that may have taken effect from one that plainly failed. Sending and claiming
// use it to decide whether the backpack has to be read again before their button is released.
bool giftPanelOutcomeUnknown(const std::exception_ptr& error) {
    return FailureClassifier::ofException(error) == FailureKind::unknownOutcome;
}

QPushButton* giftPanelTextButton(const QString& text, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

} // namespace

// On tab 0 the quantity is ignored and the whole list is offered. On the backpack tab the options
// stop at what is owned: 25 owned gives 1, 10 and "全部 25", exactly 10 gives 1 and 10, and 0 gives
// an empty menu.
QList<LiveGiftCountEntry> liveGiftCountMenu(int tab, qint64 backpackQuantity) {
    QList<LiveGiftCountEntry> entries;
    for (const qint64 option : kGiftPanelCountOptions) {
        if (tab == 0 || option <= backpackQuantity) {
            entries.append({QString::number(option), option});
        }
    }
    // The "all" entry appears only when no fixed option equals the quantity, so the same value is
    // not listed twice. The test for more than 1 keeps a quantity of 0 from adding "全部 0".
    if (tab != 0 && backpackQuantity > 1 &&
        std::find(kGiftPanelCountOptions.begin(), kGiftPanelCountOptions.end(), backpackQuantity) ==
            kGiftPanelCountOptions.end()) {
        entries.append({QStringLiteral("全部 ") + QString::number(backpackQuantity), backpackQuantity});
    }
    return entries;
}

bool liveRechargeAddressAllowed(const QString& address) {
    const QString trimmed = address.trimmed();
    if (trimmed.isEmpty()) {
        return false;
    }
    // StrictMode makes a malformed address invalid; the default tolerant mode would try to repair
    // it, and the text checked would then differ from the text opened.
    const QUrl url(trimmed, QUrl::StrictMode);
    return url.isValid() && url.scheme() == u"https" && !url.host().isEmpty();
}

// ---- LiveRechargeDialog

LiveRechargeDialog::LiveRechargeDialog(QWidget* window, const QString& title)
    : WindowOverlay(window, kGiftPanelScrim)
    , m_card(new QWidget(this))
    , m_title(new QLabel(title, m_card))
    , m_body(new QLabel(QString::fromUtf8(bodyText), m_card))
    , m_close(new QPushButton(QStringLiteral("知道了"), m_card)) {
    setObjectName(QStringLiteral("liveRechargeDialog"));
    m_card->setObjectName(QStringLiteral("liveRechargeDialogCard"));
    // A plain QWidget paints a style sheet background only with this attribute. The selector by
    // object name keeps the card's ground and radius from being inherited by the labels and the
    // button inside it.
    m_card->setAttribute(Qt::WA_StyledBackground);
    m_card->setFixedWidth(kGiftPanelDialogWidth);
    m_card->setStyleSheet(
        QStringLiteral("QWidget#liveRechargeDialogCard { background: %1; border-radius: %2px; }")
            .arg(cssColor(kGiftPanelDialogGround))
            .arg(kGiftPanelDialogRadius));
    for (QLabel* label : {m_title, m_body}) {
        // Plain text keeps Qt from guessing that a text containing tags is rich text and rendering
        // it.
        label->setTextFormat(Qt::PlainText);
        label->setWordWrap(true);
        label->setStyleSheet(QStringLiteral("background: transparent;"));
    }
    m_title->setFont(LiveStyle::font(font(), kGiftPanelDialogTitlePx, QFont::DemiBold));
    m_title->setStyleSheet(
        QStringLiteral("color: %1; background: transparent;").arg(cssColor(kGiftPanelText)));
    m_body->setFont(LiveStyle::font(font(), kGiftPanelTextPx + 1));
    m_body->setStyleSheet(
        QStringLiteral("color: %1; background: transparent;").arg(cssColor(kGiftPanelQuiet)));
    m_close->setFlat(true);
    m_close->setCursor(Qt::PointingHandCursor);
    m_close->setFixedHeight(kGiftPanelDialogButtonHeight);
    m_close->setFont(LiveStyle::font(font(), kGiftPanelTextPx + 2, QFont::DemiBold));
    m_close->setStyleSheet(QStringLiteral("QPushButton { color: %1; background: %2; border: none;"
                                          " border-radius: %3px; }")
                               .arg(cssColor(kGiftPanelText), cssColor(LiveStyle::accent))
                               .arg(kGiftPanelDialogButtonHeight / 2));
    // The value only ends the overlay; show() waits for the end and ignores which value came.
    connect(m_close, &QPushButton::clicked, this, [this] { finish(1); });

    auto* column = new QVBoxLayout(m_card);
    column->setContentsMargins(kGiftPanelDialogPad, kGiftPanelDialogPad, kGiftPanelDialogPad,
                               kGiftPanelDialogPad);
    column->setSpacing(AppTheme::current().spacingLarge);
    column->addWidget(m_title);
    column->addWidget(m_body);
    column->addWidget(m_close);
}

// Runs the dialog over the window of `context` and completes when it closes or when the wait ends
// with the page. A null context returns at once, without a dialog.
QCoro::Task<> LiveRechargeDialog::show(QWidget* context, QString title) {
    if (!context || !context->window()) {
        co_return;
    }
    PageWait<std::optional<int>> running =
        whilePageLives(context, run(new LiveRechargeDialog(context->window(), title)));
    // Closed either way, the dialog only explains.
    const std::optional<int> closed = co_await std::move(running);
    (void)closed;
}

QRect LiveRechargeDialog::cardGeometry() const {
    return m_card->geometry();
}

void LiveRechargeDialog::placeCard() {
    // The wrapped labels make the card's height depend on its width, so the layout is asked for
    // the height at the fixed 300. heightForWidth gives -1 when there is no such dependence, and
    // then the size hint serves. The card is centred: in an overlay 800 wide its left edge is (800
    // - 300) / 2 = 250.
    const int h = m_card->heightForWidth(kGiftPanelDialogWidth) > 0
                      ? m_card->heightForWidth(kGiftPanelDialogWidth)
                      : m_card->sizeHint().height();
    m_card->setGeometry((width() - kGiftPanelDialogWidth) / 2, (height() - h) / 2, kGiftPanelDialogWidth, h);
}

// ---- LiveGiftPanel

LiveGiftPanel::LiveGiftPanel(LiveRoomController* controller, QWidget* parent)
    : QWidget(parent)
    , m_controller(controller) {
    setObjectName(QStringLiteral("liveGiftPanel"));
    // The timer comes from the app Clock, like the time in the combo ids, so the hint follows the
    // same clock as the rest of the panel.
    m_hintTimer = Clock::instance().createTimer(this);
    m_hintTimer->setSingleShot(true);
    // A hint that runs out after the sheet has finished is left alone, so the closing panel is not
    // laid out again.
    connect(m_hintTimer, &ClockTimer::timeout, this, [this] {
        if (shown()) {
            m_hint.reset();
            rebuild();
        }
    });
    // The widgets must exist before the controller is connected and before the first rebuild(),
    // which uses them without null checks.
    build();
    if (m_controller) {
        connect(m_controller, &LiveRoomController::changed, this, &LiveGiftPanel::rebuild);
    }
    // A payment may have been made while the application was in the background, so the balance is
    // read again on each return to the front.
    connect(&AppLifecycle::instance(), &AppLifecycle::stateChanged, this, [this](AppLifecycle::State state) {
        if (state == AppLifecycle::State::resumed) {
            refreshBalance();
        }
    });
    rebuild();
    // Comes last, since the load raises its flag and rebuilds the finished panel.
    load();
}

// The combo button is a child widget, and children are destroyed by the base class after this
// body, so the pointer still holds here.
LiveGiftPanel::~LiveGiftPanel() {
    // The ring stops with the panel; no request goes out for it.
    m_combo->stopRing();
}

// The height is a share of the window's height, kept between minHeight and maxHeight. A panel
// without a parent is its own window and its height says nothing yet, so maxHeight stands in for
// the window until the panel is placed in one.
QSize LiveGiftPanel::sizeHint() const {
    const QWidget* top = window();
    const int available = top && top != this ? top->height() : maxHeight;
    const int h = std::clamp(int(std::lround(available * heightShare)), minHeight, maxHeight);
    return {BottomSheet::liveMaxWidth, h};
}

// Creates the widgets and connections once; texts, visibility and the looks that change with state
// are left to rebuild(). Calling it twice would add a second set of widgets.
void LiveGiftPanel::build() {
    const ThemeTokens& theme = AppTheme::current();
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(kGiftPanelSide, kGiftPanelTop, kGiftPanelSide, kGiftPanelBottom);
    column->setSpacing(theme.spacingSmall);

    // Tabs.
    auto* tabs = new QHBoxLayout;
    tabs->setContentsMargins(0, 0, 0, 0);
    tabs->setSpacing(theme.spacingSmall);
    m_giftsTab = giftPanelTextButton(QStringLiteral("礼物"), this);
    connect(m_giftsTab, &QPushButton::clicked, this, [this] { switchTab(0); });
    tabs->addWidget(m_giftsTab);
    m_backpackTab = giftPanelTextButton(QStringLiteral("背包"), this);
    connect(m_backpackTab, &QPushButton::clicked, this, [this] { switchTab(1); });
    tabs->addWidget(m_backpackTab);
    m_backpackDot = new QWidget(this);
    m_backpackDot->setObjectName(QStringLiteral("liveGiftBackpackDot"));
    m_backpackDot->setAttribute(Qt::WA_StyledBackground);
    m_backpackDot->setFixedSize(kGiftPanelDotSize, kGiftPanelDotSize);
    m_backpackDot->setStyleSheet(QStringLiteral("background: %1; border-radius: %2px;")
                                     .arg(cssColor(kGiftPanelDot))
                                     .arg(kGiftPanelDotSize / 2));
    tabs->addWidget(m_backpackDot, 0, Qt::AlignTop);
    tabs->addStretch(1);
    m_close = new QToolButton(this);
    m_close->setAutoRaise(true);
    m_close->setCursor(Qt::PointingHandCursor);
    m_close->setToolTip(QStringLiteral("关闭"));
    m_close->setIcon(QIcon(svgIconPixmap(QStringLiteral(":/icons/close.svg"), kGiftPanelIcon, kGiftPanelQuiet,
                                         devicePixelRatioF())));
    m_close->setIconSize(QSize(kGiftPanelIcon, kGiftPanelIcon));
    m_close->setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; }"));
    // The panel may stand outside a sheet, and then the button does nothing. Inside one, finishing
    // with no value ends the wait in showLiveGiftPanel().
    connect(m_close, &QToolButton::clicked, this, [this] {
        if (BottomSheet* sheet = BottomSheet::of(this)) {
            sheet->finish(std::nullopt);
        }
    });
    tabs->addWidget(m_close);
    column->addLayout(tabs);

    // Reward tasks (backpack tab).
    m_rewardRow = new QWidget(this);
    m_rewardLayout = new QHBoxLayout(m_rewardRow);
    m_rewardLayout->setContentsMargins(0, 0, 0, 0);
    m_rewardLayout->setSpacing(kGiftPanelRewardGap);
    column->addWidget(m_rewardRow);

    // Grid and its states.
    m_gridStack = new QStackedWidget(this);
    m_grid = new LiveGiftGridView(m_gridStack);
    connect(m_grid, &LiveGiftGridView::cellTapped, this, &LiveGiftPanel::select);
    m_gridStack->addWidget(m_grid);
    auto* spinnerPage = new QWidget(m_gridStack);
    auto* spinnerBox = new QVBoxLayout(spinnerPage);
    m_gridSpinner = new ProgressRing(kGiftPanelGridSpinner, 2, spinnerPage);
    m_gridSpinner->setColor(kGiftPanelText);
    spinnerBox->addWidget(m_gridSpinner, 0, Qt::AlignCenter);
    m_gridStack->addWidget(spinnerPage);
    m_retry = giftPanelTextButton(QString(), m_gridStack);
    m_retry->setFont(LiveStyle::font(font(), kGiftPanelTextPx + 1));
    m_retry->setStyleSheet(QStringLiteral("QPushButton { color: %1; border: none; background: transparent; }")
                               .arg(cssColor(kGiftPanelQuiet)));
    // A second load may not start beside a running one: both would write the same lists and the
    // loading flag.
    connect(m_retry, &QPushButton::clicked, this, [this] {
        if (!m_loading) {
            load();
        }
    });
    m_gridStack->addWidget(m_retry);
    m_empty = liveSheetLabel(QString(), kGiftPanelTextPx + 1, kGiftPanelQuiet, m_gridStack);
    m_empty->setAlignment(Qt::AlignCenter);
    m_gridStack->addWidget(m_empty);
    column->addWidget(m_gridStack, 1);

    m_hintLabel = liveSheetLabel(QString(), kGiftPanelTextPx, kGiftPanelHint, this);
    m_hintLabel->setAlignment(Qt::AlignCenter);
    column->addWidget(m_hintLabel);

    // Bottom bar.
    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(0, 0, 0, 0);
    bar->setSpacing(theme.spacingSmall);
    m_balancePart = new QWidget(this);
    auto* balanceRow = new QHBoxLayout(m_balancePart);
    balanceRow->setContentsMargins(0, 0, 0, 0);
    balanceRow->setSpacing(theme.spacingSmall);
    auto* coin = new QLabel(m_balancePart);
    coin->setPixmap(svgIconPixmap(QStringLiteral(":/icons/monetization.svg"), kGiftPanelCoinIcon,
                                  kGiftPanelGold, devicePixelRatioF()));
    coin->setStyleSheet(QStringLiteral("background: transparent;"));
    balanceRow->addWidget(coin);
    m_balanceLabel =
        liveSheetLabel(QString(), kGiftPanelTextPx + 1, kGiftPanelText, m_balancePart, QFont::DemiBold);
    balanceRow->addWidget(m_balanceLabel);
    m_recharge = giftPanelTextButton(QStringLiteral("充值 ›"), m_balancePart);
    m_recharge->setFont(LiveStyle::font(font(), kGiftPanelTextPx));
    m_recharge->setStyleSheet(
        QStringLiteral("QPushButton { color: %1; border: none; background: transparent; }")
            .arg(cssColor(kGiftPanelGold)));
    // False means the user asked for it; sendFlow() passes true when the balance did not cover a
    // gift. It changes only the title of the fallback dialog.
    connect(m_recharge, &QPushButton::clicked, this, [this] { openRecharge(false); });
    balanceRow->addWidget(m_recharge);
    m_rechargeSpinner = new ProgressRing(kGiftPanelSpinner, 2, m_balancePart);
    m_rechargeSpinner->setColor(kGiftPanelGold);
    balanceRow->addWidget(m_rechargeSpinner);
    bar->addWidget(m_balancePart);
    m_backpackNote =
        liveSheetLabel(QStringLiteral("背包礼物不扣余额"), kGiftPanelSmallPx, kGiftPanelQuiet, this);
    bar->addWidget(m_backpackNote);
    bar->addStretch(1);

    m_sendPill = new QWidget(this);
    m_sendPill->setObjectName(QStringLiteral("liveGiftSendPill"));
    m_sendPill->setAttribute(Qt::WA_StyledBackground);
    m_sendPill->setFixedHeight(kGiftPanelPillHeight);
    m_sendPill->setStyleSheet(
        QStringLiteral("QWidget#liveGiftSendPill { background: %1; border-radius: %2px; }")
            .arg(cssColor(kGiftPanelPillGround))
            .arg(kGiftPanelPillHeight / 2));
    auto* pill = new QHBoxLayout(m_sendPill);
    pill->setContentsMargins(0, 0, 0, 0);
    pill->setSpacing(0);
    m_countButton = giftPanelTextButton(QString(), m_sendPill);
    m_countButton->setFixedHeight(kGiftPanelPillHeight);
    m_countButton->setFont(LiveStyle::font(font(), kGiftPanelTextPx + 1, QFont::DemiBold));
    // Right to left puts the icon after the text, so the arrow stands to the right of "×10".
    m_countButton->setLayoutDirection(Qt::RightToLeft);
    m_countButton->setIcon(QIcon(svgIconPixmap(QStringLiteral(":/icons/expand_less.svg"), kGiftPanelArrowIcon,
                                               kGiftPanelText, devicePixelRatioF())));
    m_countButton->setIconSize(QSize(kGiftPanelArrowIcon, kGiftPanelArrowIcon));
    m_countButton->setStyleSheet(
        QStringLiteral("QPushButton { color: %1; border: none; background: transparent;"
                       " padding: 0 %2px; } QPushButton:disabled { color: %3; }")
            .arg(cssColor(kGiftPanelText))
            .arg(kGiftPanelCountPad)
            .arg(cssColor(kGiftPanelQuiet)));
    connect(m_countButton, &QPushButton::clicked, this, &LiveGiftPanel::openCountMenu);
    pill->addWidget(m_countButton);
    m_sendButton = giftPanelTextButton(QStringLiteral("赠送"), m_sendPill);
    m_sendButton->setFixedSize(kGiftPanelSendWidth, kGiftPanelPillHeight);
    m_sendButton->setFont(LiveStyle::font(font(), kGiftPanelTextPx + 1, QFont::DemiBold));
    connect(m_sendButton, &QPushButton::clicked, this, &LiveGiftPanel::send);
    pill->addWidget(m_sendButton);
    // The spinner takes the label's place while a send runs.
    m_sendSpinner = liveButtonSpinner(m_sendButton, kGiftPanelSpinner, kGiftPanelText);
    bar->addWidget(m_sendPill);

    m_combo = new LiveComboButton(this);
    m_combo->setFixedSize(kGiftPanelComboBox, kGiftPanelComboBox);
    // A tap on the combo button takes the same path as the send button, with the same checks; the
    // combo id still held is what makes it a continuation.
    connect(m_combo, &LiveComboButton::tapped, this, &LiveGiftPanel::send);
    connect(m_combo, &LiveComboButton::expired, this, &LiveGiftPanel::endCombo);
    bar->addWidget(m_combo);
    column->addLayout(bar);
}

// A panel without a sheet counts as shown. The panel can still exist while its sheet is already
// finished, which is why the coroutines test this as well as their QPointer.
bool LiveGiftPanel::shown() const {
    const BottomSheet* sheet = BottomSheet::of(this);
    return !sheet || !sheet->isFinished();
}

// Looks the id up in the list of the open tab, so an id whose gift has left that list counts as no
// selection even though m_selectedId still holds it. The gift is returned as a copy, because a
// reload may replace the lists while a send is running.
std::optional<LiveGift> LiveGiftPanel::selected() const {
    if (!m_selectedId) {
        return std::nullopt;
    }
    if (m_tab == 0) {
        for (const LiveGift& gift : m_gifts) {
            if (gift.id == *m_selectedId) {
                return gift;
            }
        }
        return std::nullopt;
    }
    for (const LiveBackpackItem& item : m_backpack) {
        if (item.gift.id == *m_selectedId) {
            return item.gift;
        }
    }
    return std::nullopt;
}

// Reads the backpack whichever tab is open, and gives 0 without a selection or for a gift not
// owned. Callers have to look at the tab before they treat the result as a limit.
qint64 LiveGiftPanel::backpackQty() const {
    if (!m_selectedId) {
        return 0;
    }
    for (const LiveBackpackItem& item : m_backpack) {
        if (item.gift.id == *m_selectedId) {
            return item.quantity;
        }
    }
    return 0;
}

QMenu* LiveGiftPanel::countMenu() const {
    return m_countMenu;
}

QList<LiveGiftCountEntry> LiveGiftPanel::countMenuEntries() const {
    return liveGiftCountMenu(m_tab, backpackQty());
}

// ---- Showing

void LiveGiftPanel::rebuild() {
    // Brings the widgets in line with the members and may be called at any time after build(),
    // also when nothing has changed. Taken once here, so the combo button, the count and the send
    // button's colours agree within one pass.
    const bool hasSelection = selected().has_value();
    // Style sheets are parsed again on every set; the room notifies on every chat line.
    if (m_lookTab != m_tab) {
        // Remembers which tab the styles were made for, so the next calls skip them until the tab
        // changes.
        m_lookTab = m_tab;
        const auto tabLook = [this](QPushButton* tab, bool open) {
            tab->setFont(LiveStyle::font(font(), kGiftPanelTabPx, open ? QFont::DemiBold : QFont::Normal));
            tab->setStyleSheet(
                QStringLiteral("QPushButton { color: %1; border: none; background: transparent; }")
                    .arg(cssColor(open ? kGiftPanelText : kGiftPanelQuiet)));
        };
        tabLook(m_giftsTab, m_tab == 0);
        tabLook(m_backpackTab, m_tab == 1);
    }
    // The dot does not depend on the open tab: it tells from the gifts tab that a reward is
    // waiting in the other one.
    m_backpackDot->setVisible(std::any_of(m_rewards.begin(), m_rewards.end(),
                                          [](const LiveRewardTask& task) { return task.claimable; }));

    rebuildRewards();
    rebuildGrid();

    m_hintLabel->setVisible(m_hint.has_value());
    m_hintLabel->setText(m_hint.value_or(QString()));

    m_balancePart->setVisible(m_tab == 0);
    m_backpackNote->setVisible(m_tab == 1);
    const std::optional<LiveMoney> coins = balance();
    // The dashes stand for a balance not known yet, which must not look like a balance of zero.
    m_balanceLabel->setText(coins ? formatLiveMoney(*coins) : QStringLiteral("--"));
    m_recharge->setVisible(!m_recharging);
    m_rechargeSpinner->setVisible(m_recharging);

    // The combo button and the send pill exclude each other. If the combo's gift drops out of the
    // open tab's list, the pill returns even though the combo id is still set.
    const bool comboShown = m_comboId.has_value() && hasSelection;
    m_sendPill->setVisible(!comboShown);
    m_combo->setVisible(comboShown);
    m_combo->setCount(m_comboCount);
    m_combo->setBusy(m_sending);

    m_countButton->setText(QStringLiteral("×") + QString::number(m_count));
    m_countButton->setEnabled(hasSelection);
    m_sendButton->setText(m_sending ? QString() : QStringLiteral("赠送"));
    // Stays enabled without a selection, although it is then painted in the faint colours: the tap
    // reaches send(), which answers with the hint to pick a gift. Only a running send disables it.
    m_sendButton->setEnabled(!m_sending);
    m_sendSpinner->setVisible(m_sending);
    // The style is made again only when a selection appears or goes away; a change from one gift
    // to another leaves it as it is.
    if (m_lookSelected != int(hasSelection)) {
        m_lookSelected = int(hasSelection);
        m_sendButton->setStyleSheet(
            QStringLiteral("QPushButton { color: %1; background: %2; border: none; border-radius: %3px; }")
                .arg(cssColor(hasSelection ? kGiftPanelText : kGiftPanelQuiet),
                     cssColor(hasSelection ? LiveStyle::accent : kGiftPanelFaint))
                .arg(kGiftPanelPillHeight / 2));
    }
}

void LiveGiftPanel::rebuildRewards() {
    // Chips are reused rather than made anew: the loops below bring their number in line with the
    // tasks, then each chip gets the task at its position. With 3 chips and 2 tasks the last chip
    // goes and the first two are filled again.
    const bool showRow = m_tab == 1 && !m_rewards.isEmpty();
    m_rewardRow->setVisible(showRow);
    while (m_chips.size() > m_rewards.size()) {
        LiveRewardChip* chip = m_chips.takeLast();
        m_rewardLayout->removeWidget(chip);
        // Hidden at once, as deleteLater() leaves it alive until control is back in the event
        // loop. Deleting directly could destroy a chip inside its own claimTapped, since claim()
        // rebuilds.
        chip->hide();
        chip->deleteLater();
    }
    while (m_chips.size() < m_rewards.size()) {
        auto* chip = new LiveRewardChip(m_rewardRow);
        // The position is captured, not the task. It stays right because chips are added and
        // removed only at the end of the list.
        const qsizetype index = m_chips.size();
        // The chip claims the task it shows at the time of the tap.
        connect(chip, &LiveRewardChip::claimTapped, this, [this, index] {
            // Guards against a list that has become shorter than the chip's position.
            if (index < m_rewards.size()) {
                claim(m_rewards[index]);
            }
        });
        m_rewardLayout->addWidget(chip, 1);
        m_chips.append(chip);
    }
    for (qsizetype i = 0; i < m_rewards.size(); ++i) {
        // While nothing is being claimed m_claimingKind is empty and equals no kind, so no chip is
        // shown as busy.
        m_chips[i]->setTask(m_rewards[i], m_claimingKind == m_rewards[i].kind);
    }
}

void LiveGiftPanel::rebuildGrid() {
    // Loading goes before an error and an error before an empty list; the grid shows only when
    // none of them holds. The order matters, because during the first load the lists are empty too
    // and the panel would claim that there are no gifts.
    QWidget* page = m_grid;
    if (m_loading) {
        page = m_gridSpinner->parentWidget();
    } else if (m_error) {
        m_retry->setText(*m_error + QStringLiteral("，点击重试"));
        page = m_retry;
    } else if (m_tab == 0 ? m_gifts.isEmpty() : m_backpack.isEmpty()) {
        m_empty->setText(m_tab == 1 ? QStringLiteral("背包空空如也") : QStringLiteral("暂无可送的礼物"));
        page = m_empty;
    }
    m_gridStack->setCurrentWidget(page);

    // The cells are brought up to date even while another page is on top, so the grid already fits
    // when its page comes back.
    QList<LiveGiftCell> cells;
    if (m_tab == 0) {
        cells.reserve(m_gifts.size());
        for (const LiveGift& gift : m_gifts) {
            cells.append({gift, formatLiveCoins(gift.price)});
        }
    } else {
        cells.reserve(m_backpack.size());
        for (const LiveBackpackItem& item : m_backpack) {
            cells.append({item.gift, QStringLiteral("×") + QString::number(item.quantity)});
        }
    }
    // Rebuilt on every notice; the view keeps its cells when nothing they show changed.
    const QList<LiveGiftCell>& current = m_grid->cells();
    // Compares the fields listed here and stops at the first difference. A changed price shows up
    // through the sub line on the gifts tab; a send takes its gift from the panel's lists and not
    // from the cells.
    bool same = current.size() == cells.size();
    for (qsizetype i = 0; same && i < cells.size(); ++i) {
        same = current[i].gift.id == cells[i].gift.id && current[i].subLine == cells[i].subLine &&
               current[i].gift.name == cells[i].gift.name && current[i].gift.icon == cells[i].gift.icon &&
               current[i].gift.giftType == cells[i].gift.giftType;
    }
    if (!same) {
        // New cells go in before the selection is set below, so the id is given to a grid that
        // already holds its cell.
        m_grid->setCells(std::move(cells));
    }
    // A gift no longer in the list is not marked, but m_selectedId is kept, so the mark returns if
    // a later reload brings the gift back.
    m_grid->setSelectedId(selected() ? m_selectedId : std::nullopt);
}

// ---- Loading

void LiveGiftPanel::load() {
    spawnDetached(this, loadFlow(), kGiftPanelTag);
}

// Loads gifts and backpack together and then swaps both in. If either fails, neither list is
// touched and the retry page shows the message. Balance and rewards are asked for afterwards in
// both cases.
QCoro::Task<> LiveGiftPanel::loadFlow() {
    m_loading = true;
    m_error.reset();
    rebuild();
    // Made before the first await: afterwards `this` may be gone, and the rest of the flow goes
    // through `self`.
    QPointer self(this);
    // Both start at once; the backpack's own outcome counts only when the gifts arrived.
    PageWait<QList<LiveGift>> giftsLoad = whilePageLives(this, LiveApi::gifts());
    // Starting it before the first co_await lets both requests run side by side; awaiting the
    // gifts first would add the two waiting times.
    PageWait<QList<LiveBackpackItem>> backpackLoad = whilePageLives(this, LiveApi::backpack());
    std::optional<QString> failure;
    QList<LiveGift> gifts;
    QList<LiveBackpackItem> backpack;
    try {
        gifts = co_await std::move(giftsLoad);
        backpack = co_await std::move(backpackLoad);
    } catch (...) {
        failure = giftPanelMessage(std::current_exception());
        logDebug(kGiftPanelTag, QStringLiteral("load failed: ") + *failure);
    }
    // The results are dropped when the panel is gone or its sheet finished. The loading flag is
    // left up then, as nothing will show it any more.
    if (!self || !self->shown()) {
        co_return;
    }
    if (failure) {
        self->m_error = failure;
    } else {
        // Gifts that can be sent only from the backpack leave the gifts tab, but stay in the
        // backpack list when the user owns them.
        gifts.removeIf([](const LiveGift& gift) { return gift.backpackOnly; });
        self->m_gifts = std::move(gifts);
        self->m_backpack = std::move(backpack);
    }
    // Has to come down before rebuild(), or the spinner page would stay on top of the result.
    self->m_loading = false;
    self->rebuild();
    self->refreshBalance();
    self->refreshRewards();
}

// ---- Selection, tabs and count

void LiveGiftPanel::select(qint64 giftId) {
    // An empty selection differs from any id, so the first pick passes through here too. Tapping
    // the selected gift again keeps its combo.
    if (giftId != m_selectedId) {
        endCombo();
    }
    m_selectedId = giftId;
    // The count carries over from gift to gift unless the backpack holds fewer: with ×10 chosen,
    // an item of which 3 are left starts at 1 again. On the gifts tab there is no such limit.
    if (m_tab == 1 && backpackQty() < m_count) {
        m_count = 1;
    }
    rebuild();
}

void LiveGiftPanel::switchTab(int index) {
    // A tap on the open tab changes nothing and so keeps its selection, count and scroll position.
    if (index == m_tab || index < 0 || index > 1) {
        return;
    }
    endCombo();
    // The open menu was made for the old tab's gift and would offer counts that do not belong to
    // the new one. This test, like the one in openCountMenu(), relies on m_countMenu turning null
    // once the menu has deleted itself.
    if (m_countMenu) {
        m_countMenu->close();
    }
    m_tab = index;
    // Both tabs use the same gift ids, so an id kept from the gifts tab could select the same gift
    // in the backpack without a tap.
    m_selectedId.reset();
    m_count = 1;
    rebuild();
    // The other tab's items start from the top, not where the last tab was scrolled.
    m_grid->verticalScrollBar()->setValue(0);
}

void LiveGiftPanel::setCount(qint64 count) {
    // Holds the count at 1 or more. The upper limit of the backpack is not applied here but in the
    // menu's entries and again in send().
    m_count = std::max<qint64>(1, count);
    rebuild();
}

void LiveGiftPanel::openCountMenu() {
    if (!selected()) {
        return;
    }
    if (m_countMenu) {
        m_countMenu->close();
        m_countMenu->deleteLater();
    }
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("liveGiftCountMenu"));
    // Each opening makes a new menu, so its entries and the tick fit the present gift and count; a
    // closed one deletes itself.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->setStyleSheet(QStringLiteral("QMenu { background: %1; color: %2; padding: %3px; }"
                                       " QMenu::item:selected { background: %4; }"
                                       " QMenu::item:checked { color: %5; }")
                            .arg(cssColor(kGiftPanelMenuGround), cssColor(kGiftPanelText))
                            .arg(kGiftPanelMenuPad)
                            .arg(cssColor(kGiftPanelFaint), cssColor(LiveStyle::accent)));
    for (const LiveGiftCountEntry& entry : countMenuEntries()) {
        QAction* action = menu->addAction(entry.label);
        action->setCheckable(true);
        action->setChecked(entry.value == m_count);
        // Copied out of the entry, because the list the loop runs over is gone by the time an
        // action is triggered.
        const qint64 value = entry.value;
        connect(action, &QAction::triggered, this, [this, value] { setCount(value); });
    }
    m_countMenu = menu;
    const QPoint anchor = m_countButton->mapToGlobal(QPoint(0, 0));
    // Opens upwards from the button: with the button's top at 700 and a menu 200 high, the menu
    // starts at 500 and ends where the button begins.
    menu->popup(QPoint(anchor.x(), anchor.y() - menu->sizeHint().height()));
}

// ---- Sending

void LiveGiftPanel::send() {
    // Serves the send button and the combo button. The checks run from the user's choice to the
    // state of the room, and each one that fails returns before anything has changed.
    const std::optional<LiveGift> gift = selected();
    if (!gift) {
        showHint(QStringLiteral("请先选择礼物"));
        return;
    }
    if (m_sending) {
        return;
    }
    if (!m_controller || !m_controller->canSendGift()) {
        showHint(QStringLiteral("主播未开播，暂时不能送礼"));
        return;
    }
    // Checked again here, because the quantity may have dropped since the count was chosen, for
    // instance through an earlier send or a reload.
    if (m_tab == 1 && backpackQty() < m_count) {
        showHint(QStringLiteral("背包数量不足"));
        return;
    }
    // Gifts that take part in combos carry an id that ties the sends of one run together. A
    // running combo passes its id on; otherwise one is made from the user's id and the Clock, so
    // user 42 at 5000 ms gets "42_5000". It becomes m_comboId only after the send has succeeded.
    std::optional<QString> comboId;
    if (gift->isCombo()) {
        comboId = m_comboId ? *m_comboId
                            : m_controller->myId() + QStringLiteral("_") +
                                  QString::number(Clock::instance().nowMs());
    }
    // Raised before the flow is spawned, so a second tap on either button is turned away until
    // sendFlow() lowers it.
    m_sending = true;
    rebuild();
    spawnDetached(this, sendFlow(*gift, comboId, m_count, m_tab), kGiftPanelTag);
}

// Gift, combo id, count and tab are the values at the time of the tap, held by value: the user may
// pick another gift or switch tabs while the request runs, and the answer still has to be applied
// to what was sent.
QCoro::Task<> LiveGiftPanel::sendFlow(LiveGift gift, std::optional<QString> comboId, qint64 count, int tab) {
    QPointer self(this);
    std::optional<LiveSendGiftResult> result;
    std::optional<QString> failure;
    bool unknown = false;
    try {
        PageWait<LiveSendGiftResult> sending = whilePageLives(this, m_controller->sendGift(
            gift, comboId, count, tab == 1 ? LiveGiftSource::backpack : LiveGiftSource::balance));
        result = co_await std::move(sending);
    } catch (...) {
        failure = giftPanelMessage(std::current_exception());
        // Read inside the handler, where the current exception is still available.
        unknown = giftPanelOutcomeUnknown(std::current_exception());
        logDebug(kGiftPanelTag, QStringLiteral("send failed: ") + *failure);
    }
    if (!self || !self->shown()) {
        co_return;
    }
    if (result) {
        // When the answer carries a remaining quantity, it replaces the local one rather than
        // being worked out from the count sent. Without it the backpack stays as it is.
        if (const std::optional<qint64> left = result->backpackQuantity) {
            for (qsizetype i = 0; i < self->m_backpack.size(); ++i) {
                if (self->m_backpack[i].gift.id != gift.id) {
                    continue;
                }
                if (*left > 0) {
                    self->m_backpack[i].quantity = *left;
                } else {
                    // An item at zero leaves the list. The loop must stop after that, as the
                    // positions behind it have moved.
                    self->m_backpack.removeAt(i);
                }
                break;
            }
            // A count above what is left could not be sent again: with 4 left, ×10 falls back to
            // 1.
            if (*left > 0 && self->m_count > *left) {
                self->m_count = 1;
            } else if (*left <= 0) {
                // With the selection cleared, the combo test below fails too, so a used up gift
                // does not start another ring.
                self->m_selectedId.reset();
                self->endCombo();
            }
        }
        // Only the gift the combo was sent with goes on: another one picked meanwhile starts its own.
        if (comboId && self->m_selectedId == gift.id) {
            // The displayed count adds up what was sent: three sends of ×10 under one id show 30.
            // The ring starts over after each success, which gives the user the full time for the
            // next tap.
            self->m_comboId = comboId;
            self->m_comboCount += count;
            self->m_combo->restartRing();
        }
    } else if (unknown) {
        // The gift may have gone: the button stays off until the backpack says what is left (the room
        // reloaded the balance before the failure came here).
        self->endCombo();
        self->showHint(failure.value_or(QString()));
        PageWait<> reloading = whilePageLives(self, self->reloadAfterUnknownOutcome());
        co_await std::move(reloading);
        // Tested again because the panel may have closed during this second wait as well.
        if (!self || !self->shown()) {
            co_return;
        }
    } else {
        self->endCombo();
        const QString message = failure.value_or(QString());
        // Recognises a short balance by the text of the message, so rewording it would turn this
        // branch into a plain hint. It applies only to gifts paid from the balance, as backpack
        // gifts cost nothing.
        if (tab == 0 && message.contains(QStringLiteral("余额不足"))) {
            self->openRecharge(true);
        } else {
            self->showHint(message);
        }
    }
    // Success, unknown outcome and plain failure all meet here, so a panel still shown gets its
    // button back whichever way the send ended.
    self->m_sending = false;
    self->rebuild();
}

// The ring is stopped even without a combo, while the state is reset and rebuilt only when there
// is one and the panel is shown. Callers can therefore use it without asking first whether a combo
// is running.
void LiveGiftPanel::endCombo() {
    m_combo->stopRing();
    if (m_comboId && shown()) {
        m_comboId.reset();
        m_comboCount = 0;
        rebuild();
    }
}

// Stopping the timer first gives a new hint its full time; otherwise the timer of the hint before
// it could clear it early.
void LiveGiftPanel::showHint(const QString& text) {
    m_hintTimer->stop();
    m_hint = text;
    rebuild();
    m_hintTimer->start(hintMs);
}

// ---- Rewards

void LiveGiftPanel::refreshRewards() {
    // Each request takes the next number, by which refreshRewardsFlow() tells the order in which
    // answers were asked for.
    spawnDetached(this, refreshRewardsFlow(++m_rewardsAsked), kGiftPanelTag);
}

QCoro::Task<> LiveGiftPanel::refreshRewardsFlow(quint64 sequence) {
    QPointer self(this);
    QList<LiveRewardTask> tasks;
    try {
        PageWait<QList<LiveRewardTask>> loading = whilePageLives(this, LiveApi::rewards());
        tasks = co_await std::move(loading);
    } catch (...) {
        // The row keeps its last tasks.
        logDebug(kGiftPanelTag,
                 QStringLiteral("rewards failed: ") + giftPanelMessage(std::current_exception()));
        co_return;
    }
    if (!self || !self->shown()) {
        co_return;
    }
    // Answers may arrive out of order: if request 2 is applied first, request 1 finds 1 <= 2 and
    // is dropped. The mark moves only on success, so when request 2 fails the answer to request 1
    // still counts.
    if (sequence <= self->m_rewardsApplied) {
        logDebug(kGiftPanelTag, QStringLiteral("older rewards answer dropped"));
        co_return;
    }
    self->m_rewardsApplied = sequence;
    self->m_rewards = std::move(tasks);
    self->rebuild();
}

// One claim runs at a time for the whole row, not one per chip. The kind kept here is also what
// marks its chip as busy.
void LiveGiftPanel::claim(const LiveRewardTask& task) {
    if (m_claimingKind) {
        return;
    }
    m_claimingKind = task.kind;
    rebuild();
    // The task arrives as a reference into m_rewards and is copied into the flow, since a refresh
    // may replace that list while the claim runs.
    spawnDetached(this, claimFlow(task), kGiftPanelTag);
}

QCoro::Task<> LiveGiftPanel::claimFlow(LiveRewardTask task) {
    QPointer self(this);
    std::optional<LiveRewardGrant> grant;
    QList<LiveBackpackItem> backpack;
    std::optional<QString> failure;
    bool unknown = false;
    try {
        PageWait<LiveRewardGrant> claiming = whilePageLives(this, LiveApi::claimReward(task.kind));
        const LiveRewardGrant granted = co_await std::move(claiming);
        PageWait<QList<LiveBackpackItem>> reloading = whilePageLives(this, LiveApi::backpack());
        backpack = co_await std::move(reloading);
        // Set last, so a grant is present only together with the backpack that was read after it,
        // and the success branch below can use both.
        grant = granted;
    } catch (...) {
        failure = giftPanelMessage(std::current_exception());
        unknown = giftPanelOutcomeUnknown(std::current_exception());
        logDebug(kGiftPanelTag, QStringLiteral("claim failed: ") + *failure);
    }
    if (!self || !self->shown()) {
        co_return;
    }
    if (unknown) {
        // The reward may be in the backpack already: the chip stays busy until the backpack says so.
        self->showHint(failure.value_or(QString()));
        PageWait<> reloading = whilePageLives(self, self->reloadAfterUnknownOutcome());
        co_await std::move(reloading);
        if (!self || !self->shown()) {
            co_return;
        }
    } else if (grant) {
        // The new backpack goes in before the hint appears, so the text saying that the reward is
        // there does not run ahead of the grid.
        self->m_backpack = std::move(backpack);
        self->rebuild();
        self->showHint(QStringLiteral("已领取 ") + grant->gift.name + QStringLiteral(" ×") +
                       QString::number(grant->count) + QStringLiteral("，已放入背包"));
    } else {
        self->showHint(failure.value_or(QString()));
    }
    // Released on each outcome once the backpack has been dealt with. The tasks are then asked for
    // again, so what can still be claimed comes from a fresh answer and not from a local guess.
    self->m_claimingKind.reset();
    self->rebuild();
    self->refreshRewards();
}

// ---- Balance and recharge

std::optional<LiveMoney> LiveGiftPanel::balance() const {
    // Without a controller there is no balance, and the bar shows its dashes.
    return m_controller ? m_controller->balance() : std::nullopt;
}

// Runs after a load and when the application returns to the front. It has no busy flag, so two of
// these may overlap.
void LiveGiftPanel::refreshBalance() {
    if (!m_controller) {
        return;
    }
    spawnDetached(this, refreshBalanceFlow(), kGiftPanelTag);
}

QCoro::Task<> LiveGiftPanel::refreshBalanceFlow() {
    QPointer self(this);
    try {
        PageWait<LiveMoney> reading = whilePageLives(this, m_controller->refreshBalance());
        // The value returned is not used here: the controller holds the balance and balance()
        // reads it from there.
        co_await std::move(reading);
    } catch (...) {
        // The bar keeps the last balance.
        logDebug(kGiftPanelTag,
                 QStringLiteral("balance failed: ") + giftPanelMessage(std::current_exception()));
        co_return;
    }
    if (!self || !self->shown()) {
        co_return;
    }
    // The bar reads the controller's balance, which keeps the newest answer.
    self->rebuild();
}

// Used by the sending and claiming flows while their busy flags are still up. It catches its own
// failure, so the caller goes on to release its button. It does not rebuild; the caller does that
// once its flag is down.
QCoro::Task<> LiveGiftPanel::reloadAfterUnknownOutcome() {
    QPointer self(this);
    std::optional<QList<LiveBackpackItem>> backpack;
    try {
        PageWait<QList<LiveBackpackItem>> loading = whilePageLives(this, LiveApi::backpack());
        backpack = co_await std::move(loading);
    } catch (...) {
        // The grid keeps the last backpack.
        logDebug(kGiftPanelTag,
                 QStringLiteral("backpack failed: ") + giftPanelMessage(std::current_exception()));
    }
    // The optional tells a failed read from an empty backpack: an empty list replaces the old one,
    // a failure leaves it in place.
    if (self && backpack) {
        self->m_backpack = std::move(*backpack);
    }
}

void LiveGiftPanel::openRecharge(bool insufficient) {
    // The flag holds only while the address is being asked for, and keeps repeated taps from
    // opening several pages.
    if (m_recharging) {
        return;
    }
    m_recharging = true;
    rebuild();
    spawnDetached(this, openRechargeFlow(insufficient), kGiftPanelTag);
}

// Asks for the recharge address and opens it in the in-app page. With no address, a failed request
// or an address that is refused, it ends in the dialog that explains instead.
QCoro::Task<> LiveGiftPanel::openRechargeFlow(bool insufficient) {
    QPointer self(this);
    std::optional<QString> address;
    try {
        PageWait<std::optional<QString>> asking = whilePageLives(this, LiveApi::rechargeUrl());
        address = co_await std::move(asking);
    } catch (...) {
        // Only logged: the address stays empty and the flow runs on to the dialog, so the tap
        // still gets an answer.
        logDebug(kGiftPanelTag,
                 QStringLiteral("recharge address failed: ") + giftPanelMessage(std::current_exception()));
    }
    if (!self || !self->shown()) {
        co_return;
    }
    // Lowered before the page or the dialog opens, so the spinner does not keep turning behind it.
    self->m_recharging = false;
    self->rebuild();
    if (address && liveRechargeAddressAllowed(*address)) {
        // The balance is read again when the application comes back to the front.
        InAppWebViewPage::open(self, QStringLiteral("充值"), address->trimmed());
        co_return;
    }
    if (address) {
        // The address itself stays out of the log: it may carry the user's payment parameters.
        logDebug(kGiftPanelTag, QStringLiteral("recharge address refused: not https with a host"));
    }
    PageWait<> explaining =
        whilePageLives(
            this, LiveRechargeDialog::show(self, insufficient ? QStringLiteral("余额不足") : QStringLiteral("充值")));
    co_await std::move(explaining);
}

// Opens the panel as a bottom sheet and completes when it has closed. Without a context or a
// controller nothing is shown.
QCoro::Task<> showLiveGiftPanel(QWidget* context, LiveRoomController* controller) {
    if (!context || !controller) {
        co_return;
    }
    auto* content = new LiveGiftPanel(controller);
    LiveSheetStyle style;
    // The room behind the sheet stays undimmed.
    style.dimScrim = false;
    PageWait<std::optional<int>> showing =
        whilePageLives(context, BottomSheet::showLive(context, content, style));
    // Every send went out as it was made: the way the sheet closed tells nothing.
    const std::optional<int> closed = co_await std::move(showing);
    (void)closed;
}
