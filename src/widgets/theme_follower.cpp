/*
 * Each widget and name pair has a follower that is a child of the widget and filters its events,
 * so it goes when the widget does.
 */
#include "widgets/theme_follower.h"

#include <QApplication>
#include <QEvent>
#include <QWidget>

ThemeFollower::ThemeFollower(QWidget* widget, const QString& name)
    : QObject(widget)
    , m_palette(QApplication::palette()) {
    setObjectName(name);
    widget->installEventFilter(this);
}

void ThemeFollower::follow(QWidget* widget, const QString& name, std::function<void()> restyle) {
    auto* follower = widget->findChild<ThemeFollower*>(name, Qt::FindDirectChildrenOnly);
    if (!follower) {
        follower = new ThemeFollower(widget, name);
    }
    follower->m_restyle = std::move(restyle);
    follower->m_palette = QApplication::palette();
}

bool ThemeFollower::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if ((type == QEvent::PaletteChange || type == QEvent::StyleChange) &&
        QApplication::palette() != m_palette) {
        // Stored before the function runs: a restyle that sets a style sheet brings a StyleChange
        // back here, which must find the palettes equal or it would restyle again without end.
        m_palette = QApplication::palette();
        // A copy: the function may set a new one for this widget while it runs.
        if (const std::function<void()> restyle = m_restyle) {
            restyle();
        }
    }
    return QObject::eventFilter(watched, event);
}
