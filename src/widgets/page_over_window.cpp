/*
 * Places a page over its window, hands it the focus and returns the closure that removes it.
 */
#include "widgets/page_over_window.h"

#include "widgets/overlay_focus.h"

#include <QWidget>

std::function<void()> showPageOverWindow(QWidget* page, QWidget* window, std::function<void()> closed) {
    page->setGeometry(pageAreaBelowTitleBar(window));
    window->installEventFilter(page);
    QObject::connect(page, &QObject::destroyed, window, [closed = std::move(closed)] {
        if (closed) {
            closed();
        }
    });
    // Read before show(), which may move the focus.
    QWidget* focusBefore = window->focusWidget();
    page->show();
    page->raise();
    takeOverlayFocus(page, focusBefore);
    return [page] {
        // Hidden at once but deleted later, so a button on the page can run this from its own
        // click.
        page->hide();
        page->deleteLater();
    };
}
