#pragma once

#include <QString>

class QLabel;
class QToolButton;
class QWidget;

// The header parts of a page shown over the window.
namespace PageHeader {

// The back arrow ("pageBack"); whoever shows the page wires it, as Escape.
QToolButton* backButton(QWidget* parent);
// The title: 18 px, semi-bold, plain text.
QLabel* title(const QString& text, QWidget* parent);

} // namespace PageHeader
