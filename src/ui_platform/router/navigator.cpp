/*
 * Changes the page list and the stacked widget together, so that the widget shown follows the top
 * entry. append() adds a page and truncate() takes pages off the top.
 */
#include "ui_platform/router/navigator.h"

Navigator::Navigator(const QString& key, QWidget* parent)
    : QStackedWidget(parent)
    , m_key(key) {
    setObjectName(key);
}

void Navigator::append(NavigatorPage page) {
    // Read before the page is moved into the list.
    QWidget* widget = page.widget;
    m_pages.append(std::move(page));
    if (widget) {
        addWidget(widget);
        setCurrentWidget(widget);
    }
}

QList<NavigatorPage> Navigator::truncate(int count) {
    QList<NavigatorPage> removed;
    while (m_pages.size() > count) {
        NavigatorPage page = m_pages.takeLast();
        if (page.widget) {
            removeWidget(page.widget);
            page.widget->hide();
            // Later: the page may be the one whose button asked for this.
            page.widget->deleteLater();
        }
        // Pages come off top first, so prepending restores stack order: a, b, c cut to 1 returns
        // b, c.
        removed.prepend(std::move(page));
    }
    if (QWidget* shown = topWidget()) {
        setCurrentWidget(shown);
    }
    return removed;
}

void Navigator::setLocation(int index, const QString& location) {
    if (index >= 0 && index < m_pages.size()) {
        m_pages[index].location = location;
    }
}
