/*
 * Builds the live leaderboards: one tab ranks hosts by gifts received, the other ranks
 * contributors, and each has day, week and month boards. LiveBoardTab::load asks the load hook for
 * a board and stores it under its period. rebuild then brings the view in line with that state,
 * and showBoard puts the first three entries on a podium in the list's header and the rest into
 * painted rows. Taps on seats and rows come back to LiveBoardTab::open, which leads on to a room
 * from the host board alone. The screen creates a tab on its first visit and hands it the shared
 * hooks and wealth registry.
 */
#include "screens/live/live_leaderboard_screen.h"

#include "live/live_api.h"
#include "live/live_wealth_registry.h"
#include "paths/app_routes.h"
#include "screens/live/live_load_view.h"
#include "ui_platform/router/router.h"
#include "utils/async/page_wait.h"
#include "utils/async/spawn_detached.h"
#include "utils/error_text.h"
#include "utils/log.h"
#include "utils/shown_text.h"
#include "widgets/app_feedback.h"
#include "widgets/elided_label.h"
#include "widgets/live/live_avatar.h"
#include "widgets/live/live_style.h"
#include "widgets/live/live_wealth_badge.h"
#include "widgets/member_list_item/member_row_list.h"
#include "widgets/page_header.h"
#include "widgets/plain_text.h"
#include "widgets/progress_ring.h"
#include "widgets/svg_icon.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QResizeEvent>
#include <QStackedWidget>
#include <QTabBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWheelEvent>

