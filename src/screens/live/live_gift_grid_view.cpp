/*
 * Draws a scrolling grid of gift cells by hand in one viewport and emits cellTapped() with the
 * gift's id on a click. setCells() replaces the content and relayout() sets the scroll range;
 * painting, hit testing and scrolling share the columns and cell width that geometry() derives
 * from the viewport's width. Picture addresses and elided names are worked out when a cell is
 * first painted, then kept by cell index until the cells change or, for names, the width or font.
 * A click doesn't select: the owner calls setSelectedId(), which starts a timed grow and shrink
 * that each paint reads through selectionOf().
 */
#include "screens/live/live_gift_grid_view.h"

#include "live/live_format.h"
#include "utils/async/clock.h"
#include "utils/shown_text.h"
#include "widgets/live/live_picture_load.h"
#include "widgets/live/live_style.h"
#include "widgets/painted_picture_loads.h"
#include "widgets/svg_icon.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>

#include <algorithm>
#include <cmath>

namespace {

const QString kGiftGridTag = QStringLiteral("[LiveGiftPanel]");
const QString kGiftGridIcon = QStringLiteral(":/icons/composer_gift.svg");
const QColor kGiftGridPlaceholder(255, 255, 255, 90);
const QColor kGiftGridName(Qt::white);
const QColor kGiftGridSubLine(255, 255, 255, 128);
const QColor kGiftGridComboTag(0x7C, 0x4D, 0xFF);
const QColor kGiftGridLuxuryTag(0xFF, 0xA7, 0x26);
const QColor kGiftGridTagText(Qt::white);
// The selected cell's tint: the accent, faint.
constexpr int kGiftGridTintAlpha = 36;
constexpr qreal kGiftGridBorder = 1.2;
constexpr qreal kGiftGridRadius = 10;
// The three tops are offsets from the cell's top edge, not from each other, so the text rows line
// up across a row of cells while a selected picture grows.
constexpr int kGiftGridPictureTop = 8;
constexpr int kGiftGridNameTop = 66;
constexpr int kGiftGridSubLineTop = 84;
constexpr int kGiftGridNamePx = 12;
constexpr int kGiftGridSubLinePx = 11;
constexpr int kGiftGridTextInset = 4;
constexpr int kGiftGridTagPx = 10;
constexpr int kGiftGridTagPadX = 4;
constexpr qreal kGiftGridTagRadius = 4;
// How far the tag reaches beyond the picture's right and top edges.
constexpr int kGiftGridTagOverhangX = 8;
constexpr int kGiftGridTagOverhangY = 2;
// The placeholder symbol has its own margin: drawn a little smaller than a picture, it looks as large.
constexpr double kGiftGridPlaceholderShare = 0.85;
constexpr int kGiftGridFrameMs = 16;
constexpr int kGiftGridWheelStep = 40;

// The picture's box fitted inside `target`, centred, keeping its shape.
QRectF giftGridFitted(QSizeF picture, const QRectF& target) {
    // A size without area has no shape to keep, so it gets the whole target. Otherwise a 200 x 100
    // picture in a 60 x 60 target becomes 60 x 30, with 15 left free above and below.
    if (picture.isEmpty()) {
        return target;
    }
    const QSizeF size = picture.scaled(target.size(), Qt::KeepAspectRatio);
    return QRectF(target.center().x() - size.width() / 2, target.center().y() - size.height() / 2,
                  size.width(), size.height());
}

} // namespace

LiveGiftGridView::LiveGiftGridView(QWidget* parent)
    : QAbstractScrollArea(parent) {
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    verticalScrollBar()->setSingleStep(kGiftGridWheelStep);
    viewport()->setAutoFillBackground(false);
    // Without tracking, move events come only while a button is held, and the cursor wouldn't
    // change on hover.
    viewport()->setMouseTracking(true);
    m_pictures = std::make_unique<PaintedPictureLoads>(this, kGiftGridTag,
                                                       [this](const QString&) { viewport()->update(); });
    m_frameTimer = Clock::instance().createTimer(this);
    connect(m_frameTimer, &ClockTimer::timeout, this, &LiveGiftGridView::stepAnimation);
}

