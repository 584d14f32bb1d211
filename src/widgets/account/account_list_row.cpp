/*
 * Paints a whole button row by hand instead of composing child widgets. The setters store a value
 * and schedule a repaint; paintEvent then reads everything afresh, including the theme, so no
 * colours are cached. It works from the outside in: background, icon at the left, chevron at the
 * right, and the text elided into what remains between them. The title lives in QAbstractButton's
 * own text, the other parts in members.
 */
#include "widgets/account/account_list_row.h"

#include "theme/app_theme.h"
#include "widgets/svg_icon.h"

#include <QPainter>
#include <QPainterPath>

namespace {
constexpr int kIcon = 22;
constexpr int kChevron = 18;
} // namespace

AccountListRow::AccountListRow(const QString& iconPath, const QString& title, const QString& subtitle,
                               QWidget* parent)
    : QAbstractButton(parent)
    , m_icon(iconPath)
    , m_subtitle(subtitle) {
    setText(title);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void AccountListRow::setSubtitle(const QString& subtitle) {
    m_subtitle = subtitle;
    // The height hint depends on whether there is a subtitle, so the layout has to ask for it
    // again; the other setters leave the hint alone and only repaint.
    updateGeometry();
    update();
}

void AccountListRow::setChevronVisible(bool visible) {
    m_chevron = visible;
    update();
}

void AccountListRow::setAccentColor(const QColor& color) {
    m_accent = color;
    update();
}

void AccountListRow::setHorizontalPadding(int padding) {
    m_padding = padding;
    update();
}

QSize AccountListRow::sizeHint() const {
    return {240, m_subtitle.isEmpty() ? 44 : 60};
}

void AccountListRow::paintEvent(QPaintEvent*) {
    const ColorScheme& c = AppTheme::current().scheme;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The checked fill wins over the pressed and hover tints, so a checked row looks the same
    // under the mouse.
    if (isChecked()) {
        QPainterPath path;
        path.addRoundedRect(rect(), 8, 8);
        p.fillPath(path, c.primaryContainer);
    } else if (isDown() || underMouse()) {
        QColor hover = c.onSurface;
        hover.setAlpha(isDown() ? 30 : 14);
        QPainterPath path;
        path.addRoundedRect(rect(), 8, 8);
        p.fillPath(path, hover);
    }
    // An accent that was never set is an invalid QColor and falls back to the theme colour.
    QColor fg = m_accent.isValid() ? m_accent : c.onSurface;
    QColor sub = c.onSurfaceVariant;
    if (!isEnabled()) {
        fg.setAlphaF(0.38);
        sub.setAlphaF(0.38);
    }
    const qreal dpr = devicePixelRatioF();
    int x = m_padding;
    if (!m_icon.isEmpty()) {
        p.drawPixmap(x, (height() - kIcon) / 2, svgIconPixmap(m_icon, kIcon, fg, dpr));
        x += kIcon + 16;
    }
    // With padding 16 and width 240, the text starts at 16 + 22 + 16 = 54 and ends at 240 - 16 -
    // 26 = 198, or at 224 without the chevron.
    const int right = width() - m_padding - (m_chevron ? kChevron + 8 : 0);
    if (m_chevron) {
        const bool rtl = layoutDirection() == Qt::RightToLeft;
        QPixmap chevron = svgIconPixmap(QStringLiteral(":/icons/chevron_right.svg"), kChevron, sub, dpr);
        if (rtl) {
            chevron = chevron.transformed(QTransform().scale(-1, 1));
        }
        p.drawPixmap(width() - m_padding - kChevron, (height() - kChevron) / 2, chevron);
    }
    QFont titleFont = font();
    p.setFont(titleFont);
    p.setPen(fg);
    const QFontMetrics tm(titleFont);
    if (m_subtitle.isEmpty()) {
        p.drawText(QRect(x, 0, right - x, height()), Qt::AlignVCenter | Qt::AlignLeft,
                   tm.elidedText(text(), Qt::ElideRight, right - x));
        return;
    }
    QFont subFont = font();
    subFont.setPointSizeF(font().pointSizeF() * 0.85);
    const QFontMetrics sm(subFont);
    // Centres both lines and their 2 px gap as one block: in a height of 60 with lines of 20 and
    // 16, top is 11 and the subtitle starts at 33.
    const int top = (height() - tm.height() - sm.height() - 2) / 2;
    p.drawText(QRect(x, top, right - x, tm.height()), Qt::AlignLeft,
               tm.elidedText(text(), Qt::ElideRight, right - x));
    p.setFont(subFont);
    p.setPen(sub);
    p.drawText(QRect(x, top + tm.height() + 2, right - x, sm.height() + 4), Qt::AlignLeft | Qt::TextDontClip,
               sm.elidedText(m_subtitle, Qt::ElideRight, right - x));
}
