/*
 * Works out one lifecycle state from Qt's application state and the minimised state of the
 * top-level windows. Both sources end in follow(), which computes the state afresh, and setState()
 * drops repeats, so observers hear of real changes only. instance() hands out an installed
 * replacement or else the real watcher, made on the first request, which needs the application
 * object to exist by then.
 */
#include "ui_platform/app_lifecycle.h"

#include <QApplication>
#include <QEvent>
#include <QWidget>

namespace {

// A QPointer: when a replacement is destroyed this turns null and instance() goes back to the real
// one.
QPointer<AppLifecycle>& replaced() {
    static QPointer<AppLifecycle> lifecycle;
    return lifecycle;
}

bool anyWindowShownUnminimised() {
    bool anyWindow = false;
    for (QWidget* window : QApplication::topLevelWidgets()) {
        // A tooltip or popup left open must not keep the application out of the paused state.
        if (!window->isWindow() || !window->isVisible() || window->windowType() == Qt::ToolTip ||
            window->windowType() == Qt::Popup) {
            continue;
        }
        anyWindow = true;
        if (!window->isMinimized()) {
            return true;
        }
    }
    // Before the first window is shown the application is starting, not in the background.
    return !anyWindow;
}

} // namespace

AppLifecycle::AppLifecycle(QObject* parent)
    : QObject(parent) {}

AppLifecycle& AppLifecycle::instance() {
    if (replaced()) {
        return *replaced();
    }
    static QtAppLifecycle* real = new QtAppLifecycle(qApp);
    return *real;
}

void AppLifecycle::setInstance(AppLifecycle* lifecycle) {
    replaced() = lifecycle;
}

void AppLifecycle::setState(State state) {
    if (state == m_state) {
        return;
    }
    // Stored before the signal, so an observer that reads state() sees the new value.
    m_state = state;
    Q_EMIT stateChanged(state);
}

QtAppLifecycle::QtAppLifecycle(QObject* parent)
    : AppLifecycle(parent) {
    connect(qApp, &QGuiApplication::applicationStateChanged, this, &QtAppLifecycle::follow);
    qApp->installEventFilter(this);
    follow();
}

bool QtAppLifecycle::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::WindowStateChange && watched->isWidgetType() &&
        static_cast<QWidget*>(watched)->isWindow()) {
        // Queued, so the windows are looked at after this event has been delivered, not from
        // within the filter.
        QMetaObject::invokeMethod(this, &QtAppLifecycle::follow, Qt::QueuedConnection);
    }
    return AppLifecycle::eventFilter(watched, event);
}

void QtAppLifecycle::follow() {
    // Checked first: with every window minimised the result is paused, whatever Qt's application
    // state says.
    if (!anyWindowShownUnminimised()) {
        setState(State::paused);
        return;
    }
    switch (QGuiApplication::applicationState()) {
    case Qt::ApplicationActive:
        setState(State::resumed);
        break;
    case Qt::ApplicationInactive:
        setState(State::inactive);
        break;
    case Qt::ApplicationHidden:
        setState(State::hidden);
        break;
    case Qt::ApplicationSuspended:
        setState(State::paused);
        break;
    }
}