// Defined here, where the PaintedPictureLoads header is included, so that destroying m_pictures
// sees the complete type.
LiveGiftGridView::~LiveGiftGridView() = default;

void LiveGiftGridView::setCells(QList<LiveGiftCell> cells) {
    m_cells = std::move(cells);
    // Both caches run parallel to m_cells. They are emptied before the resize because resize alone
    // would keep the old cells' entries at the same indexes.
    m_icons.clear();
    m_icons.resize(m_cells.size());
    m_shownNames.clear();
    m_shownNames.resize(m_cells.size());
    // A press begun on the old cells must not end as a click on whatever gift now has that index.
    // The selection needs no such reset, as it is held by id.
    m_pressedCell = -1;
    relayout();
}

void LiveGiftGridView::setSelectedId(std::optional<qint64> giftId) {
    if (giftId == m_selectedId) {
        return;
    }
    const qint64 now = Clock::instance().monotonicMs();
    // Both values are read before any member changes, since selectionOf() depends on the members
    // overwritten below. A cell left at 0.4 starts shrinking from 0.4 instead of jumping to full
    // size first.
    const double leaving = m_selectedId ? selectionOf(*m_selectedId) : 0.0;
    // A cell chosen again while it still shrinks grows on from where it is.
    const double coming = giftId ? selectionOf(*giftId) : 0.0;
    // One cell can shrink at a time: a cell still shrinking from an earlier change drops to 0 at
    // once, unless it is the one now chosen.
    m_leavingId = m_selectedId;
    m_outFrom = leaving;
    m_outStartMs = now;
    m_selectedId = giftId;
    m_inFrom = coming;
    m_inStartMs = now;
    if (!m_frameTimer->isActive()) {
        m_frameTimer->start(kGiftGridFrameMs);
    }
    viewport()->update();
}

// How far a cell is selected, from 0 to 1, linear in time. A full change takes selectMs, a partial
// one less: a cell that starts growing at 0.25 is at 0.75 after half of selectMs and full after
// three quarters.
double LiveGiftGridView::selectionOf(qint64 giftId) const {
    const qint64 now = Clock::instance().monotonicMs();
    if (m_selectedId == giftId) {
        return std::min(1.0, m_inFrom + double(now - m_inStartMs) / selectMs);
    }
    if (m_leavingId == giftId) {
        return std::max(0.0, m_outFrom - double(now - m_outStartMs) / selectMs);
    }
    return 0.0;
}

void LiveGiftGridView::stepAnimation() {
    const bool growing = m_selectedId && selectionOf(*m_selectedId) < 1.0;
    const bool shrinking = m_leavingId && selectionOf(*m_leavingId) > 0.0;
    // Both ends are reached, so the timer rests until the next setSelectedId(). The update below
    // still runs once more and paints the final state.
    if (!growing && !shrinking) {
        m_frameTimer->stop();
        m_leavingId.reset();
    }
    viewport()->update();
}

LiveGiftGridView::Geometry LiveGiftGridView::geometry() const {
    Geometry g;
    // The column count is a division rounded up. One gap is added to the width because n columns
    // have n - 1 gaps. If the gap were 10 and the widest cell 100, 320 available would give 439 /
    // 110 = 3 columns of 100, and 321 would give 440 / 110 = 4 columns of 72.
    const int available = std::max(0, viewport()->width() - 2 * sidePadding);
    // As many columns as keep a cell at most maxCellWidth wide.
    g.columns = std::max(1, (available + cellGap + maxCellWidth + cellGap - 1) / (maxCellWidth + cellGap));
    // Rounding down can leave up to columns - 1 spare pixels at the right; the outer max keeps a
    // very narrow viewport from giving a negative width.
    g.cellWidth = std::max(0, (available - (g.columns - 1) * cellGap) / g.columns);
    g.left = sidePadding;
    return g;
}

int LiveGiftGridView::columnCount() const {
    return geometry().columns;
}

