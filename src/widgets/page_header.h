#pragma once

#include <QString>

#include <functional>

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
// The usual header of a stacked page: the back arrow running `back`, then the title taking the free width;
// the page adds its actions after it.
QHBoxLayout* rowWithBack(QWidget* page, const QString& text, std::function<void()> back);

} // namespace PageHeader
