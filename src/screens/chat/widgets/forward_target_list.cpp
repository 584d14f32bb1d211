/*
 * Paints each target as a rounded box with avatar, title and choice mark, using no child widgets.
 * setRows stores the rows and gives the base class their count; paintRow finds its row again by
 * index, so rows and count must change together. Avatars come from m_avatars, whose callback
 * repaints the viewport.
 */
#include "screens/chat/widgets/forward_target_list.h"

#include "theme/app_theme.h"
#include "utils/shown_text.h"
#include "widgets/account/profile_picture.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>

ForwardTargetList::ForwardTargetList(QWidget* parent)
    : PaintedRowList({rowHeight, rowGap, sideMargin, topMargin, bottomMargin, footerHeight}, parent) {}

void ForwardTargetList::setRows(std::vector<Row> rows, Footer footer) {
    // Stored before the count is passed on, so a paint or layout that setRowCount causes already
    // finds the new rows.
    m_rows = std::move(rows);
    setRowCount(int(m_rows.size()), footer);
}

void ForwardTargetList::paintRow(QPainter& painter, int index, const QRect& rect) {
    const Row& row = m_rows[std::size_t(index)];
    const ColorScheme& colors = AppTheme::current().scheme;
    QColor fill = row.chosen ? colors.primaryContainer : colors.surfaceContainerLow;
    if (row.chosen) {
        fill.setAlphaF(0.35f);
    }
    QPainterPath box;
    box.addRoundedRect(QRectF(rect), 12, 12);
    painter.fillPath(box, fill);

    // The added 1 makes up for integer centring: in a 60 px row starting at 0, center().y() is 29,
    // so the 44 px avatar runs from 8 to 52 with 8 px on either side.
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
    // The title gets what lies between avatar and mark. In a 400 px box starting at 0 it begins at
    // 68 and the mark at 363, which leaves 285 px after the 10 px gap.
    const QRect titleRect(left, rect.top(), int(markBox.left()) - 10 - left, rect.height());
    QFont titleFont = font();
    titleFont.setPointSizeF(15.5 * 72 / 96); // 15.5 px at the reference density
    titleFont.setWeight(row.chosen ? QFont::DemiBold : QFont::Normal);
    painter.setFont(titleFont);
    painter.setPen(row.chosen ? colors.primary : colors.onSurface);
    // Cut to a character limit first, so that eliding does not have to measure a title of
    // unlimited length.
    const QString shown = QFontMetrics(titleFont).elidedText(ShownText::cut(row.title, ShownText::nameChars),
                                                             Qt::ElideRight, titleRect.width());
    painter.drawText(titleRect, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, shown);
}
