#include "screens/chat/widgets/forward_target_list.h"

#include "theme/app_theme.h"
#include "utils/shown_text.h"
#include "widgets/account/profile_picture.h"
#include "widgets/progress_ring.h"

#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScrollBar>

ForwardTargetList::ForwardTargetList(QWidget* parent)
    : QAbstractScrollArea(parent)
    , m_spinner(new ProgressRing(24, 2, viewport())) {
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    verticalScrollBar()->setSingleStep(24);
    m_spinner->hide();
}

void ForwardTargetList::setRows(std::vector<Row> rows, Footer footer) {
    m_rows = std::move(rows);
    m_footer = footer;
    updateScrollRange();
    placeSpinner();
    viewport()->update();
}

int ForwardTargetList::contentHeight() const {
    const int n = int(m_rows.size());
    int height = topMargin + bottomMargin + n * rowHeight + std::max(0, n - 1) * rowGap;
    if (m_footer != Footer::none) {
        height += footerHeight;
    }
    return height;
}

void ForwardTargetList::updateScrollRange() {
    verticalScrollBar()->setPageStep(viewport()->height());
    verticalScrollBar()->setRange(0, std::max(0, contentHeight() - viewport()->height()));
}

QRect ForwardTargetList::rowRect(int index) const {
    const int top = topMargin + index * (rowHeight + rowGap) - verticalScrollBar()->value();
    return QRect(sideMargin, top, viewport()->width() - 2 * sideMargin, rowHeight);
}

void ForwardTargetList::placeSpinner() {
    if (m_footer != Footer::spinner || m_rows.empty()) {
        m_spinner->hide();
        return;
    }
    m_spinner->setColor(AppTheme::current().scheme.primary);
    const QRect last = rowRect(int(m_rows.size()) - 1);
    const int top = last.bottom() + 1 + (footerHeight - m_spinner->height()) / 2;
    m_spinner->move((viewport()->width() - m_spinner->width()) / 2, top);
    m_spinner->show();
}

void ForwardTargetList::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    updateScrollRange();
    placeSpinner();
}

void ForwardTargetList::scrollContentsBy(int, int) {
    placeSpinner();
    viewport()->update();
}

void ForwardTargetList::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QAbstractScrollArea::mouseReleaseEvent(event);
        return;
    }
    const QPoint at = event->position().toPoint();
    for (int i = 0; i < int(m_rows.size()); ++i) {
        if (rowRect(i).contains(at)) {
            Q_EMIT rowClicked(i);
            return;
        }
    }
}

void ForwardTargetList::paintEvent(QPaintEvent*) {
    QPainter painter(viewport());
    painter.setRenderHint(QPainter::Antialiasing);
    const int height = viewport()->height();
    for (int i = 0; i < int(m_rows.size()); ++i) {
        const QRect rect = rowRect(i);
        if (rect.bottom() < 0) {
            continue;
        }
        if (rect.top() > height) {
            break;
        }
        paintRow(painter, m_rows[std::size_t(i)], rect);
    }
}

void ForwardTargetList::paintRow(QPainter& painter, const Row& row, const QRect& rect) {
    const ColorScheme& colors = AppTheme::current().scheme;
    QColor fill = row.chosen ? colors.primaryContainer : colors.surfaceContainerLow;
    if (row.chosen) {
        fill.setAlphaF(0.35f);
    }
    QPainterPath box;
    box.addRoundedRect(QRectF(rect), 12, 12);
    painter.fillPath(box, fill);

    const QRectF avatar(rect.left() + 12, rect.center().y() - avatarRadius + 1, 2 * avatarRadius,
                        2 * avatarRadius);
    ProfilePictureWidget::paintAvatar(painter, avatar, m_avatars.pictureFor(row.avatarUrl.value_or(QString())), row.title,
                                      row.icon, font(), devicePixelRatioF());

    // The choice mark: a filled check circle, or a hollow circle.
    const int mark = 22;
    const QRectF markBox(rect.right() - 14 - mark, rect.center().y() - mark / 2.0 + 1, mark, mark);
    painter.save();
    if (row.chosen) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(colors.primary);
        painter.drawEllipse(markBox.adjusted(1, 1, -1, -1));
        QPen pen(colors.onPrimary, 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        painter.setPen(pen);
        QPainterPath check;
        check.moveTo(markBox.left() + 6.5, markBox.center().y() + 0.5);
        check.lineTo(markBox.left() + 9.8, markBox.center().y() + 3.8);
        check.lineTo(markBox.right() - 6, markBox.center().y() - 3.5);
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(check);
    } else {
        QColor muted = colors.onSurfaceVariant;
        muted.setAlphaF(0.5f);
        painter.setPen(QPen(muted, 2));
        painter.setBrush(Qt::NoBrush);
        painter.drawEllipse(markBox.adjusted(2, 2, -2, -2));
    }
    painter.restore();

    const int left = int(avatar.right()) + 12;
    const QRect titleRect(left, rect.top(), int(markBox.left()) - 10 - left, rect.height());
    QFont titleFont = font();
    titleFont.setPointSizeF(15.5 * 72 / 96); // 15.5 px at the reference density
    titleFont.setWeight(row.chosen ? QFont::DemiBold : QFont::Normal);
    painter.setFont(titleFont);
    painter.setPen(row.chosen ? colors.primary : colors.onSurface);
    const QString shown = QFontMetrics(titleFont).elidedText(ShownText::cut(row.title, ShownText::nameChars),
                                                             Qt::ElideRight, titleRect.width());
    painter.drawText(titleRect, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, shown);
}
