/*
 * Shows a scrolling grid of icon tiles, each running its item's action when clicked. FeatureGrid
 * creates the tiles, owns them through its content widget and computes their places itself, both
 * when the items change and when it is resized. It also passes its active state to its tiles,
 * including those created later.
 */
#include "widgets/chat_input/feature_grid.h"

#include "theme/app_theme.h"
#include "widgets/svg_icon.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>

namespace {

constexpr int kFeatureIconSize = 24;
constexpr int boxSize = 48;
constexpr int labelPixelSize = 12;

} // namespace

FeatureTile::FeatureTile(FeatureItem item, QWidget* parent)
    : QWidget(parent)
    , m_item(std::move(item)) {
    setObjectName(QStringLiteral("featureTile"));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
    setToolTip(m_item.label);
}

void FeatureTile::setActive(bool active) {
    if (active == m_active) {
        return;
    }
    m_active = active;
    // Forgets a press under way, so that a tile switched off and on again before the release does
    // not run its action.
    m_pressed = false;
    setCursor(active ? Qt::PointingHandCursor : Qt::ArrowCursor);
    update();
}

void FeatureTile::paintEvent(QPaintEvent*) {
    const ColorScheme& scheme = AppTheme::current().scheme;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(opacity());
    QFont font = painter.font();
    font.setPixelSize(labelPixelSize);
    const QFontMetrics metrics(font);
    const int contentHeight = boxSize + 6 + metrics.height();
    // Centres box and label together: with a 15 px font in a 90 px tile the content is 48 + 6 + 15
    // = 69 px and starts at 10. In a tile too short for it, it starts at the top edge.
    const int top = qMax(0, (height() - contentHeight) / 2);
    const QRectF box((width() - boxSize) / 2.0, top, boxSize, boxSize);
    QPainterPath path;
    path.addRoundedRect(box, 14, 14);
    painter.fillPath(path,
                     m_pressed ? scheme.surfaceContainerHighest.darker(108) : scheme.surfaceContainerHighest);
    const QPixmap icon = svgIconPixmap(m_item.iconPath, kFeatureIconSize, scheme.onSurface, devicePixelRatioF());
    painter.drawPixmap(QPointF(box.center().x() - kFeatureIconSize / 2.0, box.center().y() - kFeatureIconSize / 2.0), icon);
    painter.setFont(font);
    painter.setPen(scheme.onSurfaceVariant);
    const QRect labelRect(0, int(box.bottom()) + 6, width(), metrics.height());
    painter.drawText(labelRect, Qt::AlignHCenter | Qt::AlignTop,
                     metrics.elidedText(m_item.label, Qt::ElideRight, width()));
}

void FeatureTile::mousePressEvent(QMouseEvent* event) {
    if (m_active && event->button() == Qt::LeftButton) {
        m_pressed = true;
        update();
    }
}

void FeatureTile::mouseReleaseEvent(QMouseEvent* event) {
    const bool wasPressed = m_pressed;
    m_pressed = false;
    update();
    // Qt delivers the release to the tile that took the press even when the pointer has left it,
    // so the position is checked; dragging off cancels the click.
    if (m_active && wasPressed && rect().contains(event->position().toPoint()) && m_item.action) {
        m_item.action();
    }
}

FeatureGrid::FeatureGrid(QWidget* parent)
    : QWidget(parent)
    , m_scroll(new QScrollArea(this))
    , m_content(new QWidget) {
    setObjectName(QStringLiteral("featureGrid"));
    m_content->setObjectName(QStringLiteral("featureGridContent"));
    m_content->setStyleSheet(QStringLiteral("QWidget#featureGridContent { background: transparent; }"));
    m_scroll->setWidget(m_content);
    // layoutTiles sizes the content itself; the scroll area must not stretch it.
    m_scroll->setWidgetResizable(false);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setFocusPolicy(Qt::NoFocus);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    m_scroll->viewport()->setAutoFillBackground(false);
}

void FeatureGrid::setItems(QList<FeatureItem> items) {
    // Deletes the old tiles at once, so pointers taken earlier from tiles() are no longer valid
    // after this call.
    qDeleteAll(m_tiles);
    m_tiles.clear();
    for (FeatureItem& item : items) {
        auto* tile = new FeatureTile(std::move(item), m_content);
        tile->setActive(m_active);
        // A child added to a parent that is already visible stays hidden until it is shown.
        tile->show();
        m_tiles.append(tile);
    }
    layoutTiles();
}

void FeatureGrid::setActive(bool active) {
    m_active = active;
    for (FeatureTile* tile : std::as_const(m_tiles)) {
        tile->setActive(active);
    }
}

void FeatureGrid::resizeEvent(QResizeEvent*) {
    m_scroll->setGeometry(rect());
    layoutTiles();
}

void FeatureGrid::layoutTiles() {
    // The viewport's width leaves out a visible scroll bar; at least 1 keeps the sizes below
    // positive.
    const int width = qMax(1, m_scroll->viewport()->width());
    // The fewest columns whose cells, with their gaps, are at most 90 px wide.
    const int columns = qMax(1, (width + columnGap + maxCell + columnGap - 1) / (maxCell + columnGap));
    const double cell = double(width - columnGap * (columns - 1)) / columns;
    const int cellHeight = int(qMin<double>(cell, maxCell));
    int bottom = 0;
    for (int i = 0; i < m_tiles.size(); ++i) {
        const int row = int(i) / columns;
        const int column = int(i) % columns;
        const int x = int(column * (cell + columnGap));
        // Cells are as high as they are wide, so with 81 px cells the second row starts at 81 + 8
        // = 89.
        const int y = row * (cellHeight + rowGap);
        m_tiles[i]->setGeometry(x, y, int(cell), cellHeight);
        bottom = y + cellHeight;
    }
    // The last tile's bottom edge sets the scroll range; without tiles the content has no height.
    m_content->resize(width, bottom);
}
