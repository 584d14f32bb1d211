/*
 * Shows who has given most in a live room, as a bottom sheet with one ranking per scope and a
 * separate row for the user's own place. The state is the chosen scope, the loading flag and two
 * maps, of answers and of errors, keyed by scope. rebuild() derives what is visible from these, so
 * a change to them has to be followed by a call to it. Tab taps pass through switchTo() and
 * refresh taps go straight to load(); when a request is needed, loadFlow() makes it, stores the
 * outcome and redraws. List rows are made through buildRow(), which reads the items rebuild() left
 * in m_shown.
 */
#include "screens/live/live_rank_sheet.h"

#include "live/live_api.h"
#include "live/live_format.h"
#include "widgets/live/live_avatar.h"
#include "widgets/live/live_style.h"
#include "widgets/live/live_wealth_badge.h"
#include "repositories/live_repository.h"
#include "screens/live/live_sheet_parts.h"
#include "utils/async/page_wait.h"
#include "utils/async/spawn_detached.h"
#include "utils/error_text.h"
#include "utils/shown_text.h"
#include "widgets/bottom_sheet.h"
#include "widgets/elided_label.h"
#include "widgets/member_list_item/member_row_list.h"
#include "widgets/progress_ring.h"
#include "widgets/svg_icon.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

const QString kRankSheetTag = QStringLiteral("[LiveRank]");
constexpr double kRankSheetHeightShare = 0.65;
constexpr int kRankHeaderSide = 16;
constexpr int kRankHeaderTop = 12;
constexpr int kRankHeaderBottom = 8;
constexpr int kRankTabGap = 8;
constexpr int kRankTabPadding = 14;
constexpr int kRankTabPx = 13;
constexpr int kRankRefreshIcon = 20;
constexpr int kRankSpinnerSize = 28;
constexpr int kRankMessagePx = 14;
constexpr int kRankRowSide = 16;
constexpr int kRankRowVertical = 8;
constexpr int kRankRowSpacing = 10;
constexpr int kRankPlaceWidth = 32;
constexpr int kRankPlacePx = 16;
constexpr int kRankUnrankedPx = 10;
// Fills the row exactly: 52 high, less 8 above and 8 below, leaves 36. A change to the row height,
// the vertical margin or this size has to keep that sum.
constexpr int kRankAvatarSize = 36;
constexpr int kRankBadgeHeight = 16;
constexpr int kRankNamePx = 14;
constexpr int kRankAmountPx = 13;
constexpr int kRankCoinSize = 16;
const QColor kRankGold(0xFF, 0xC9, 0x4D);
const QColor kRankSilver(0xC9, 0xD3, 0xE0);
const QColor kRankBronze(0xE0, 0xA1, 0x6B);
// White at half strength, 128 of 255. It serves unselected chips, places without a medal colour,
// and the message text.
const QColor kRankGrey(255, 255, 255, 128);
const QColor kRankFaint(255, 255, 255, 20);
const QColor kRankMineGround(255, 255, 255, 15); // white at 6 %
const QColor kRankDivider(255, 255, 255, 31);

} // namespace

// ---- Scope chip

LiveRankScopeTab::LiveRankScopeTab(const QString& label, QWidget* parent)
    : LiveTapWidget(parent)
    , m_label(label) {
    setCursor(Qt::PointingHandCursor);
    setFixedHeight(pillHeight);
    setFont(LiveStyle::font(font(), kRankTabPx));
}

void LiveRankScopeTab::setSelected(bool selected) {
    // rebuild() sets both chips on every pass, so an unchanged state returns without a repaint.
    if (m_selected != selected) {
        m_selected = selected;
        update();
    }
}

QSize LiveRankScopeTab::sizeHint() const {
    // Measured in the heavier weight of the selected state even while unselected, so selecting a
    // chip neither clips its label nor shifts its neighbour. A label 40 wide gives 40 + 2 * 14 =
    // 68.
    const QFont bold = LiveStyle::font(font(), kRankTabPx, QFont::DemiBold);
    return {QFontMetrics(bold).horizontalAdvance(m_label) + 2 * kRankTabPadding, pillHeight};
}

void LiveRankScopeTab::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(m_selected ? LiveStyle::accent : kRankFaint);
    painter.drawRoundedRect(QRectF(rect()), pillHeight / 2.0, pillHeight / 2.0);
    painter.setFont(LiveStyle::font(font(), kRankTabPx, m_selected ? QFont::DemiBold : QFont::Normal));
    painter.setPen(m_selected ? QColor(Qt::white) : kRankGrey);
    painter.drawText(rect(), Qt::AlignCenter, m_label);
}

// ---- Row

