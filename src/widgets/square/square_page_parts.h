#pragma once

#include <QColor>
#include <QString>

class QLabel;
class QPixmap;
class QToolButton;
class QWidget;
struct ThemeTokens;

// Small pieces the square's pages share.
namespace SquarePageParts {
// A label of plain text at a pixel size, in `color` when one is given.
QLabel* plainLabel(const QString& text, int pixelSize, const QColor& color = {});
// The theme's colour for secondary text.
QColor mutedColor(const ThemeTokens& tokens);
// An icon button of an app bar, without focus.
QToolButton* barButton(const QPixmap& icon, const QString& tip, const QString& objectName);
// A page with `child` centred across and a little above the middle.
QWidget* centredPage(QWidget* child);
} // namespace SquarePageParts
