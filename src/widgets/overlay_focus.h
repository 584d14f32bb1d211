#pragma once

#include <QRect>

class QWidget;

// Gives `overlay` the keyboard focus, so that Escape reaches the innermost layer before any page beneath it,
// and hands the focus back to the widget that had it once the overlay is gone.
void takeOverlayFocus(QWidget* overlay);
// The same, for an overlay already shown: `focusBefore` is the widget that had the focus before it showed.
// A widget of the overlay that took the focus as it showed (a search field, say) keeps it.
void takeOverlayFocus(QWidget* overlay, QWidget* focusBefore);

// The part of `window` a full-window page may cover: all of it but the visible title bar at its top, so
// that the window can still be moved, minimised and closed while the page is open.
QRect pageAreaBelowTitleBar(const QWidget* window);
