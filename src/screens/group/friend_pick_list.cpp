/*
 * Draws a picker's rows with a painter instead of building a widget for each. setRows replaces the
 * whole set and tells the base class the row count; paintRow then looks a row up by index.
 * Pictures come from m_avatars, whose callback repaints the viewport.
 */
#include "screens/group/friend_pick_list.h"

#include "theme/app_theme.h"
#include "utils/shown_text.h"
#include "widgets/account/profile_picture.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>

FriendPickList::FriendPickList(QWidget* parent)
    : PaintedRowList({.rowHeight = rowHeight}, parent) {}

void FriendPickList::setRows(std::vector<Row> rows, bool moreToCome) {
    m_rows = std::move(rows);
    // The rows are stored before the count is announced, because paintRow indexes m_rows without a
    // bounds check.
    setRowCount(int(m_rows.size()), moreToCome ? Footer::spinner : Footer::none);
}

void FriendPickList::paintRow(QPainter& painter, int index, const QRect& rect) {
    const Row& row = m_rows[std::size_t(index)];
    const ColorScheme& colors = AppTheme::current().scheme;
    // The selection mark: a filled circle with a white check, or an outlined ring.
    const QRectF mark(rect.left() + sideMargin, rect.center().y() - markSize / 2.0 + 1, markSize, markSize);
    painter.save();
    if (row.selected) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(colors.primary);
        painter.drawEllipse(mark);
        painter.setPen(QPen(Qt::white, 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.setBrush(Qt::NoBrush);
        QPainterPath check;
        check.moveTo(mark.left() + 6.5, mark.center().y() + 0.5);
        check.lineTo(mark.left() + 10, mark.center().y() + 4);
        check.lineTo(mark.right() - 6, mark.center().y() - 4);
        painter.drawPath(check);
    } else {
        painter.setPen(QPen(colors.outline, 2));
        painter.setBrush(Qt::NoBrush);
        // The 2 px pen straddles its path, so the 1 px inset keeps the ring inside the mark.
        painter.drawEllipse(mark.adjusted(1, 1, -1, -1));
    }
    painter.restore();

    // QRect::center() rounds down: a 56 px row from y 0 gives 27, and the extra 1 centres the
    // avatar on 28. With the row at x 0, the mark ends at 40, the avatar covers 52 to 92 and the
    // name starts at 100.
    const QRectF avatar(mark.right() + markGap, rect.center().y() - avatarRadius + 1, 2 * avatarRadius,
                        2 * avatarRadius);
    ProfilePictureWidget::paintAvatar(painter, avatar, m_avatars.pictureFor(row.avatarUrl), std::nullopt,
                                      ProfilePictureWidget::personIcon.toString(), font(),
                                      devicePixelRatioF());

    const int left = int(avatar.right()) + nameGap;
    const QRect nameRect(left, rect.top(), rect.right() - sideMargin - left, rect.height());
    QFont nameFont = font();
    nameFont.setPixelSize(15);
    painter.setFont(nameFont);
    painter.setPen(colors.onSurface);
    // Measured with the same font the painter uses, so the elided text fits nameRect.
    const QString shown = QFontMetrics(nameFont).elidedText(ShownText::cut(row.name, ShownText::nameChars),
                                                            Qt::ElideRight, nameRect.width());
    painter.drawText(nameRect, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, shown);
}
