#include "widgets/page_over_window.h"

#include <QWidget>

std::function<void()> showPageOverWindow(QWidget* page, QWidget* window, std::function<void()> closed) {
    page->setGeometry(window->rect());
    window->installEventFilter(page);
    QObject::connect(page, &QObject::destroyed, window, [closed = std::move(closed)] {
        if (closed) {
            closed();
        }
    });
    page->show();
    page->raise();
    page->setFocus(Qt::OtherFocusReason);
    return [page] {
        page->hide();
        page->deleteLater();
    };
}
