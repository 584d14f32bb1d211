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
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(image.rect(), color);
    painter.end();
    QPixmap pixmap = QPixmap::fromImage(image);
    pixmap.setDevicePixelRatio(devicePixelRatio);
    return pixmap;
}

const QPixmap& cachedSvgIconPixmap(const QString& path, int size, const QColor& color, qreal devicePixelRatio) {
    static QHash<QString, QPixmap> icons;
    const QString key = QStringLiteral("%1|%2|%3|%4").arg(path).arg(size).arg(color.rgba(), 0, 16).arg(devicePixelRatio);
    auto it = icons.find(key);
    if (it == icons.end()) {
        it = icons.insert(key, svgIconPixmap(path, size, color, devicePixelRatio));
    }
    return *it;
}
