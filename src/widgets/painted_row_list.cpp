/*
 * Lays out equal-height rows by arithmetic and paints those in view, with no widget per row. A
 * subclass calls setRowCount() when its rows change; that resets the scroll range, places the
 * spinner and repaints. Painting, clicks and the spinner all subtract the scroll bar's value from
 * content coordinates, so they stay aligned.
 */
#include "widgets/painted_row_list.h"

#include "theme/app_theme.h"
#include "widgets/progress_ring.h"

#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>

PaintedRowList::PaintedRowList(Geometry geometry, QWidget* parent)
    : QAbstractScrollArea(parent)
    , m_geometry(geometry)
    , m_spinner(new ProgressRing(24, 2, viewport())) {
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    verticalScrollBar()->setSingleStep(24);
    m_spinner->hide();
}

void PaintedRowList::setRowCount(int count, Footer footer) {
    // Both fields are set first, because the scroll range and the spinner's place are computed
    // from them.
    m_count = count;
    m_footer = footer;
    updateScrollRange();
    placeSpinner();
    viewport()->update();
}

// Gaps lie only between rows: three 56 px rows with 8 px gaps and a 4 px top margin end at 4 + 168
// + 16 = 188.
int PaintedRowList::rowsBottom() const {
    return m_geometry.topMargin + m_count * m_geometry.rowHeight +
           std::max(0, m_count - 1) * m_geometry.rowGap;
}

int PaintedRowList::contentHeight() const {
    return rowsBottom() + (m_footer != Footer::none ? m_geometry.footerHeight : 0) + m_geometry.bottomMargin;
}

void PaintedRowList::updateScrollRange() {
    verticalScrollBar()->setPageStep(viewport()->height());
    // Content shorter than the viewport gives the range 0 to 0, so nothing scrolls.
    verticalScrollBar()->setRange(0, std::max(0, contentHeight() - viewport()->height()));
}

QRect PaintedRowList::rowRect(int index) const {
    const int top = m_geometry.topMargin + index * (m_geometry.rowHeight + m_geometry.rowGap) -
                    verticalScrollBar()->value();
    return QRect(m_geometry.sideMargin, top, viewport()->width() - 2 * m_geometry.sideMargin,
                 m_geometry.rowHeight);
}

void PaintedRowList::placeSpinner() {
    if (m_footer != Footer::spinner) {
        m_spinner->hide();
        return;
    }
    m_spinner->setColor(AppTheme::current().scheme.primary);
    // Centred in the footer's height, then shifted by the scroll offset into viewport coordinates.
    const int top =
        rowsBottom() - verticalScrollBar()->value() + (m_geometry.footerHeight - m_spinner->height()) / 2;
    m_spinner->move((viewport()->width() - m_spinner->width()) / 2, top);
    m_spinner->show();
}

void PaintedRowList::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    // The viewport's height sets the range, and a smaller range can pull the scroll value back, so
    // the spinner is placed afterwards.
    updateScrollRange();
    placeSpinner();
}

void PaintedRowList::scrollContentsBy(int, int) {
    // The spinner is a real child widget, so it has to be moved along with the painted rows.
    placeSpinner();
    viewport()->update();
}

void PaintedRowList::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QAbstractScrollArea::mouseReleaseEvent(event);
        return;
    }
    const QPoint at = event->position().toPoint();
    // A release in a gap, a margin or the footer matches no row and emits nothing.
    for (int i = 0; i < m_count; ++i) {
        if (rowRect(i).contains(at)) {
            Q_EMIT rowClicked(i);
            return;
        }
    }
}

void PaintedRowList::paintEvent(QPaintEvent*) {
    QPainter painter(viewport());
    painter.setRenderHint(QPainter::Antialiasing);
    const int height = viewport()->height();
    for (int i = 0; i < m_count; ++i) {
        const QRect rect = rowRect(i);
        if (rect.bottom() < 0) {
            continue;
        }
        if (rect.top() > height) {
            // Rows run downwards, so once one starts below the viewport the rest do too.
            break;
        }
        paintRow(painter, i, rect);
    }
}
