/*
 * A line-breaking QLayout whose arrange() walks the items once and either measures or places them.
 * heightForWidth() and setGeometry() both go through it, so the height promised to the parent
 * comes from the same line breaks as the final placement. Items that report isEmpty(), such as
 * hidden widgets, take neither room nor spacing. The layout owns what addItem() is given and
 * deletes what remains in its destructor.
 */
#include "widgets/flow_layout.h"

#include <QWidget>

FlowLayout::FlowLayout(int horizontalSpacing, int verticalSpacing, QWidget* parent)
    : QLayout(parent)
    , m_horizontal(horizontalSpacing)
    , m_vertical(verticalSpacing) {
    setContentsMargins(0, 0, 0, 0);
}

FlowLayout::~FlowLayout() {
    // takeAt(0) gives null once the list is empty, which ends the loop.
    while (QLayoutItem* item = takeAt(0)) {
        delete item;
    }
}

void FlowLayout::addItem(QLayoutItem* item) {
    m_items.append(item);
}

int FlowLayout::count() const {
    return int(m_items.size());
}

QLayoutItem* FlowLayout::itemAt(int index) const {
    // value() gives null for an index out of range, as QLayout's iteration expects.
    return m_items.value(index);
}

QLayoutItem* FlowLayout::takeAt(int index) {
    if (index < 0 || index >= m_items.size()) {
        return nullptr;
    }
    return m_items.takeAt(index);
}

Qt::Orientations FlowLayout::expandingDirections() const {
    return {};
}

bool FlowLayout::hasHeightForWidth() const {
    return true;
}

int FlowLayout::heightForWidth(int width) const {
    return arrange(QRect(0, 0, width, 0), false);
}

QSize FlowLayout::minimumSize() const {
    // Any width down to the widest single item works: the rest goes to further lines.
    QSize size;
    for (const QLayoutItem* item : m_items) {
        if (!item->isEmpty()) {
            size = size.expandedTo(item->minimumSize());
        }
    }
    const QMargins m = contentsMargins();
    return size + QSize(m.left() + m.right(), m.top() + m.bottom());
}

QSize FlowLayout::sizeHint() const {
    // Everything on one line.
    int width = 0;
    int height = 0;
    int shown = 0;
    for (const QLayoutItem* item : m_items) {
        if (item->isEmpty()) {
            continue;
        }
        const QSize hint = item->sizeHint();
        // Spacing goes before each shown item but the first: widths 40 and 30 with a spacing of 8
        // give 78.
        width += hint.width() + (shown++ > 0 ? m_horizontal : 0);
        height = qMax(height, hint.height());
    }
    const QMargins m = contentsMargins();
    return {width + m.left() + m.right(), height + m.top() + m.bottom()};
}

void FlowLayout::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    arrange(rect, true);
}

int FlowLayout::arrange(const QRect& rect, bool apply) const {
    const QRect area = rect.marginsRemoved(contentsMargins());
    const int right = area.x() + qMax(area.width(), 1);
    int y = area.y();
    if (apply) {
        // A taller place than the lines need (beside a larger neighbour) gets them centred, as a row would.
        y += qMax(0, (rect.height() - arrange(rect, false)) / 2);
    }
    const int top = y;
    QList<QPair<QLayoutItem*, QSize>> line;
    int lineWidth = 0;
    int lineHeight = 0;
    const auto endLine = [&] {
        if (line.isEmpty()) {
            return;
        }
        int x = area.x();
        for (const auto& [item, size] : std::as_const(line)) {
            if (apply) {
                item->setGeometry(QRect(QPoint(x, y + (lineHeight - size.height()) / 2), size));
            }
            x += size.width() + m_horizontal;
        }
        y += lineHeight + m_vertical;
        line.clear();
        lineWidth = 0;
        lineHeight = 0;
    };
    for (QLayoutItem* item : m_items) {
        if (item->isEmpty()) {
            continue;
        }
        QSize size = item->sizeHint();
        size.setWidth(qMin(size.width(), area.width() > 0 ? area.width() : size.width()));
        // With 100 of width, 60 used and a spacing of 8, an item of 40 would end at 108 and wraps.
        // The first item of a line is taken whatever its width, so no line stays empty.
        if (!line.isEmpty() && area.x() + lineWidth + m_horizontal + size.width() > right) {
            endLine();
        }
        lineWidth += (line.isEmpty() ? 0 : m_horizontal) + size.width();
        lineHeight = qMax(lineHeight, size.height());
        line.append({item, size});
    }
    endLine();
    // endLine() adds spacing after the last line too, so it is taken off: two lines of 20 with a
    // spacing of 6 use 46, not 52.
    const int used = y > top ? y - m_vertical - top : 0;
    const QMargins m = contentsMargins();
    return used + m.top() + m.bottom();
}