QString LiveRankRow::nameOf(const LiveRankItem& item) {
    // A missing nickname and one of spaces only end up the same: player 42 with the nickname "  "
    // is shown as "用户42".
    const QString name = item.nickName.value_or(QString()).trimmed();
    return name.isEmpty() ? QStringLiteral("用户") + QString::number(item.playerId) : name;
}

QString LiveRankRow::amountOf(const LiveRankItem& item) {
    return formatLiveAmount(item.amount);
}

// One answer decides two things in the row, the colour of the place and the ring around the
// avatar. Without a colour, as for place 4, the number is grey and the avatar gets no ring.
std::optional<QColor> LiveRankRow::placeColour(qint64 rank) {
    switch (rank) {
    case 1:
        return kRankGold;
    case 2:
        return kRankSilver;
    case 3:
        return kRankBronze;
    default:
        return std::nullopt;
    }
}

LiveRankRow::LiveRankRow(LiveWealthRegistry& levels, const LiveRankItem& item, bool mine, bool tappable,
                         QWidget* parent)
    : LiveTapWidget(parent)
    , m_item(item)
    , m_mine(mine)
    , m_ring(placeColour(item.rank)) {
    setObjectName(mine ? QStringLiteral("liveRankMine") : QStringLiteral("liveRankRow"));
    setFixedHeight(rowHeight);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(kRankRowSide, kRankRowVertical, kRankRowSide, kRankRowVertical);
    row->setSpacing(kRankRowSpacing);

    // Places count from 1; 0 or less means the player has none. The text shown then has three
    // full-width characters, about 30 wide at 10 px, which fits the 32 wide column where the 16 px
    // of the numbers would not.
    const bool ranked = item.rank >= 1;
    const QColor placeColour = m_ring.value_or(kRankGrey);
    m_place = liveStyledLabel(ranked ? QString::number(item.rank) : QStringLiteral("未上榜"),
                              ranked ? kRankPlacePx : kRankUnrankedPx, placeColour, this,
                              m_ring ? QFont::ExtraBold : QFont::Normal);
    m_place->setFixedWidth(kRankPlaceWidth);
    m_place->setAlignment(Qt::AlignCenter);
    row->addWidget(m_place);

    m_avatar = new LiveAvatar(item.avatar, kRankAvatarSize, m_ring, this);
    row->addWidget(m_avatar);
    // Below level 1 no badge is made and m_badge stays null, so users of badge() have to check it.
    if (item.wealthLevel >= 1) {
        m_badge = new LiveWealthBadge(levels, item.wealthLevel, kRankBadgeHeight, false, this);
        row->addWidget(m_badge, 0, Qt::AlignVCenter);
    }

    m_name = new ElidedLabel(this);
    m_name->setFont(LiveStyle::font(font(), kRankNamePx));
    m_name->setStyleSheet(QStringLiteral("color: white;"));
    // The name is cut before the suffix is added, so a very long nickname cannot push out the mark
    // of the own row. The suffix's length, 3, is passed along with the text; other rows pass 0.
    const QString name = ShownText::cut(nameOf(item), ShownText::nameChars);
    const QString suffix = QStringLiteral("（我）");
    m_name->setFullText(mine ? name + suffix : name, mine ? suffix.size() : 0);
    row->addWidget(m_name, 1);

    auto* coin = new QLabel(this);
    coin->setPixmap(svgIconPixmap(QStringLiteral(":/icons/monetization.svg"), kRankCoinSize, kRankGold,
                                  devicePixelRatioF()));
    row->addWidget(coin);
    m_amount = liveStyledLabel(amountOf(item), kRankAmountPx, Qt::white, this, QFont::DemiBold);
    row->addWidget(m_amount);

    // The row answers as a whole.
    for (QWidget* child : findChildren<QWidget*>()) {
        // Presses then reach the row itself instead of the label or avatar under the pointer. The
        // loop has to stay after the last child is made, since it reaches only children that exist
        // by now.
        child->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    // `tappable` changes the cursor and nothing else. What a tap does is connected by buildRow(),
    // and the own row, made in rebuild(), gets no such connection.
    setCursor(tappable ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

void LiveRankRow::paintEvent(QPaintEvent*) {
    if (m_mine) {
        QPainter(this).fillRect(rect(), kRankMineGround);
    }
}

// ---- Sheet

QString LiveRankSheet::emptyText(LiveRankScope scope) {
    return scope == LiveRankScope::session ? QStringLiteral("本场还没有人送礼，快来当第一名")
                                           : QStringLiteral("还没有人送过礼物");
}

LiveRankSheet::LiveRankSheet(LiveWealthRegistry& levels, qint64 roomId, LiveRankRowAction onPlayer,
                             QWidget* parent)
    : QWidget(parent)
    , m_levels(levels)
    , m_roomId(roomId)
    , m_onPlayer(std::move(onPlayer))
    , m_scope(LiveRankScope::session) {
    setObjectName(QStringLiteral("liveRankSheet"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* header = new QWidget(this);
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(kRankHeaderSide, kRankHeaderTop, kRankHeaderSide, kRankHeaderBottom);
    headerRow->setSpacing(0);
    m_session = new LiveRankScopeTab(QStringLiteral("本场榜"), header);
    m_total = new LiveRankScopeTab(QStringLiteral("总榜"), header);
    for (auto [tab, scope] :
         {std::pair{m_session, LiveRankScope::session}, {m_total, LiveRankScope::total}}) {
        headerRow->addWidget(tab);
        headerRow->addSpacing(kRankTabGap);
        connect(tab, &LiveTapWidget::clicked, this, [this, scope] { switchTo(scope); });
    }
    headerRow->addStretch(1);
    m_refresh = liveSheetRefreshButton(kRankRefreshIcon, Qt::white, header);
    m_refresh->setObjectName(QStringLiteral("liveRankRefresh"));
    // The scope is read at the time of the click, so the button reloads whichever ranking is then
    // on show. It forces the load, as a ranking already kept would otherwise end it at once.
    connect(m_refresh, &QToolButton::clicked, this, [this] {
        if (!m_loading) {
            load(m_scope, true);
        }
    });
    headerRow->addWidget(m_refresh);
    column->addWidget(header);

    // Spinner, message and list share this area, and rebuild() shows at most one of them at a
    // time.
    auto* body = new QWidget(this);
    auto* bodyColumn = new QVBoxLayout(body);
    bodyColumn->setContentsMargins(0, 0, 0, 0);
    m_spinner = new ProgressRing(kRankSpinnerSize, 2, body);
    m_spinner->setColor(Qt::white);
    bodyColumn->addWidget(m_spinner, 0, Qt::AlignCenter);
    m_message = liveSheetLabel(QString(), kRankMessagePx, kRankGrey, body);
    m_message->setObjectName(QStringLiteral("liveRankMessage"));
    m_message->setAlignment(Qt::AlignCenter);
    m_message->setWordWrap(true);
    bodyColumn->addWidget(m_message, 1);
    m_list = new MemberRowList(LiveRankRow::rowHeight, 0, body);
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setDividersShown(false);
    m_list->viewport()->setAutoFillBackground(false);
    bodyColumn->addWidget(m_list, 1);
    column->addWidget(body, 1);

    m_divider = new QWidget(this);
    m_divider->setFixedHeight(1);
    m_divider->setAttribute(Qt::WA_StyledBackground);
    // The colour is written with its alpha, as #1fffffff. The default name format leaves alpha out
    // and would give a solid white line.
    m_divider->setStyleSheet(QStringLiteral("background: %1;").arg(kRankDivider.name(QColor::HexArgb)));
    column->addWidget(m_divider);
    // The own row lives outside the list, so it stays in place at the bottom while the list
    // scrolls.
    m_mineHolder = new QWidget(this);
    auto* mineColumn = new QVBoxLayout(m_mineHolder);
    mineColumn->setContentsMargins(0, 0, 0, 0);
    column->addWidget(m_mineHolder);

    // Needs all the parts above, since it sets each of them; it therefore comes last, with the
    // first load after it.
    rebuild();
    load(m_scope);
}

LiveRankSheet::~LiveRankSheet() = default;

std::optional<LiveRank> LiveRankSheet::rank(LiveRankScope scope) const {
    const auto found = m_ranks.find(scope);
    return found == m_ranks.end() ? std::nullopt : std::optional(found->second);
}

std::optional<QString> LiveRankSheet::error(LiveRankScope scope) const {
    const auto found = m_errors.find(scope);
    return found == m_errors.end() ? std::nullopt : std::optional(found->second);
}

LiveRankScopeTab* LiveRankSheet::tab(LiveRankScope scope) const {
    return scope == LiveRankScope::session ? m_session : m_total;
}

QList<LiveRankRow*> LiveRankSheet::rows() const {
    QList<LiveRankRow*> made;
    // A row widget that does not exist gives null, which the cast passes on and the check skips.
    // Positions in the result are therefore not places in the ranking.
    for (int i = 0; i < m_list->rowCount(); ++i) {
        if (auto* row = qobject_cast<LiveRankRow*>(m_list->rowWidget(i))) {
            made.append(row);
        }
    }
    return made;
}

void LiveRankSheet::load(LiveRankScope scope, bool force) {
    // Only an answer counts as loaded. A scope whose first load failed has an error but no answer,
    // so switching away and back asks again.
    if (!force && m_ranks.contains(scope)) {
        return;
    }
    // A QCoro task runs as soon as it is called, up to its first suspension. The loading flag is
    // thus set and the sheet redrawn before this call returns.
    spawnDetached(this, loadFlow(scope), kRankSheetTag);
}

void LiveRankSheet::switchTo(LiveRankScope scope) {
    if (scope == m_scope) {
        return;
    }
    // Set before the redraw, which reads it. For a scope already loaded that redraw is the whole
    // switch, as load() then returns at once.
    m_scope = scope;
    rebuild();
    load(scope);
}

QCoro::Task<> LiveRankSheet::loadFlow(LiveRankScope scope) {
    // The sheet can be destroyed during the wait while this coroutine goes on. The pointer turns
    // null then, and no member may be touched after the wait until it has been checked.
    QPointer self(this);
    m_loading = true;
    // Dropping the old error lets a retry show the spinner again. A refresh keeps the old answer,
    // so its list stays up meanwhile.
    m_errors.erase(scope);
    rebuild();
    std::optional<LiveRank> answer;
    std::optional<QString> failure;
    try {
        PageWait<LiveRank> loading = whilePageLives(this, LiveApi::rank(m_roomId, scope));
        answer = co_await std::move(loading);
    } catch (...) {
        failure = shownFailureText(std::current_exception());
    }
    if (!self) {
        co_return;
    }
    // Kept under the scope it was asked for, whichever is on show now.
    if (answer) {
        m_ranks[scope] = std::move(*answer);
    } else {
        // The entry itself marks the failure, even with an empty text, and ends the spinner. An
        // earlier answer is left alone, so a failed refresh still shows the previous list.
        m_errors[scope] = failure.value_or(QString());
    }
    // Cleared before the redraw, which enables the refresh button from it. The signal comes last,
    // so its receivers find the parts already updated.
    m_loading = false;
    rebuild();
    Q_EMIT loaded();
}

void LiveRankSheet::rebuild() {
    m_session->setSelected(m_scope == LiveRankScope::session);
    m_total->setSelected(m_scope == LiveRankScope::total);
    // Inert while any load runs, whichever scope it is for.
    m_refresh->setEnabled(!m_loading);

    const std::optional<LiveRank> shown = rank(m_scope);
    const std::optional<QString> failed = error(m_scope);
    m_spinner->setVisible(!shown && !failed);
    const bool withItems = shown && !shown->items.isEmpty();
    m_list->setVisible(withItems);
    // Has to be filled before setRows(), because the rows are built from it by index.
    m_shown = withItems ? shown->items : QList<LiveRankItem>{};
    m_list->setRows(int(m_shown.size()),
                    [this](int index, QWidget* parent) { return buildRow(index, parent); });
    // An error is shown only when there is no answer to show instead. With neither, the text is
    // cleared and the spinner stands alone.
    if (!shown && failed) {
        m_message->setText(ShownText::cut(*failed, ShownText::messageChars));
    } else if (shown && !withItems) {
        m_message->setText(emptyText(m_scope));
    } else {
        m_message->clear();
    }
    m_message->setVisible(!m_message->text().isEmpty());

    // Deleting the widget also takes it out of the holder's layout, so there is never more than
    // one own row. The pointer is cleared because mineRow() hands it out and the new ranking may
    // have no own entry.
    delete m_mine;
    m_mine = nullptr;
    if (shown && shown->mine) {
        m_mine = new LiveRankRow(m_levels, *shown->mine, true, false, m_mineHolder);
        m_mineHolder->layout()->addWidget(m_mine);
    }
    m_divider->setVisible(m_mine != nullptr);
    m_mineHolder->setVisible(m_mine != nullptr);
}

QWidget* LiveRankSheet::buildRow(int index, QWidget* parent) {
    // An index out of range gives a default item rather than a failed access.
    const LiveRankItem item = m_shown.value(index);
    auto* row = new LiveRankRow(m_levels, item, false, true, parent);
    const qint64 playerId = item.playerId;
    // Captures the id by value, so the tap does not depend on m_shown, which a later rebuild()
    // replaces. Calling an empty std::function would throw, hence the check.
    connect(row, &LiveTapWidget::clicked, this, [this, playerId] {
        if (m_onPlayer) {
            m_onPlayer(playerId);
        }
    });
    return row;
}

QCoro::Task<> showLiveRankSheet(QWidget* context, LiveWealthRegistry& levels, qint64 roomId,
                                LiveRankRowAction onPlayer) {
    auto* sheet = new LiveRankSheet(levels, roomId, std::move(onPlayer));
    LiveSheetStyle style;
    style.heightShare = kRankSheetHeightShare;
    PageWait<std::optional<int>> showing = whilePageLives(context, BottomSheet::showLive(context, sheet, style));
    // The sheet's optional result is dropped; callers learn only that the wait has ended.
    co_await std::move(showing);
}
