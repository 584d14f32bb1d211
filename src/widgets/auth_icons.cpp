/*
 * Draws an icon by wrapping one of the inline shapes in an SVG document whose root element carries
 * the stroke style and colour, then rendering it at single and double resolution. The shapes set
 * no colour of their own, so they inherit the one given by the caller.
 */
#include "widgets/auth_icons.h"

#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>

namespace {

// 24 x 24 shapes stroked with "C".
const char* shapeOf(AuthIcon icon) {
    switch (icon) {
    case AuthIcon::person:
        return R"(<circle cx="12" cy="8" r="4"/><path d="M4 21c0-4.4 3.6-7 8-7s8 2.6 8 7"/>)";
    case AuthIcon::lock:
        return R"(<rect x="5" y="10" width="14" height="11" rx="2"/><path d="M8 10V7a4 4 0 0 1 8 0v3"/>)"
               R"(<circle cx="12" cy="15.5" r="1.2"/>)";
    case AuthIcon::eye:
        return R"(<path d="M2 12c2.6-4.7 6-7 10-7s7.4 2.3 10 7c-2.6 4.7-6 7-10 7s-7.4-2.3-10-7z"/>)"
               R"(<circle cx="12" cy="12" r="3"/>)";
    case AuthIcon::eyeOff:
        return R"(<path d="M2 12c2.6-4.7 6-7 10-7s7.4 2.3 10 7c-2.6 4.7-6 7-10 7s-7.4-2.3-10-7z"/>)"
               R"(<circle cx="12" cy="12" r="3"/><path d="M4 4l16 16"/>)";
    case AuthIcon::settings:
        // The two literals join inside one path attribute: the second starts with "M", which
        // begins a new spoke right after "2.1".
        return R"(<circle cx="12" cy="12" r="3.2"/><path d="M12 2v3M12 19v3M2 12h3M19 12h3M4.9 4.9l2.1 2.1)"
               R"(M17 17l2.1 2.1M4.9 19.1L7 17M17 7l2.1-2.1"/><circle cx="12" cy="12" r="7"/>)";
    case AuthIcon::badge:
        return R"(<rect x="3" y="6" width="18" height="13" rx="2"/><circle cx="9" cy="12" r="2.2"/>)"
               R"(<path d="M14 11h4M14 14h3M9 3v3M15 3v3"/>)";
    case AuthIcon::verified:
        return R"(<path d="M12 2l7 3v6c0 4.6-3 8.6-7 10-4-1.4-7-5.4-7-10V5z"/><path d="M8.5 12l2.5 2.5 4.5-5"/>)";
    case AuthIcon::personCheck:
        return R"(<circle cx="10" cy="8" r="4"/><path d="M2 21c0-4.4 3.6-7 8-7 1.5 0 2.9.3 4 .9"/>)"
               R"(<path d="M15 18l2 2 4-4.5"/>)";
    case AuthIcon::back:
        return R"(<path d="M20 12H5M11 5l-7 7 7 7"/>)";
    }
    // Reached for a value outside the enum; the icon is then transparent.
    return "";
}

} // namespace

QIcon authIcon(AuthIcon icon, const QColor& color, int size) {
    // QColor::name() gives "#rrggbb", so the colour's alpha is dropped.
    const QByteArray svg =
        QByteArrayLiteral(R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" )"
                          R"(stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round" stroke=")") +
        color.name().toLatin1() + QByteArrayLiteral(R"(">)") + QByteArray(shapeOf(icon)) +
        QByteArrayLiteral("</svg>");
    QSvgRenderer renderer(svg);
    QIcon result;
    // For size 20 this makes pixmaps of 20 x 20 and 40 x 40 pixels, so the icon stays sharp on
    // high-density screens.
    for (const int scale : {1, 2}) {
        QPixmap pixmap(size * scale, size * scale);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        renderer.render(&painter);
        painter.end();
        // Set after painting, so the shape is drawn in raw pixels; 40 pixels at ratio 2 then count
        // as 20.
        pixmap.setDevicePixelRatio(scale);
        result.addPixmap(pixmap);
    }
    return result;
}
