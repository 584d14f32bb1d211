#pragma once

#include <QString>

#include <functional>

class QFrame;
class QPushButton;
class QWidget;

// Small pieces the profile and account pages share.
namespace ProfileWidgets {

// These follow a theme change.
// A rounded card on the surface colour with `padding` inside; its layout is a QVBoxLayout.
QFrame* card(int padding);
// The main action: filled with the primary colour, rounded; the label padded 16 above and below.
// `moreRules`, when given, adds the caller's rules to the button's style sheet, built again on a theme
// change.
void styleFilled(QPushButton* button, std::function<QString()> moreRules = {});
// The second action: an outline in the primary colour.
void styleOutlined(QPushButton* button);
// A centred progress ring with `text` 12 below it (no text: the ring alone).
QWidget* centredProgress(const QString& text = QString());

} // namespace ProfileWidgets
