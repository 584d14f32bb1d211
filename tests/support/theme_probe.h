#pragma once

// Reading colours back from what a widget drew, and putting the application's look back after a test that
// changed it.

#include <QSize>

class QColor;
class QIcon;
class QImage;

// The most opaque pixel of a picture: a symbol's stroke or a text's ink.
QColor mostOpaquePixel(const QImage& picture);
QColor iconInk(const QIcon& icon, QSize size = QSize(20, 20));

// The "white" (light) or "rich_black" (dark) preset on the whole application: painters, palette, style sheet.
void applyPlainTheme(bool dark);

// No style sheet, the default palette and the light "white" theme for painters.
void resetApplicationTheme();

struct ScopedPlainTheme {
    ScopedPlainTheme() = default;
    ScopedPlainTheme(const ScopedPlainTheme&) = delete;
    ScopedPlainTheme& operator=(const ScopedPlainTheme&) = delete;
    ~ScopedPlainTheme() { resetApplicationTheme(); }
};
