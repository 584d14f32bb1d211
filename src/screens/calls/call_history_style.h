#pragma once

#include <QColor>
#include <QLabel>
#include <QPalette>

namespace CallHistoryStyle {

// A label's text colour whatever its background: inside a list's viewport a label draws with the Text
// role, on a button with ButtonText, elsewhere with WindowText.
inline void setTextColor(QLabel* label, const QColor& color) {
    QPalette palette = label->palette();
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        palette.setColor(role, color);
    }
    label->setPalette(palette);
}

} // namespace CallHistoryStyle