namespace {

const QString kBoardTag = QStringLiteral("[LiveBoard]");

const QColor kBoardPink{0xFF, 0x3D, 0x7F};
const QColor kBoardPageGround{0xF7, 0xF7, 0xFA};
const QColor kBoardPodiumFrom{0xFF, 0xE9, 0xF1};
const QColor kBoardPodiumTo{0xFF, 0xF7, 0xE0};
const QColor kBoardGold{0xFF, 0xC1, 0x07};
const QColor kBoardSilver{0xB0, 0xBE, 0xC5};
const QColor kBoardBronze{0xD4, 0x91, 0x5A};
const QColor kBoardAmber{0xE0, 0x8A, 0x00};
const QColor kBoardMineAmber{0xFF, 0xB3, 0x00};
const QColor kBoardGrey{0x9E, 0x9E, 0x9E};
const QColor kBoardDark{0x22, 0x22, 0x28};
const QColor kBoardChipGround{0xEC, 0xEC, 0xF1};
const QColor kBoardWhite{0xFF, 0xFF, 0xFF};
// Black at alpha 0x30, which is 48 of 255 or about 19 percent; this is the shadow's darkest point.
const QColor kBoardShadow{0x00, 0x00, 0x00, 0x30};

constexpr int kBoardChipGap = 6;
constexpr int kBoardItemGap = 8;
constexpr int kBoardRowSide = 16;
constexpr int kBoardRowVertical = 10;
constexpr int kBoardRankWidth = 32;
constexpr int kBoardMinePlaceWidth = 48;
constexpr int kBoardTileAvatar = 42;
constexpr int kBoardMineAvatar = 38;
constexpr int kBoardFirstAvatar = 72;
constexpr int kBoardOtherAvatar = 58;
constexpr int kBoardFirstCrown = 30;
constexpr int kBoardOtherCrown = 24;
constexpr int kBoardBadgeHeight = 16;
constexpr int kBoardPodiumRadius = 16;
constexpr int kBoardPodiumPadding = 16;
constexpr int kBoardEmptyGap = 160;
constexpr int kBoardFooterPad = 12;
// Sets more than the tag's height: half of it is the corner radius and the overlap below the
// avatar, and the whole is the tag's spare width.
constexpr int kBoardLiveTagHeight = 14;
constexpr int kBoardLiveIcon = 14;
constexpr int kBoardSeatSpacing = 4;
constexpr int kBoardMineElevation = 8;
constexpr int kBoardPullTop = 8;
// Eliding measures a little wider than the plain advance.
constexpr int kBoardNameSlack = 4;

// Paired by index with kBoardPeriods below, and the chips are made in this order, so an entry
// added or moved in one list must be added or moved in the other.
const QStringList kBoardPeriodLabels{QStringLiteral("日榜"), QStringLiteral("周榜"), QStringLiteral("月榜")};
const QList<LiveLeaderboardPeriod> kBoardPeriods{LiveLeaderboardPeriod::day, LiveLeaderboardPeriod::week,
                                                 LiveLeaderboardPeriod::month};

// Seats count from 0 in ranking order, so 0 is the first place; whatever is neither 0 nor 1 gets
// bronze.
QColor boardSeatColour(int seat) {
    switch (seat) {
    case 0:
        return kBoardGold;
    case 1:
        return kBoardSilver;
    default:
        return kBoardBronze;
    }
}

// The board tab's one style sheet colours its labels by their names: the application's style sheet sets
// label colours, so palettes would not show, and a sheet per label costs every row a style of its own.
QString boardStyleSheet() {
    // The first arg call takes strings and fills %1 to %6 in one go; the second puts a number into
    // the one marker left, %7. With a tag height of 14 the radius becomes 7px, which gives the
    // pill round ends.
    return QStringLiteral("#boardRank, #boardFooter, #boardEmpty, #boardMineUnranked { color: %1; }"
                          "#boardAmount { color: %2; }"
                          "#boardMineRank { color: %3; }"
                          "#boardName { color: %4; }"
                          "#boardLiveTag { color: %5; background: %6; border-radius: %7px; }")
        .arg(kBoardGrey.name(), kBoardAmber.name(), kBoardMineAmber.name(), kBoardDark.name(),
             kBoardWhite.name(), kBoardPink.name())
        .arg(kBoardLiveTagHeight / 2);
}

// Plain text named `role`, which picks its colour in the tab's style sheet.
QLabel* boardLabel(const QString& text, int px, const QString& role, QWidget* parent,
                   QFont::Weight weight = QFont::Normal) {
    // The parent must not be null, because the font is derived from the parent's own.
    auto* label = new QLabel(text, parent);
    label->setObjectName(role);
    // Without this QLabel guesses the format, and a text that looks like markup would be rendered
    // as rich text.
    label->setTextFormat(Qt::PlainText);
    label->setFont(LiveStyle::font(parent->font(), px, weight));
    return label;
}

// Asks for the whole name's width, so a name followed by more in its row takes what it needs and is elided
// only when the row is too narrow.
class BoardNameLabel : public ElidedLabel {
public:
    explicit BoardNameLabel(QWidget* parent)
        : ElidedLabel(parent) {
        // Preferred lets the row's layout make the label narrower than its hint, which is what
        // allows the name to be elided in a tight row.
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    }
    // Measures the full text and not the elided one; otherwise a label once shortened would keep
    // asking for the short width. A name 100 px wide with no margins asks for 104 px.
    QSize sizeHint() const override {
        const QMargins around = contentsMargins();
        return {fontMetrics().horizontalAdvance(fullText()) + around.left() + around.right() + 2 * margin() +
                    kBoardNameSlack,
                ElidedLabel::sizeHint().height()};
    }
};

// A name from the service on one line: cut before layout, elided at the edge.
ElidedLabel* boardNameLabel(const QString& name, int px, QWidget* parent) {
    auto* label = new BoardNameLabel(parent);
    label->setObjectName(QStringLiteral("boardName"));
    label->setFont(LiveStyle::font(parent->font(), px, QFont::DemiBold));
    label->setFullText(ShownText::oneLine(name, ShownText::nameChars));
    return label;
}

// The player id stands in only when there is no nickname at all; a nickname that is present but
// empty is returned as it is.
QString boardItemName(const LiveRankItem& item) {
    return item.nickName ? *item.nickName : QString::number(item.playerId);
}

// Used on the podium and in the viewer's own bar; the rows paint the bare amount.
QString boardPrefix(bool host) {
    return host ? QStringLiteral("收礼 ") : QStringLiteral("贡献 ");
}

// The crown over a podium seat.
class BoardCrown : public QWidget {
public:
    BoardCrown(int size, QColor colour, QWidget* parent)
        : QWidget(parent)
        , m_colour(std::move(colour)) {
        setFixedSize(size, size);
    }

protected:
    // All points are fractions of the widget's size, so one outline serves both crown sizes. The
    // band below it is a separate rectangle: at 30 px the crown ends at y 23.4 and the band runs
    // from 24.6 to 27.
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const qreal w = width();
        const qreal h = height();
        QPainterPath crown;
        crown.moveTo(w * 0.12, h * 0.78);
        crown.lineTo(w * 0.08, h * 0.3);
        crown.lineTo(w * 0.32, h * 0.5);
        crown.lineTo(w * 0.5, h * 0.18);
        crown.lineTo(w * 0.68, h * 0.5);
        crown.lineTo(w * 0.92, h * 0.3);
        crown.lineTo(w * 0.88, h * 0.78);
        crown.closeSubpath();
        p.fillPath(crown, m_colour);
        p.fillRect(QRectF(w * 0.12, h * 0.82, w * 0.76, h * 0.08), m_colour);
    }

private:
    QColor m_colour;
};

// A filled text pill ("直播中" under a living host's avatar).
QLabel* boardLiveTag(QWidget* parent) {
    QLabel* tag =
        boardLabel(QStringLiteral("直播中"), 9, QStringLiteral("boardLiveTag"), parent, QFont::DemiBold);
    tag->setAlignment(Qt::AlignCenter);
    tag->setFixedHeight(kBoardLiveTagHeight);
    // boardLabel has already set the font, so the metrics are the ones the text is drawn with. The
    // extra 14 px leave 7 px on each side, as much as the round ends take.
    tag->setFixedWidth(tag->fontMetrics().horizontalAdvance(tag->text()) + kBoardLiveTagHeight);
    return tag;
}

// Holds the registry by reference across the suspension, so the registry must outlive the wait.
// The wait is bound to the application object and not to a tab.
QCoro::Task<> boardRefreshWealthLevels(LiveWealthRegistry& levels) {
    PageWait<std::optional<LiveWealth>> refreshing =
        whilePageLives(QCoreApplication::instance(), levels.refresh());
    (void)co_await std::move(refreshing); // the registry logs a failure; badges stay grey meanwhile
}

