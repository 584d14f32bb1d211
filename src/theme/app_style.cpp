/*
 * Draws through Fusion, but hands it a changed palette for the frames of check boxes, radio
 * buttons and sliders. Both draw overrides copy the incoming option, swap the copy's window colour
 * and pass the copy to the base style; everything else goes through untouched.
 */
#include "theme/app_style.h"

#include "theme/app_theme.h"

#include <QApplication>
#include <QPointer>
#include <QStyleOption>

namespace {

// A window colour whose shade Fusion takes for frames (140% darker) comes out as the theme's quiet text
// colour, which stands out on the page and on cards in every preset.
QPalette framed(QPalette palette) {
    // For example, a grey of 0x4A (74) is raised to about 104, and dividing by 1.4 brings back 74.
    palette.setColor(QPalette::Window, AppTheme::current().scheme.onSurfaceVariant.lighter(140));
    return palette;
}

} // namespace

AppStyle::AppStyle()
    : QProxyStyle(QStringLiteral("Fusion")) {}

void AppStyle::install() {
    // The application owns the style and may delete it; the guarded pointer then turns null
    // instead of dangling.
    static QPointer<AppStyle> installed;
    if (!installed) {
        installed = new AppStyle;
        QApplication::setStyle(installed);
    }
}

void AppStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                             const QWidget* widget) const {
    if (option && (element == PE_IndicatorCheckBox || element == PE_IndicatorRadioButton)) {
        if (const auto* button = qstyleoption_cast<const QStyleOptionButton*>(option)) {
            // Copied as the button type, since a base-class copy would lose the button's own
            // fields.
            QStyleOptionButton copy(*button);
            copy.palette = framed(copy.palette);
            QProxyStyle::drawPrimitive(element, &copy, painter, widget);
        } else {
            QStyleOption copy(*option);
            copy.palette = framed(copy.palette);
            QProxyStyle::drawPrimitive(element, &copy, painter, widget);
        }
        return;
    }
    QProxyStyle::drawPrimitive(element, option, painter, widget);
}

void AppStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                                  QPainter* painter, const QWidget* widget) const {
    // A null option fails the cast below and falls through to the plain call.
    if (control == CC_Slider) {
        if (const auto* slider = qstyleoption_cast<const QStyleOptionSlider*>(option)) {
            QStyleOptionSlider copy(*slider);
            copy.palette = framed(copy.palette);
            QProxyStyle::drawComplexControl(control, &copy, painter, widget);
            return;
        }
    }
    QProxyStyle::drawComplexControl(control, option, painter, widget);
}
