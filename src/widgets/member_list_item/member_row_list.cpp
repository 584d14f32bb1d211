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
    for (QWidget* row : std::as_const(m_rows)) {
        row->hide();
        row->deleteLater();
    }
    m_rows.clear();
    m_count = qMax(0, count);
    m_builder = std::move(builder);
    updateRange();
    layoutRows();
    Q_EMIT contentHeightChanged();
}

void MemberRowList::setFooter(QWidget* footer) {
    if (m_footer == footer) {
        return;
    }
    if (m_footer) {
        m_footer->hide();
        m_footer->deleteLater();
    }
    m_footer = footer;
    if (m_footer) {
        m_footer->setParent(viewport());
        m_footer->show();
    }
    updateRange();
    layoutRows();
    Q_EMIT contentHeightChanged();
}

int MemberRowList::footerHeight() const {
    if (!m_footer) {
        return 0;
    }
    // A fixed height wins over what the footer's layout would like.
    return qBound(m_footer->minimumHeight(), m_footer->sizeHint().height(), m_footer->maximumHeight());
}

int MemberRowList::contentHeight() const {
    return m_count * m_rowHeight + footerHeight();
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
    bar->setRange(0, qMax(0, contentHeight() - viewport()->height()));
}

void MemberRowList::layoutRows() {
    const int top = offset();
    const int width = viewport()->width();
    const int height = viewport()->height();
    const int first = m_rowHeight > 0 ? qMax(0, top / m_rowHeight) : 0;
    const int last = m_rowHeight > 0 ? qMin(m_count - 1, (top + height) / m_rowHeight) : -1;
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
                continue;
            }
            m_rows.insert(i, row);
            row->show();
        }
        row->setGeometry(0, i * m_rowHeight - top, width, m_rowHeight - 1);
    }
    if (m_footer) {
        m_footer->setGeometry(0, m_count * m_rowHeight - top, width, footerHeight());
    }
    viewport()->update();
}

void MemberRowList::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    updateRange();
    layoutRows();
}

void MemberRowList::scrollContentsBy(int, int) {
    layoutRows();
    if (onScrolled) {
        onScrolled();
    }
}

void MemberRowList::wheelEvent(QWheelEvent* event) {
    const int dy = event->angleDelta().y();
    if (dy > 0 && offset() == 0) {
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
    m_pull = 0;
    QAbstractScrollArea::wheelEvent(event);
}

bool MemberRowList::viewportEvent(QEvent* event) {
    if (event->type() == QEvent::LayoutRequest && m_footer) {
        // The footer's content changed size.
        updateRange();
        layoutRows();
        Q_EMIT contentHeightChanged();
    }
    return QAbstractScrollArea::viewportEvent(event);
}

void MemberRowList::paintEvent(QPaintEvent*) {
    QPainter painter(viewport());
    QColor line = AppTheme::current().scheme.outlineVariant;
    const int top = offset();
    for (int i : m_rows.keys()) {
        if (i >= m_count - 1) {
            continue;
        }
        const int y = (i + 1) * m_rowHeight - 1 - top;
        painter.fillRect(QRect(m_dividerInset, y, viewport()->width() - m_dividerInset, 1), line);
    }
}
