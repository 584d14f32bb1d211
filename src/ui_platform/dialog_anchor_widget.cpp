/*
 * Casts the anchor's object to a widget, or gives null.
 */
#include "ui_platform/dialog_anchor_widget.h"

#include <QWidget>

QWidget* DialogAnchorWidget::widgetOf(const DialogAnchor& anchor) {
    return qobject_cast<QWidget*>(anchor.object());
}