// In viewport coordinates, so the scroll offset is already taken off and a cell above the visible
// part has a negative top. An index out of range gives an empty rectangle.
QRect LiveGiftGridView::cellRect(int index) const {
    if (index < 0 || index >= m_cells.size()) {
        return {};
    }
    const Geometry g = geometry();
    const int row = index / g.columns;
    const int column = index % g.columns;
    return QRect(g.left + column * (g.cellWidth + cellGap),
                 row * (cellHeight + cellGap) - verticalScrollBar()->value(), g.cellWidth, cellHeight);
}

void LiveGiftGridView::relayout() {
    const Geometry g = geometry();
    // Rounded up for a part-filled last row: 9 cells in 4 columns make (9 + 3) / 4 = 3 rows, which
    // need 3 heights but 2 gaps. No cells give no content and a scroll range of 0.
    const int rows = int((m_cells.size() + g.columns - 1) / g.columns);
    const int content = rows > 0 ? rows * cellHeight + (rows - 1) * cellGap : 0;
    QScrollBar* bar = verticalScrollBar();
    const int viewHeight = viewport()->height();
    bar->setRange(0, std::max(0, content - viewHeight));
    bar->setPageStep(viewHeight);
    viewport()->update();
}

void LiveGiftGridView::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    // A new width can change the number of columns, and with it the rows and the scroll range.
    relayout();
}

// The -1 set here matches no width that paintCell() passes, as it clamps at 0, so the next paint
// elides every name it shows afresh.
void LiveGiftGridView::changeEvent(QEvent* event) {
    QAbstractScrollArea::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        // The shown names were elided in the old font.
        m_shownNamesWidth = -1;
    }
}

int LiveGiftGridView::cellAt(const QPoint& point) const {
    const Geometry g = geometry();
    // Points left of the grid are turned away before the division, which rounds towards zero and
    // would put a small negative x in column 0. The check on y below does the same for rows.
    if (g.cellWidth <= 0 || point.x() < g.left) {
        return -1;
    }
    const int x = point.x() - g.left;
    const int y = point.y() + verticalScrollBar()->value();
    if (y < 0) {
        return -1;
    }
    // Each step covers a cell and the gap after it. With cells 72 wide and a gap of 10, x = 85 is
    // column 1, 3 pixels in, while x = 75 is column 0 but past its 72 and so in the gap.
    const int column = x / (g.cellWidth + cellGap);
    const int row = y / (cellHeight + cellGap);
    // Gaps between cells answer nothing.
    if (column >= g.columns || x - column * (g.cellWidth + cellGap) >= g.cellWidth ||
        y - row * (cellHeight + cellGap) >= cellHeight) {
        return -1;
    }
    // The last row may be part-filled, so a valid row and column can still lie past the last cell.
    const qint64 index = qint64(row) * g.columns + column;
    return index < m_cells.size() ? int(index) : -1;
}

const std::optional<QString>& LiveGiftGridView::iconOf(int index) {
    // Two levels of optional: an empty outer one means not looked up yet, an empty inner one means
    // looked up and nothing to load. The second is kept too, so such a gift isn't checked again at
    // each paint.
    std::optional<std::optional<QString>>& slot = m_icons[index];
    if (!slot) {
        std::optional<QString> address = liveMediaUrl(m_cells[index].gift.icon);
        if (address && !LivePictureLoad::mayLoad(*address)) {
            address.reset();
        }
        slot = address;
    }
    return *slot;
}

// The texts' fonts, made once a paint rather than once a cell.
struct LiveGiftGridView::Fonts {
    explicit Fonts(const QFont& base)
        : tag(LiveStyle::font(base, kGiftGridTagPx, QFont::DemiBold))
        , name(LiveStyle::font(base, kGiftGridNamePx))
        , subLine(LiveStyle::font(base, kGiftGridSubLinePx))
        , tagMetrics(tag)
        , nameMetrics(name)
        , subLineMetrics(subLine) {}

    // The fonts must stay declared before the metrics: members are initialised in declaration
    // order, and each metrics object is built from its font.
    QFont tag;
    QFont name;
    QFont subLine;
    QFontMetrics tagMetrics;
    QFontMetrics nameMetrics;
    QFontMetrics subLineMetrics;
};

