#pragma once

#include <QProxyStyle>

// The application's widget style: the toolkit's Fusion look, except that the frames of check boxes, radio
// buttons and slider handles follow the theme. Fusion draws those frames in a darker shade of the window
// colour, which is see-through over a background picture and black on a dark theme.
class AppStyle : public QProxyStyle {
    Q_OBJECT
public:
    AppStyle();

    // Makes it the application's style, once per process.
    static void install();

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget = nullptr) const override;
    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                            const QWidget* widget = nullptr) const override;
};
