/*
 * Keeps a process-wide list of marked strips and measures how far they reach into an area from
 * below.
 */
#include "widgets/window_foot.h"

#include <QList>
#include <QPointer>
#include <QWidget>

#include <algorithm>

namespace {

QList<QPointer<QWidget>>& strips() {
    static QList<QPointer<QWidget>> marked;
    return marked;
}

} // namespace

void markWindowFoot(QWidget* strip) {
    if (strip && !strips().contains(strip)) {
        strips().append(strip);
    }
}

int windowFootInset(const QWidget* area) {
    if (!area) {
        return 0;
    }
    const QWidget* window = area->window();
    const int areaTop = area->mapTo(window, QPoint(0, 0)).y();
    int inset = 0;
    // Destroyed strips have turned into null pointers, which the loop would otherwise dereference.
    strips().removeAll(nullptr);
    for (const QPointer<QWidget>& strip : std::as_const(strips())) {
        if (strip->window() != window || !strip->isVisible() || strip == area) {
            continue;
        }
        const int top = strip->mapTo(window, QPoint(0, 0)).y() - areaTop;
        if (top < area->height()) {
            // In an area 600 high, strips starting at 560 and 570 give 40. One starting above the
            // area counts from 0.
            inset = std::max(inset, area->height() - std::max(top, 0));
        }
    }
    return inset;
}
