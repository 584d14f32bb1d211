#include "widgets/svg_icon.h"

#include "utils/app_resources.h"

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