// Takes the location by value so that the coroutine's frame owns it; a reference to the caller's
// string could dangle once the coroutine is suspended.
QCoro::Task<> boardPushOnRouter(QString location) {
    Router* router = AppRoutes::router();
    if (!router) {
        logDebug(kBoardTag, QStringLiteral("no router for ") + location);
        co_return;
    }
    PageWait<QVariant> pushing = whilePageLives(router, router->push(location));
    (void)co_await std::move(pushing);
}

} // namespace

// The thresholds are tested from the largest down, so their order matters. 123'456'789 gives
// 1.23亿, 2'345'678 gives 235万, 12'345 gives 1.2万 and 9'999 stays 9999. The unit is chosen before
// rounding, so 999'999 reads 100.0万.
QString liveBoardAmountText(double amount) {
    if (amount >= 100'000'000) {
        return QString::number(amount / 100'000'000, 'f', 2) + QStringLiteral("亿");
    }
    if (amount >= 1'000'000) {
        return QString::number(amount / 10'000, 'f', 0) + QStringLiteral("万");
    }
    if (amount >= 10'000) {
        return QString::number(amount / 10'000, 'f', 1) + QStringLiteral("万");
    }
    return QString::number(amount, 'f', 0);
}

LiveLeaderboardHooks LiveLeaderboardHooks::defaults() {
    LiveLeaderboardHooks hooks;
    hooks.load = &LiveApi::leaderboard;
    // The caller gets control back without waiting for the pushed page's result. The task has no
    // owner object, since the hook is not tied to any one screen.
    hooks.push = [](QString location) {
        spawnDetached(nullptr, boardPushOnRouter(std::move(location)), kBoardTag);
    };
    hooks.feedback = [](QWidget* context, QString text) { showAppFeedback(context, text); };
    return hooks;
}

// ---- LiveBoardPodiumSeat

LiveBoardPodiumSeat::LiveBoardPodiumSeat(LiveWealthRegistry& levels, const LiveLeaderboardItem& item,
                                         int seat, bool host, LiveBoardTapAction onTap, QWidget* parent)
    : QWidget(parent)
    , m_item(item)
    , m_seat(seat)
    , m_onTap(std::move(onTap)) {
    // The number is the place in the ranking and not the position from the left: boardSeat0 is the
    // first place, which stands in the middle.
    setObjectName(QStringLiteral("boardSeat%1").arg(seat));
    setCursor(Qt::PointingHandCursor);
    const QColor colour = boardSeatColour(seat);
    const int avatarSize = seat == 0 ? kBoardFirstAvatar : kBoardOtherAvatar;
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(kBoardSeatSpacing);
    column->addWidget(new BoardCrown(seat == 0 ? kBoardFirstCrown : kBoardOtherCrown, colour, this), 0,
                      Qt::AlignHCenter);

    // The tag overlaps the avatar's lower edge, so both sit in one box of their own.
    auto* avatarBox = new QWidget(this);
    // Taller than the avatar by half a tag. For the first seat the box is 72 by 79 px and the tag
    // sits from y 65 to 79, half on the avatar and half below it.
    avatarBox->setFixedSize(avatarSize, avatarSize + kBoardLiveTagHeight / 2);
    auto* avatar = new LiveAvatar(item.item.avatar, avatarSize, colour, avatarBox);
    avatar->move(0, 0);
    // The flag counts on the host board alone; a contributor's entry gets no tag even when it is
    // set.
    if (host && item.isLiving) {
        QLabel* tag = boardLiveTag(avatarBox);
        tag->move((avatarSize - tag->width()) / 2, avatarSize - kBoardLiveTagHeight / 2);
    }
    column->addWidget(avatarBox, 0, Qt::AlignHCenter);

    // Levels start at 1 here; an entry below that gets no badge and its column is simply shorter.
    if (item.item.wealthLevel >= 1) {
        column->addWidget(new LiveWealthBadge(levels, item.item.wealthLevel, kBoardBadgeHeight, false, this),
                          0, Qt::AlignHCenter);
    }
    ElidedLabel* name = boardNameLabel(boardItemName(item.item), 13, this);
    name->setAlignment(Qt::AlignCenter);
    column->addWidget(name);
    QLabel* amount = boardLabel(boardPrefix(host) + liveBoardAmountText(item.item.amount), 11,
                                QStringLiteral("boardAmount"), this);
    amount->setAlignment(Qt::AlignCenter);
    column->addWidget(amount);
}

// A plain QWidget ignores a press and passes it to its parent. Accepting it makes this widget the
// one that receives the matching release, where the tap is decided.
void LiveBoardPodiumSeat::mousePressEvent(QMouseEvent* event) {
    event->accept();
}

void LiveBoardPodiumSeat::mouseReleaseEvent(QMouseEvent* event) {
    // A release outside the seat cancels the tap, as on a button. An empty action is skipped,
    // because calling an empty std::function would throw.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && m_onTap) {
        m_onTap(m_item);
    }
}

// ---- LiveBoardPodium

LiveBoardPodium::LiveBoardPodium(LiveWealthRegistry& levels, const QList<LiveLeaderboardItem>& firstThree,
                                 bool host, LiveBoardTapAction onTap, QWidget* parent)
    : QWidget(parent) {
    // The seats are aligned to the bottom, so the larger first seat rises above its neighbours and
    // the names and amounts line up.
    setObjectName(QStringLiteral("boardPodium"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(kBoardPodiumPadding, kBoardPodiumPadding, kBoardPodiumPadding,
                            kBoardPodiumPadding);
    row->setSpacing(0);
    // Left to right: the second, the first, the third.
    for (const int seat : {1, 0, 2}) {
        // The loop variable is an index into the ranking. With two entries the third place's slot
        // stays empty; with one, only the middle slot is filled.
        if (seat < firstThree.size()) {
            auto* made = new LiveBoardPodiumSeat(levels, firstThree[seat], seat, host, onTap, this);
            m_slots.append(made);
            row->addWidget(made, 1, Qt::AlignBottom);
        } else {
            // m_slots follows the order on screen: second, first, third. A missing place is
            // recorded as null, so whoever reads the list must check.
            m_slots.append(nullptr);
            // An empty widget with the same stretch holds the place's third of the width, so a
            // single first seat stays in the middle.
            auto* empty = new QWidget(this);
            row->addWidget(empty, 1);
        }
    }
}

void LiveBoardPodium::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The gradient runs diagonally from corner to corner, so it spans the whole box whatever its
    // size.
    QLinearGradient ground(rect().topLeft(), rect().bottomRight());
    ground.setColorAt(0, kBoardPodiumFrom);
    ground.setColorAt(1, kBoardPodiumTo);
    QPainterPath box;
    box.addRoundedRect(QRectF(rect()), kBoardPodiumRadius, kBoardPodiumRadius);
    p.fillPath(box, ground);
}

// ---- LiveBoardRankTile

LiveBoardRankTile::LiveBoardRankTile(LiveWealthRegistry& levels, const LiveLeaderboardItem& item, bool host,
                                     LiveBoardTapAction onTap, QWidget* parent)
    : QWidget(parent)
    , m_item(item)
    , m_onTap(std::move(onTap))
    , m_name(ShownText::oneLine(boardItemName(item.item), ShownText::nameChars))
    , m_amount(liveBoardAmountText(item.item.amount))
    , m_live(host && item.isLiving)
    , m_avatar(new LiveAvatar(item.item.avatar, kBoardTileAvatar, std::nullopt, this)) {
    // The name and amount are prepared once in the initialisers, and paintEvent draws them without
    // label widgets; the avatar and the badge are the row's child widgets.
    setObjectName(QStringLiteral("boardRow"));
    setCursor(Qt::PointingHandCursor);
    if (item.item.wealthLevel >= 1) {
        m_badge = new LiveWealthBadge(levels, item.item.wealthLevel, kBoardBadgeHeight, false, this);
    }
}

// There is no layout in a row, so its children are placed here. The avatar starts at 16 + 32 + 8 =
// 56, right after the column in which paintEvent draws the rank.
void LiveBoardRankTile::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    const int avatarX = kBoardRowSide + kBoardRankWidth + kBoardItemGap;
    m_avatar->move(avatarX, (height() - m_avatar->height()) / 2);
    if (m_badge) {
        // Without a layout nothing else gives the badge its size, and its width must be right
        // before paintEvent places the name after it.
        m_badge->resize(m_badge->sizeHint());
        m_badge->move(avatarX + m_avatar->width() + kBoardItemGap, (height() - m_badge->height()) / 2);
    }
}

void LiveBoardRankTile::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::TextAntialiasing);
    const QFont rankFont = LiveStyle::font(font(), 15, QFont::DemiBold);
    p.setFont(rankFont);
    p.setPen(kBoardGrey);
    p.drawText(QRect(kBoardRowSide, 0, kBoardRankWidth, height()), Qt::AlignCenter,
               QString::number(m_item.item.rank));

    // The amount and the name share this font, so one set of metrics measures both.
    const QFont strong = LiveStyle::font(font(), 14, QFont::DemiBold);
    const QFontMetrics metrics(strong);
    p.setFont(strong);
    // The amount is measured first because it is shown whole at the right edge; the name gets what
    // remains.
    const int amountWidth = metrics.horizontalAdvance(m_amount);
    const int amountX = width() - kBoardRowSide - amountWidth;
    p.setPen(kBoardAmber);
    p.drawText(QRect(amountX, 0, amountWidth, height()), Qt::AlignVCenter | Qt::AlignLeft, m_amount);

    // QRect::right() is the last pixel inside the rectangle, hence the 1. For a 42 px avatar at 56
    // without a badge, right() is 97 and the name starts at 97 + 1 + 8 = 106.
    const int nameX =
        (m_badge ? m_badge->geometry().right() : m_avatar->geometry().right()) + 1 + kBoardItemGap;
    const int iconRoom = m_live ? kBoardItemGap + kBoardLiveIcon : 0;
    // In a row 360 px wide with an amount of 50, amountX is 294. A name starting at 106 gets 294 -
    // 8 - 106 = 180 px, or 158 when the living icon needs its 22. In a very narrow row the room
    // stops at 0 instead of going negative.
    const int room = qMax(0, amountX - kBoardItemGap - nameX - iconRoom);
    const QString shown = metrics.elidedText(m_name, Qt::ElideRight, room);
    p.setPen(kBoardDark);
    p.drawText(QRect(nameX, 0, room, height()), Qt::AlignVCenter | Qt::AlignLeft, shown);
    if (m_live) {
        // Shared by the rows, so the SVG is not rendered for each paint. It is made again when the
        // device pixel ratio differs, as after a move to a screen with another scale.
        static QPixmap icon;
        const qreal ratio = devicePixelRatioF();
        if (icon.isNull() || icon.devicePixelRatio() != ratio) {
            icon =
                svgIconPixmap(QStringLiteral(":/icons/tab_live_tv.svg"), kBoardLiveIcon, kBoardPink, ratio);
        }
        // Follows the text as drawn, elided or not. The room set aside above keeps the icon clear
        // of the amount.
        const int iconX = nameX + metrics.horizontalAdvance(shown) + kBoardItemGap;
        p.drawPixmap(iconX, (height() - kBoardLiveIcon) / 2, icon);
    }
}

