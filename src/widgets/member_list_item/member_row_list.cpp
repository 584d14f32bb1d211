/*
 * Keeps a long list cheap by holding row widgets only for the indexes the viewport touches, in a
 * map keyed by index. A change of rows, header, footer or size takes two steps in a fixed order:
 * the scroll bar's range is computed from the content height, then the widgets are placed from the
 * bar's value. Scrolling repeats only the second step. The bar's value is the one record of the
 * position, and wheel steps upward at the top add up to a refresh request instead.
 */
#include "widgets/member_list_item/member_row_list.h"

#include "theme/app_theme.h"

#include <QPainter>
#include <QScrollBar>
#include <QWheelEvent>

MemberRowList::MemberRowList(int rowHeight, int dividerInset, QWidget* parent)
    : QAbstractScrollArea(parent)
    , m_rowHeight(rowHeight)
    , m_dividerInset(dividerInset) {
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    verticalScrollBar()->setSingleStep(m_rowHeight / 2);
    viewport()->setAutoFillBackground(false);
}

void MemberRowList::setRows(int count, Builder builder) {
    // deleteLater frees a row only once control is back in the event loop, so each is hidden now
    // to keep it from showing over its replacement.
    for (QWidget* row : std::as_const(m_rows)) {
        row->hide();
        row->deleteLater();
    }
    m_rows.clear();
    m_count = qMax(0, count);
    m_builder = std::move(builder);
    // Count and builder must be in place by now: a shorter range can clamp the bar's value, which
    // calls scrollContentsBy and lays out rows before this returns.
    updateRange();
    layoutRows();
    Q_EMIT contentHeightChanged();
}

void MemberRowList::adopt(QPointer<QWidget>& slot, QWidget* widget) {
    // Without this check, passing the current widget again would schedule it for deletion and then
    // keep it.
    if (slot == widget) {
        return;
    }
    if (slot) {
        slot->hide();
        slot->deleteLater();
    }
    slot = widget;
    if (slot) {
        // The viewport becomes the owner. Changing the parent hides a widget, hence the explicit
        // show.
        slot->setParent(viewport());
        slot->show();
    }
    updateRange();
    layoutRows();
    Q_EMIT contentHeightChanged();
}

void MemberRowList::setFooter(QWidget* footer) {
    adopt(m_footer, footer);
}

void MemberRowList::setHeader(QWidget* header) {
    adopt(m_header, header);
}

void MemberRowList::setDividersShown(bool shown) {
    m_dividers = shown;
    viewport()->update();
}

// A missing header or footer counts as zero, so callers need no null check.
int MemberRowList::extraHeight(const QWidget* widget) {
    if (!widget) {
        return 0;
    }
    // A fixed height wins over what the widget's layout would like.
    return qBound(widget->minimumHeight(), widget->sizeHint().height(), widget->maximumHeight());
}

int MemberRowList::contentHeight() const {
    return extraHeight(m_header) + m_count * m_rowHeight + extraHeight(m_footer);
}

int MemberRowList::offset() const {
    return verticalScrollBar()->value();
}

int MemberRowList::maxExtent() const {
    return verticalScrollBar()->maximum();
}

void MemberRowList::jumpToTop() {
    verticalScrollBar()->setValue(0);
}

void MemberRowList::updateRange() {
    QScrollBar* bar = verticalScrollBar();
    bar->setPageStep(viewport()->height());
    // Content of 1000 in a viewport of 600 gives a maximum of 400; content that fits gives 0.
    bar->setRange(0, qMax(0, contentHeight() - viewport()->height()));
}

void MemberRowList::layoutRows() {
    const int headerHeight = extraHeight(m_header);
    // Row positions are counted from the end of the header.
    const int top = offset() - headerHeight;
    const int width = viewport()->width();
    const int height = viewport()->height();
    // With rows of 60, a header of 100, an offset of 250 and a viewport of 300, top is 150 and
    // rows 2 to 7 are kept if the list is that long. While the header is in view top can be
    // negative, so first is held at 0. A last of -1 means no row is visible, and the loop below
    // then drops them all.
    const int first = m_rowHeight > 0 ? qMax(0, top / m_rowHeight) : 0;
    const int last =
        m_rowHeight > 0 && top + height > 0 ? qMin(m_count - 1, (top + height) / m_rowHeight) : -1;
    // Rows that left the view go; the ones in view are made once.
    for (auto it = m_rows.begin(); it != m_rows.end();) {
        if (it.key() < first || it.key() > last) {
            it.value()->hide();
            it.value()->deleteLater();
            it = m_rows.erase(it);
        } else {
            ++it;
        }
    }
    for (int i = first; i <= last && m_builder; ++i) {
        QWidget* row = m_rows.value(i);
        if (!row) {
            row = m_builder(i, viewport());
            if (!row) {
                // An index whose builder gave null stays out of the map, so the next layout asks
                // for it again.
                continue;
            }
            m_rows.insert(i, row);
            row->show();
        }
        // The pixel left free at the bottom is where paintEvent draws the divider; a full-height
        // row would cover it.
        row->setGeometry(0, i * m_rowHeight - top, width, m_rowHeight - (m_dividers ? 1 : 0));
    }
    if (m_header) {
        m_header->setGeometry(0, -offset(), width, headerHeight);
    }
    if (m_footer) {
        m_footer->setGeometry(0, m_count * m_rowHeight - top, width, extraHeight(m_footer));
    }
    viewport()->update();
}

void MemberRowList::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    updateRange();
    layoutRows();
}

// The deltas are not needed, because positions are recomputed from the bar's value.
void MemberRowList::scrollContentsBy(int, int) {
    layoutRows();
    if (onScrolled) {
        onScrolled();
    }
}

void MemberRowList::wheelEvent(QWheelEvent* event) {
    const int dy = event->angleDelta().y();
    if (dy > 0 && offset() == 0) {
        // Wheel steps of 120 units reach the 240 limit on the second one. The sum then restarts
        // from 0, dropping any excess.
        m_pull += dy;
        if (m_pull >= pullDistance) {
            m_pull = 0;
            if (onPullRefresh) {
                onPullRefresh();
            }
        }
        event->accept();
        return;
    }
    // A step down, a sideways step or one made away from the top ends the pull.
    m_pull = 0;
    QAbstractScrollArea::wheelEvent(event);
}

bool MemberRowList::viewportEvent(QEvent* event) {
    // Qt sends the parent, here the viewport, a layout request when a child's size hint changes.
    if (event->type() == QEvent::LayoutRequest && (m_footer || m_header)) {
        // The header's or footer's content changed size.
        updateRange();
        layoutRows();
        Q_EMIT contentHeightChanged();
    }
    return QAbstractScrollArea::viewportEvent(event);
}

void MemberRowList::paintEvent(QPaintEvent*) {
    if (!m_dividers) {
        return;
    }
    QPainter painter(viewport());
    QColor line = AppTheme::current().scheme.outlineVariant;
    const int top = offset() - extraHeight(m_header);
    for (int i : m_rows.keys()) {
        // The last row gets no line after it.
        if (i >= m_count - 1) {
            continue;
        }
        // With rows of 60 and top at 150, row 2 covers -30 to 28 and its line falls on 29.
        const int y = (i + 1) * m_rowHeight - 1 - top;
        painter.fillRect(QRect(m_dividerInset, y, viewport()->width() - m_dividerInset, 1), line);
    }
}
