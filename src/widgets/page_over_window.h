#pragma once

#include <functional>

class QWidget;

// Shows `page`, a child of `window`, over the window below its title bar with the keyboard focus; the page
// keeps to the window's size through its own event filter on the window. `closed` runs when the page is gone.
// Returns what takes the page away.
std::function<void()> showPageOverWindow(QWidget* page, QWidget* window, std::function<void()> closed);