const QString& LiveGiftGridView::shownNameOf(int index, int width, const QFontMetrics& metrics) {
    // One width serves for the whole cache because all cells are equally wide; a different width
    // drops every name at once.
    if (width != m_shownNamesWidth) {
        m_shownNames.fill(std::nullopt);
        m_shownNamesWidth = width;
    }
    std::optional<QString>& slot = m_shownNames[index];
    if (!slot) {
        // Outside texts are cut before eliding lays them out.
        slot = metrics.elidedText(ShownText::oneLine(m_cells[index].gift.name, ShownText::nameChars),
                                  Qt::ElideRight, width);
    }
    return *slot;
}

void LiveGiftGridView::paintEvent(QPaintEvent*) {
    QPainter p(viewport());
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    // Emptied before the early return, so that a grid without cells also reports nothing painted.
    m_painted.clear();
    if (m_cells.isEmpty()) {
        return;
    }
    const Geometry g = geometry();
    const int top = verticalScrollBar()->value();
    const int rowStep = cellHeight + cellGap;
    // Only rows that touch the viewport are painted. With a row step of 110, a scroll of 250 and a
    // height of 300, these are rows 2 to 5, the last starting right at the lower edge.
    const int firstRow = std::max(0, top / rowStep);
    const int lastRow = (top + viewport()->height()) / rowStep;
    const Fonts fonts(font());
    for (int row = firstRow; row <= lastRow; ++row) {
        for (int column = 0; column < g.columns; ++column) {
            const qint64 index = qint64(row) * g.columns + column;
            if (index >= m_cells.size()) {
                // Indexes only rise from here on, so the first one past the end finishes the whole
                // paint, not just this row.
                return;
            }
            m_painted.append(int(index));
            paintCell(p, int(index), selectionOf(m_cells[index].gift.id), fonts);
        }
    }
}

