#pragma once

#include <QColor>
#include <QPixmap>
#include <QString>

// Renders one of our outlined SVG symbols (":/icons/...") at `size` logical pixels in `color`.
// The files are drawn in black; the colour replaces it so icons follow the palette.
QPixmap svgIconPixmap(const QString& path, int size, const QColor& color, qreal devicePixelRatio);

// The same, drawn once per (path, size, colour, ratio) and kept for the process: for painted lists that draw
// the same few icons on every frame. UI thread only.
const QPixmap& cachedSvgIconPixmap(const QString& path, int size, const QColor& color, qreal devicePixelRatio);
