/*
 * Moves keyboard focus into an overlay and back out when it is destroyed, and works out the area
 * an overlay page may fill.
 */
#include "widgets/overlay_focus.h"

#include "widgets/custom_title_bar.h"

#include <QPointer>
#include <QWidget>

void takeOverlayFocus(QWidget* overlay) {
    // The window's focus widget, not the application's: the window need not be active yet.
    takeOverlayFocus(overlay, overlay && overlay->window() ? overlay->window()->focusWidget() : nullptr);
}

void takeOverlayFocus(QWidget* overlay, QWidget* focusBefore) {
    if (!overlay) {
        return;
    }
    const auto inside = [overlay](const QWidget* widget) {
        return widget && (widget == overlay || overlay->isAncestorOf(widget));
    };
    // A widget inside the overlay is no use to return to, as it goes away with it.
    QPointer<QWidget> before = inside(focusBefore) ? nullptr : focusBefore;
    if (overlay->focusPolicy() == Qt::NoFocus) {
        overlay->setFocusPolicy(Qt::StrongFocus);
    }
    if (!inside(overlay->window() ? overlay->window()->focusWidget() : nullptr)) {
        overlay->setFocus(Qt::OtherFocusReason);
    }
    if (before) {
        // With `before` as the context, the connection ends if that widget is destroyed first. A
        // hidden one gets no focus back.
        QObject::connect(overlay, &QObject::destroyed, before, [before] {
            if (before && before->isVisible()) {
                before->setFocus(Qt::OtherFocusReason);
            }
        });
    }
}

QRect pageAreaBelowTitleBar(const QWidget* window) {
    if (!window) {
        return {};
    }
    int top = 0;
    for (const CustomTitleBar* bar : window->findChildren<CustomTitleBar*>()) {
        if (!bar->isVisible()) {
            continue;
        }
        const QRect area(bar->mapTo(window, QPoint(0, 0)), bar->size());
        if (area.top() <= top) {
            // A visible bar covering y 0 to 31 puts the page's top at 32.
            top = qMax(top, area.bottom() + 1);
        }
    }
    QRect rect = window->rect();
    // In a window shorter than its bar this gives an empty rectangle, not a negative height.
    rect.setTop(qMin(top, rect.bottom() + 1));
    return rect;
}