void LiveGiftGridView::paintCell(QPainter& p, int index, double selection, const Fonts& fonts) {
    const LiveGiftCell& cell = m_cells[index];
    const QRectF box = QRectF(cellRect(index));
    if (selection > 0) {
        // The pen is centred on its path, so the box shrinks by half the border on each side to
        // keep the line inside the cell.
        const QRectF inner = box.adjusted(kGiftGridBorder / 2, kGiftGridBorder / 2, -kGiftGridBorder / 2,
                                          -kGiftGridBorder / 2);
        QColor tint = LiveStyle::accent;
        // The tint and the border fade in with the selection: at 0.5 the tint's alpha is 18 of its
        // full 36.
        tint.setAlpha(int(std::lround(kGiftGridTintAlpha * selection)));
        QColor border = LiveStyle::accent;
        border.setAlphaF(float(selection));
        p.setBrush(tint);
        p.setPen(QPen(border, kGiftGridBorder));
        p.drawRoundedRect(inner, kGiftGridRadius, kGiftGridRadius);
    }

    const double scale = 1.0 + (selectedScale - 1.0) * selection;
    const double side = pictureSize * scale;
    // The centre is placed for the full selected size, so the picture grows evenly around a fixed
    // point and, fully selected, its box begins 8 px below the cell's top.
    const QPointF centre(box.center().x(), box.top() + kGiftGridPictureTop + selectedScale * pictureSize / 2);
    const QRectF pictureBox(centre.x() - side / 2, centre.y() - side / 2, side, side);
    QImage picture;
    if (const std::optional<QString>& icon = iconOf(index)) {
        picture = m_pictures->pictureFor(*icon);
    }
    // A gift without a loadable address and one whose picture comes back null both end at the
    // placeholder.
    if (!picture.isNull()) {
        p.drawImage(giftGridFitted(QSizeF(picture.size()), pictureBox), picture);
    } else {
        const int iconSide = int(std::lround(side * kGiftGridPlaceholderShare));
        const QPixmap& placeholder =
            cachedSvgIconPixmap(kGiftGridIcon, iconSide, kGiftGridPlaceholder, devicePixelRatioF());
        // The whole pixmap is drawn into a box of logical size, so the placeholder looks equally
        // large at any device pixel ratio.
        p.drawPixmap(QRectF(centre.x() - iconSide / 2.0, centre.y() - iconSide / 2.0, iconSide, iconSide),
                     placeholder, QRectF(placeholder.rect()));
    }

    // Combo is asked first, here and for the colour below, so a gift that is both gets the combo
    // tag.
    const QString tag = cell.gift.isCombo()    ? QStringLiteral("连送")
                        : cell.gift.isLuxury() ? QStringLiteral("特效")
                                               : QString();
    if (!tag.isEmpty()) {
        const QSizeF size(fonts.tagMetrics.horizontalAdvance(tag) + 2 * kGiftGridTagPadX,
                          fonts.tagMetrics.height());
        // Anchored to the picture's right edge, so a longer tag grows to the left. With the
        // picture ending at 100, a tag 28 wide runs from 80 to 108. It follows the picture's box
        // as that grows.
        const QRectF tagBox(pictureBox.right() - size.width() + kGiftGridTagOverhangX,
                            pictureBox.top() - kGiftGridTagOverhangY, size.width(), size.height());
        p.setPen(Qt::NoPen);
        p.setBrush(cell.gift.isCombo() ? kGiftGridComboTag : kGiftGridLuxuryTag);
        p.drawRoundedRect(tagBox, kGiftGridTagRadius, kGiftGridTagRadius);
        p.setFont(fonts.tag);
        p.setPen(kGiftGridTagText);
        p.drawText(tagBox, Qt::AlignCenter, tag);
    }

    // This width is the same for each cell in a paint, which the name cache relies on.
    const int textWidth = std::max(0, int(box.width()) - 2 * kGiftGridTextInset);
    p.setFont(fonts.name);
    p.setPen(kGiftGridName);
    p.drawText(QRectF(box.left() + kGiftGridTextInset, box.top() + kGiftGridNameTop, textWidth,
                      fonts.nameMetrics.height()),
               Qt::AlignHCenter | Qt::AlignVCenter, shownNameOf(index, textWidth, fonts.nameMetrics));

    // Unlike the name, the sub line is elided again at each paint.
    p.setFont(fonts.subLine);
    p.setPen(kGiftGridSubLine);
    p.drawText(QRectF(box.left() + kGiftGridTextInset, box.top() + kGiftGridSubLineTop, textWidth,
                      fonts.subLineMetrics.height()),
               Qt::AlignHCenter | Qt::AlignVCenter,
               fonts.subLineMetrics.elidedText(cell.subLine, Qt::ElideRight, textWidth));
}

bool LiveGiftGridView::viewportEvent(QEvent* event) {
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::LeftButton) {
            m_pressAt = mouse->position().toPoint();
            // A press in a gap or beside the grid stores -1, which can't become a click.
            m_pressedCell = cellAt(m_pressAt);
        }
        break;
    }
    case QEvent::MouseButtonRelease: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        const int pressed = m_pressedCell;
        // Forgotten on release of any button and before the signal goes out, so a slot may replace
        // the cells without a stale press remaining.
        m_pressedCell = -1;
        const QPoint at = mouse->position().toPoint();
        // A click needs press and release on the same cell with less movement than a drag; the
        // check against the size comes before the index is used.
        if (mouse->button() == Qt::LeftButton && pressed >= 0 && pressed < m_cells.size() &&
            (at - m_pressAt).manhattanLength() < QApplication::startDragDistance() && cellAt(at) == pressed) {
            Q_EMIT cellTapped(m_cells[pressed].gift.id);
            return true;
        }
        break;
    }
    case QEvent::MouseMove: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        // The hand shows only where a click would count, so it goes away over the gaps too.
        viewport()->setCursor(cellAt(mouse->position().toPoint()) >= 0 ? Qt::PointingHandCursor
                                                                       : Qt::ArrowCursor);
        break;
    }
    default:
        break;
    }
    return QAbstractScrollArea::viewportEvent(event);
}
