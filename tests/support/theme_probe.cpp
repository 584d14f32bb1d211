/*
 * Reads a symbol's colour back from rendered pixels and switches the look of the whole
 * application. A look has three parts that are set together here: the theme's tokens, the
 * application palette and the application style sheet. Setting one without the others would leave
 * widgets in mixed themes.
 */
#include "support/theme_probe.h"

#include "theme/app_theme.h"

#include <QApplication>
#include <QColor>
#include <QIcon>
#include <QImage>
#include <QPalette>

QColor mostOpaquePixel(const QImage& picture) {
    const QImage image = picture.convertToFormat(QImage::Format_ARGB32);
    QColor best(Qt::transparent);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            // The strict comparison keeps the first of equally opaque pixels; a wholly transparent
            // picture gives back transparent.
            if (pixel.alpha() > best.alpha()) {
                best = pixel;
            }
        }
    }
    return best;
}

QColor iconInk(const QIcon& icon, QSize size) {
    return mostOpaquePixel(icon.pixmap(size, 2.0).toImage());
}

void applyPlainTheme(bool dark) {
    const AppThemeData theme =
        AppTheme::build(dark ? ThemeBrightness::dark : ThemeBrightness::light, std::nullopt,
                        dark ? QStringLiteral("rich_black") : QStringLiteral("white"), 1.0);
    AppTheme::setCurrent(theme.tokens);
    QApplication::setPalette(theme.palette);
    qApp->setStyleSheet(theme.styleSheet);
}

void resetApplicationTheme() {
    qApp->setStyleSheet(QString());
    QApplication::setPalette(QPalette());
    AppTheme::setCurrent(
        AppTheme::build(ThemeBrightness::light, std::nullopt, ThemePreset::white, 1.0).tokens);
}