void LiveBoardRankTile::mousePressEvent(QMouseEvent* event) {
    event->accept();
}

void LiveBoardRankTile::mouseReleaseEvent(QMouseEvent* event) {
    // The same rule as on a podium seat: the left button, released inside the row, with an action
    // set.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && m_onTap) {
        m_onTap(m_item);
    }
}

// ---- LiveBoardMineBar

LiveBoardMineBar::LiveBoardMineBar(const LiveLeaderboardItem& item, bool host, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("boardMine"));

    auto* row = new QHBoxLayout(this);
    // The top strip holds the painted shadow; a blur effect would cost the first frame an offscreen pass.
    row->setContentsMargins(kBoardRowSide, kBoardMineElevation + kBoardRowVertical, kBoardRowSide,
                            kBoardRowVertical);
    row->setSpacing(kBoardItemGap);
    // A rank below 1 means the viewer has no place on this board, so words replace the number, in
    // a smaller font that fits the same fixed column.
    m_place = item.item.rank < 1 ? boardLabel(QStringLiteral("未上榜"), 11,
                                              QStringLiteral("boardMineUnranked"), this, QFont::DemiBold)
                                 : boardLabel(QString::number(item.item.rank), 15,
                                              QStringLiteral("boardMineRank"), this, QFont::DemiBold);
    m_place->setAlignment(Qt::AlignCenter);
    m_place->setFixedWidth(kBoardMinePlaceWidth);
    row->addWidget(m_place);
    row->addWidget(new LiveAvatar(item.item.avatar, kBoardMineAvatar, std::nullopt, this));
    // Unlike in the rows, a missing nickname gives "我" and not the player id, since this bar shows
    // the viewer.
    ElidedLabel* name =
        boardNameLabel(item.item.nickName ? *item.item.nickName : QStringLiteral("我"), 14, this);
    row->addWidget(name, 1);
    QLabel* amount = boardLabel(boardPrefix(host) + liveBoardAmountText(item.item.amount), 13,
                                QStringLiteral("boardAmount"), this, QFont::DemiBold);
    row->addWidget(amount);
}

