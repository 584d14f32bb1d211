/*
 * Paints a symbol from a pixmap kept between paints, looking its colour up in the current theme
 * each time.
 */
#include "widgets/themed_icon.h"

#include "theme/app_theme.h"
#include "widgets/svg_icon.h"

#include <QPainter>

ThemedIcon::ThemedIcon(const QString& path, int size, Role role, QWidget* parent)
    : QWidget(parent)
    , m_path(path)
    , m_size(size)
    , m_role(role) {
    setFixedSize(size, size);
}

QColor ThemedIcon::color() const {
    return AppTheme::current().scheme.*m_role;
}

void ThemedIcon::paintEvent(QPaintEvent*) {
    const QColor now = color();
    const qreal ratio = devicePixelRatioF();
    // At size 24 and ratio 1.5 the pixmap has 36 pixels a side but still covers 24 logical ones.
    if (m_pixmap.isNull() || now != m_pixmapColor || m_pixmap.devicePixelRatio() != ratio) {
        m_pixmap = svgIconPixmap(m_path, m_size, now, ratio);
        m_pixmapColor = now;
    }
    QPainter(this).drawPixmap(0, 0, m_pixmap);
}
