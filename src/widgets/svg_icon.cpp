#include "widgets/svg_icon.h"

#include "utils/app_resources.h"

#include <QHash>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

QPixmap svgIconPixmap(const QString& path, int size, const QColor& color, qreal devicePixelRatio) {
    initAppResources();
    const int pixels = qRound(size * devicePixelRatio);
    QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QSvgRenderer renderer(path);
    QPainter painter(&image);
    renderer.render(&painter);
    painter.end();
    // Black ink takes the colour and white parts are holes (a filled symbol cuts its details out in
    // white), so a filled icon keeps its inner shapes instead of becoming one solid disc.
    const QRgb ink = color.rgba();
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const QRgb drawn = qUnpremultiply(line[x]);
            const int coverage = qAlpha(drawn) * (255 - qGray(drawn)) / 255;
            const int alpha = qAlpha(ink) * coverage / 255;
            line[x] = qPremultiply(qRgba(qRed(ink), qGreen(ink), qBlue(ink), alpha));
        }
    }
    QPixmap pixmap = QPixmap::fromImage(image);
    pixmap.setDevicePixelRatio(devicePixelRatio);
    return pixmap;
}

const QPixmap& cachedSvgIconPixmap(const QString& path, int size, const QColor& color,
                                   qreal devicePixelRatio) {
    static QHash<QString, QPixmap> icons;
    const QString key =
        QStringLiteral("%1|%2|%3|%4").arg(path).arg(size).arg(color.rgba(), 0, 16).arg(devicePixelRatio);
    auto it = icons.find(key);
    if (it == icons.end()) {
        it = icons.insert(key, svgIconPixmap(path, size, color, devicePixelRatio));
    }
    return *it;
}