void LiveBoardMineBar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // The strip fades from clear at the top to its darkest where the white ground begins, at y 8.
    // The layout's top margin includes these 8 px, so no content lies on the shadow.
    QLinearGradient shadow(0, 0, 0, kBoardMineElevation);
    shadow.setColorAt(0, Qt::transparent);
    shadow.setColorAt(1, kBoardShadow);
    p.fillRect(QRect(0, 0, width(), kBoardMineElevation), shadow);
    p.fillRect(rect().adjusted(0, kBoardMineElevation, 0, 0), kBoardWhite);
}

QString LiveBoardMineBar::placeText() const {
    return m_place->text();
}

// ---- LiveBoardTab

LiveBoardTab::LiveBoardTab(LiveLeaderboardType type, LiveLeaderboardHooks hooks, LiveWealthRegistry& levels,
                           QWidget* parent)
    : QWidget(parent)
    , m_type(type)
    , m_hooks(std::move(hooks))
    , m_levels(levels)
    , m_view(new LiveLoadView(QStringLiteral("board"), LiveBoardRankTile::rowHeight, kBoardPullTop, this)) {
    setObjectName(isHost() ? QStringLiteral("boardTab_host") : QStringLiteral("boardTab_rich"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* chips = new QHBoxLayout;
    chips->setContentsMargins(kBoardRowSide, kBoardItemGap, kBoardRowSide, kBoardItemGap);
    chips->setSpacing(kBoardChipGap);
    chips->addStretch(1);
    for (int i = 0; i < kBoardPeriods.size(); ++i) {
        auto* chip = new QPushButton(kBoardPeriodLabels[i], this);
        chip->setObjectName(QStringLiteral("boardChip%1").arg(i));
        chip->setCursor(Qt::PointingHandCursor);
        const LiveLeaderboardPeriod period = kBoardPeriods[i];
        // Each chip captures its own period by value, so the connection does not depend on the
        // loop's variables.
        connect(chip, &QPushButton::clicked, this, [this, period] { select(period); });
        m_chips.append(chip);
        chips->addWidget(chip);
    }
    chips->addStretch(1);
    column->addLayout(chips);

    connect(m_view, &LiveLoadView::retryClicked, this, [this] { spawnDetached(this, load(), kBoardTag); });
    // Pulls are not held back: each asks the board again, as a load started any other way.
    connect(m_view, &LiveLoadView::pulled, this, [this] { m_view->runPull(load()); });
    column->addWidget(m_view, 1);

    setAutoFillBackground(true);
    QPalette ground = palette();
    ground.setColor(QPalette::Window, kBoardPageGround);
    setPalette(ground);
    setStyleSheet(boardStyleSheet());

    // Has to come after the chips and m_view are made, since rebuild works on both.
    rebuild();
    spawnDetached(this, load(), kBoardTag);
    // Only the contributors' board asks for fresh wealth levels; the badges on either board use
    // the same registry.
    if (!isHost()) {
        spawnDetached(this, boardRefreshWealthLevels(m_levels), kBoardTag);
    }
}

LiveBoardTab::~LiveBoardTab() = default;

// Fetches the board of the current period and shows the outcome. A board already stored for the
// period stays on screen while the request runs and also if it fails; the spinner and the retry
// button appear only when there is none.
QCoro::Task<> LiveBoardTab::load() {
    QPointer self(this);
    // Taken before the wait because the user may pick another chip meanwhile. If a day board
    // arrives while the week is selected, it is still stored under the day.
    const LiveLeaderboardPeriod period = m_period;
    m_loading = true;
    m_error.reset();
    rebuild();
    std::optional<LiveLeaderboard> board;
    std::optional<QString> failure;
    try {
        PageWait<LiveLeaderboard> loading = whilePageLives(this, m_hooks.load(m_type, period));
        board = co_await std::move(loading);
    } catch (...) {
        // Shown as the retry button's text while the period has no board.
        failure = shownFailureText(std::current_exception());
    }
    // The tab may be gone after the wait, so this check has to come before any use of a member.
    // Until here the code after the wait touches locals only.
    if (!self) {
        co_return;
    }
    if (board) {
        m_boards.insert(period, std::move(*board));
        // The period alone cannot tell a refreshed board from the one already listed; the new
        // version makes rebuild fill the list again.
        ++m_version;
    } else {
        logDebug(kBoardTag, QStringLiteral("board load failed: ") + failure.value_or(QString()));
        m_error = failure;
    }
    m_loading = false;
    rebuild();
}

// A stored board is shown at once and not requested again; a pull refreshes it. Going from a
// loaded day board to the week and back asks for the week only.
void LiveBoardTab::select(LiveLeaderboardPeriod period) {
    if (period == m_period) {
        return;
    }
    m_period = period;
    rebuild();
    if (!m_boards.contains(period)) {
        spawnDetached(this, load(), kBoardTag);
    }
}

// Contributors' entries and entries without a positive room id ignore the tap silently. A host who
// is not live gives a message instead of opening the room.
void LiveBoardTab::open(const LiveLeaderboardItem& item) {
    if (!isHost() || item.roomId <= 0) {
        return;
    }
    if (!item.isLiving) {
        if (m_hooks.feedback) {
            m_hooks.feedback(this, QStringLiteral("主播暂未开播"));
        }
        return;
    }
    if (m_hooks.push) {
        m_hooks.push(AppRoutes::liveRoom(item.roomId));
    }
}

QPushButton* LiveBoardTab::chip(LiveLeaderboardPeriod period) const {
    // An unknown period gives index -1, for which QList::value returns null instead of failing as
    // an indexed access would.
    return m_chips.value(kBoardPeriods.indexOf(period));
}

LiveBoardPodium* LiveBoardTab::podium() const {
    // m_podium keeps its value while the spinner or the retry button is up, so the view is asked
    // first. On an empty board the result is null as well.
    return m_view->showsList() ? m_podium : nullptr;
}

QLabel* LiveBoardTab::emptyLabel() const {
    return m_view->showsList() ? m_empty : nullptr;
}

QLabel* LiveBoardTab::footerLabel() const {
    return m_view->showsList() ? m_footer : nullptr;
}

ProgressRing* LiveBoardTab::spinner() const {
    return m_view->spinner();
}

QPushButton* LiveBoardTab::retryButton() const {
    return m_view->retryButton();
}

MemberRowList* LiveBoardTab::list() const {
    return m_view->list();
}

bool LiveBoardTab::showsPullIndicator() const {
    return m_view->showsPullIndicator();
}

// Brings the chips, the list and the viewer's bar in line with the current state. It is called
// after each change of that state, so it must be cheap to repeat.
void LiveBoardTab::rebuild() {
    for (int i = 0; i < m_chips.size(); ++i) {
        const bool selected = kBoardPeriods[i] == m_period;
        QPushButton* chip = m_chips[i];
        chip->setStyleSheet(
            QStringLiteral("QPushButton { background: %1; color: %2; border: none; border-radius: 14px;"
                           " padding: 5px 14px; font-size: 13px; }")
                .arg((selected ? kBoardPink : kBoardChipGround).name(),
                     (selected ? kBoardWhite : kBoardDark).name()));
        chip->setProperty("selected", selected);
    }

    // The iterator is used again below for the viewer's entry, so nothing in between may change
    // m_boards.
    const auto shown = m_boards.constFind(m_period);
    if (shown != m_boards.constEnd()) {
        // Skips the refill when this very board is already listed. A reload calls rebuild once
        // before its request, and refilling then would rebuild the rows and lose the scroll
        // position for nothing.
        if (m_listed != m_period || m_listedVersion != m_version) {
            showBoard(*shown);
        }
        m_view->showList();
    } else {
        // Forgets what was listed, so the next stored board is filled in anew even if its period
        // and version match the last one.
        m_listed.reset();
        if (m_loading) {
            m_view->showSpinner();
        } else {
            m_view->showRetry();
        }
        m_view->retryButton()->setText(plainButtonText(
            ShownText::cut(m_error.value_or(QStringLiteral("加载失败，点击重试")), ShownText::messageChars)));
    }

    // While the period has no board there is no entry either, and the bar goes away.
    const std::optional<LiveLeaderboardItem> mine =
        shown != m_boards.constEnd() ? shown->mine : std::optional<LiveLeaderboardItem>();
    if (m_mine) {
        // deleteLater takes effect only when control returns to the event loop; hiding the old bar
        // now keeps it from showing next to the new one.
        m_mine->hide();
        m_mine->deleteLater();
        m_mine = nullptr;
    }
    if (mine) {
        m_mine = new LiveBoardMineBar(*mine, isHost(), this);
        // Added after m_view, which takes the stretch, so the bar stays at the bottom and does not
        // scroll with the list.
        static_cast<QVBoxLayout*>(layout())->addWidget(m_mine);
    }
    // Sent last, so a listener that reads the tab finds it already updated.
    Q_EMIT changed();
}

void LiveBoardTab::showBoard(const LiveLeaderboard& board) {
    // Records which board the list holds; rebuild compares both values to decide whether to come
    // here again.
    m_listed = m_period;
    m_listedVersion = m_version;
    // Each branch below sets only its own widgets, so clearing all three leaves the podium and
    // footer null on an empty board and the empty label null on a filled one.
    m_podium = nullptr;
    m_empty = nullptr;
    m_footer = nullptr;
    const LiveBoardTapAction onTap = [this](const LiveLeaderboardItem& item) { open(item); };
    if (board.items.isEmpty()) {
        auto* header = new QWidget;
        auto* column = new QVBoxLayout(header);
        column->setContentsMargins(0, kBoardEmptyGap, 0, 0);
        m_empty = boardLabel(QStringLiteral("暂无上榜数据"), 14, QStringLiteral("boardEmpty"), header);
        m_empty->setAlignment(Qt::AlignCenter);
        column->addWidget(m_empty);
        m_view->list()->setRows(0, {});
        m_view->list()->setHeader(header);
        m_view->list()->setFooter(nullptr);
    } else {
        auto* header = new QWidget;
        auto* column = new QVBoxLayout(header);
        column->setContentsMargins(kBoardRowSide, kBoardItemGap, kBoardRowSide, kBoardItemGap);
        // mid returns fewer than three entries when the board is shorter, and the podium leaves
        // those places empty.
        m_podium = new LiveBoardPodium(m_levels, board.items.mid(0, 3), isHost(), onTap, header);
        column->addWidget(m_podium);

        auto* footer = new QWidget;
        auto* footerColumn = new QVBoxLayout(footer);
        footerColumn->setContentsMargins(0, kBoardFooterPad, 0, kBoardFooterPad);
        m_footer =
            boardLabel(QStringLiteral("榜单每分钟更新一次"), 12, QStringLiteral("boardFooter"), footer);
        m_footer->setAlignment(Qt::AlignCenter);
        footerColumn->addWidget(m_footer);

        // Header and footer first: rows laid out without the header's height would be made for nothing.
        m_view->list()->setRows(0, {});
        m_view->list()->setHeader(header);
        m_view->list()->setFooter(footer);
        // The whole list is shared, not copied: a long board would be copied item by item.
        const QList<LiveLeaderboardItem> items = board.items;
        const bool host = isHost();
        // The row builder runs after this function has returned, so it captures a pointer to the
        // registry and copies of the other values, not references to locals.
        LiveWealthRegistry* levels = &m_levels;
        // Row 0 is the fourth entry, because the first three stand on the podium. A board of 10
        // entries gives 7 rows, and the last of them, row 6, reads items[9].
        m_view->list()->setRows(
            int(items.size()) - 3, [items, host, onTap, levels](int index, QWidget* parent) -> QWidget* {
                return new LiveBoardRankTile(*levels, items[index + 3], host, onTap, parent);
            });
    }
    // The list holds a different board now, so an old scroll position would mean nothing; this
    // also applies when a refresh replaces the same period.
    m_view->list()->jumpToTop();
}

// ---- LiveLeaderboardScreen

LiveLeaderboardScreen::LiveLeaderboardScreen(LiveWealthRegistry& levels,
                                             std::optional<LiveLeaderboardHooks> hooks, QWidget* parent)
    : QWidget(parent)
    , m_hooks(hooks ? std::move(*hooks) : LiveLeaderboardHooks::defaults())
    , m_levels(levels)
    , m_tabs(new QTabBar(this))
    , m_pages(new QStackedWidget(this)) {
    setObjectName(QStringLiteral("LiveLeaderboardScreen"));
    setAutoFillBackground(true);
    QPalette ground = palette();
    ground.setColor(QPalette::Window, kBoardPageGround);
    setPalette(ground);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    QHBoxLayout* header = PageHeader::row();
    QToolButton* back = PageHeader::backButton(this);
    connect(back, &QToolButton::clicked, this, &LiveLeaderboardScreen::closeRequested);
    header->addWidget(back);
    header->addStretch(1);
    m_tabs->setObjectName(QStringLiteral("boardTabs"));
    m_tabs->setDrawBase(false);
    m_tabs->setExpanding(false);
    m_tabs->addTab(QStringLiteral("主播榜"));
    m_tabs->addTab(QStringLiteral("土豪榜"));
    m_tabs->setStyleSheet(
        QStringLiteral("QTabBar::tab { background: transparent; border: none; color: %1; font-size: 16px;"
                       " padding: 6px 14px; border-bottom: 2px solid transparent; }"
                       "QTabBar::tab:selected { color: %2; font-size: 17px; font-weight: 600;"
                       " border-bottom: 2px solid %2; }")
            .arg(kBoardDark.name(), kBoardPink.name()));
    header->addWidget(m_tabs);
    header->addStretch(1);
    // As wide as the arrow, so the tabs stand in the middle.
    header->addSpacing(back->sizeHint().width());
    column->addLayout(header);
    column->addWidget(m_pages, 1);

    // Both slots must exist before showTab runs, as it checks the index against this list. Null
    // means the tab has not been visited yet.
    m_boardTabs = {nullptr, nullptr};
    // Connected after the tabs are added, because QTabBar already emits currentChanged for the
    // first one. The first board is then opened by the explicit call below.
    connect(m_tabs, &QTabBar::currentChanged, this, [this](int index) { showTab(index); });
    showTab(0);
}

// Reached from the tab bar's signal and by direct calls; either way the bar and the page end on
// the same index. An index outside the list, such as the bar's -1 for no tab, is ignored.
void LiveLeaderboardScreen::showTab(int index) {
    if (index < 0 || index >= m_boardTabs.size()) {
        return;
    }
    if (m_tabs->currentIndex() != index) {
        m_tabs->setCurrentIndex(index); // comes back here through currentChanged
        return;
    }
    // A LiveBoardTab starts loading in its constructor, so making it here means the second board
    // is not requested until someone opens it. Later visits reuse the tab with its stored boards.
    if (!m_boardTabs[index]) {
        m_boardTabs[index] = new LiveBoardTab(
            index == 0 ? LiveLeaderboardType::host : LiveLeaderboardType::rich, m_hooks, m_levels, m_pages);
        m_pages->addWidget(m_boardTabs[index]);
        // The list's viewport gets the wheel first (its rows pass theirs up to it).
        m_boardTabs[index]->installEventFilter(this);
        m_boardTabs[index]->list()->viewport()->installEventFilter(this);
    }
    // Drops a partly made swipe, so it does not count towards leaving the board just opened.
    m_swipe = 0;
    m_pages->setCurrentWidget(m_boardTabs[index]);
}

// Turns sideways wheel movement over a board into a change of tab; other events pass on untouched.
bool LiveLeaderboardScreen::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::Wheel) {
        return QWidget::eventFilter(watched, event);
    }
    const QPoint delta = static_cast<QWheelEvent*>(event)->angleDelta();
    // Mostly vertical movement belongs to the list, so it is let through and ends a swipe in
    // progress. Equal amounts, including an event with no movement, count as vertical.
    if (qAbs(delta.x()) <= qAbs(delta.y())) {
        m_swipe = 0;
        return false;
    }
    // Content moving left (negative x) brings the board on the right.
    m_swipe += delta.x();
    // Touchpads send many small steps, so they are summed until they reach the distance. The sum
    // is signed, and moving back undoes part of the swipe.
    if (qAbs(m_swipe) >= swipeDistance) {
        const int next = m_tabs->currentIndex() + (m_swipe < 0 ? 1 : -1);
        // Cleared even when there is no board on that side, so pushing on past the last tab does
        // not build up a debt to be undone first.
        m_swipe = 0;
        if (next >= 0 && next < m_tabs->count()) {
            m_tabs->setCurrentIndex(next);
        }
    }
    // Consumes the sideways event even before the distance is reached, so the list does not react
    // to it as well.
    return true;
}
