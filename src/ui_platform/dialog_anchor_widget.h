#pragma once

#include "utils/dialog_anchor.h"

class QWidget;

// The ui side of a dialog anchor.
namespace DialogAnchorWidget {

// The widget the anchor was made from; null for none, or for an object that is no widget.
QWidget* widgetOf(const DialogAnchor& anchor);

} // namespace DialogAnchorWidget
