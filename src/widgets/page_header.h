#pragma once

#include <QString>

class QHBoxLayout;
class QLabel;
class QToolButton;
class QWidget;

// The header parts of a page shown over the window.
namespace PageHeader {

// The back arrow ("pageBack"); whoever shows the page wires it, as Escape.
QToolButton* backButton(QWidget* parent);
// The header's row with the pages' margins; the page adds the arrow, the title and its actions.
QHBoxLayout* row();
// The title: 18 px, semi-bold, plain text.
QLabel* title(const QString& text, QWidget* parent);

} // namespace PageHeader
