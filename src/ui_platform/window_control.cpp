/*
 * Drives one top-level window: its options, state, position and drag, and tells listeners when it
 * is maximized or unmaximized. The control is a child of the window and dies with it; of finds the
 * existing one or makes it. State changes are noticed through an event filter, so those made by
 * the user or the window manager reach listeners as well as those made here.
 */
#include "ui_platform/window_control.h"

#include "platform/window_translucency.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <QWindow>
#include <QWindowStateChangeEvent>

#include <algorithm>

WindowControl::WindowControl(QWidget* window)
    : QObject(window)
    , m_window(window) {
    window->installEventFilter(this);
}

WindowControl::~WindowControl() = default;

WindowControl* WindowControl::of(QWidget* widget) {
    QWidget* top = widget->window();
    // Only direct children are searched, because the constructor parents the control to the window
    // itself.
    if (auto* control = top->findChild<WindowControl*>(QString(), Qt::FindDirectChildrenOnly)) {
        return control;
    }
    return new WindowControl(top);
}

// Runs from the event loop, after the caller has returned. The options are copied into the call,
// and with `this` as context it is dropped if the control is destroyed first.
void WindowControl::waitUntilReadyToShow(const WindowOptions& options, std::function<void()> callback) {
    QMetaObject::invokeMethod(
        this,
        [this, options, callback = std::move(callback)] {
            if (!m_window) {
                return;
            }
            applyOptions(options);
            if (callback) {
                callback();
            }
        },
        Qt::QueuedConnection);
}

void WindowControl::applyOptions(const WindowOptions& options) {
    QWidget* w = m_window;
    if (options.titleBarHidden) {
        setWindowTypeFlags(w->windowFlags() | Qt::FramelessWindowHint);
    }
    // Full screen, maximized and minimized are cleared before the resize, so that the size and the
    // centring apply to a normal window.
    if (w->isFullScreen()) {
        w->setWindowState(w->windowState() & ~Qt::WindowFullScreen);
    }
    if (isMaximized()) {
        unmaximize();
    }
    if (isMinimized()) {
        restore();
    }
    if (options.size) {
        w->resize(*options.size);
    }
    // Comes after the resize, because centring works from the current size.
    if (options.center) {
        centerOnScreen();
    }
    // Where nothing could show through, an opaque window looks the same and appears sooner.
    if (options.transparentBackground && windowSystemShowsTranslucency()) {
        w->setAttribute(Qt::WA_TranslucentBackground, true);
    }
    if (options.skipTaskbar) {
        // Tool windows are the ones window managers keep out of the taskbar.
        const Qt::WindowFlags type = *options.skipTaskbar ? Qt::Tool : Qt::Window;
        // Only the type bits are exchanged, so a frameless hint set above survives. An unset
        // option leaves the type alone; false makes it an ordinary window.
        setWindowTypeFlags((w->windowFlags() & ~Qt::WindowType_Mask) | type);
    }
}

// Changing flags hides a shown widget; bring it back so applying options never hides the window.
void WindowControl::setWindowTypeFlags(Qt::WindowFlags flags) {
    QWidget* w = m_window;
    if (w->windowFlags() == flags) {
        return;
    }
    if (!w->testAttribute(Qt::WA_WState_Created)) {
        // No native window yet: it is made with these flags when shown. setWindowFlags would reparent the
        // widget, which restyles its whole tree under the application's style sheet.
        w->overrideWindowFlags(flags);
        return;
    }
    const bool visible = w->isVisible();
    w->setWindowFlags(flags);
    if (visible) {
        w->show();
    }
}

void WindowControl::centerOnScreen() {
    QWidget* w = m_window;
    QScreen* screen = w->screen() ? w->screen() : QGuiApplication::primaryScreen();
    if (!screen) {
        return;
    }
    const QRect area = screen->availableGeometry();
    QRect frame(QPoint(), w->size());
    // A 1400x900 window on a 1280x720 area at the origin would centre at (-60, -90); the clamp
    // below moves it to (0, 0).
    frame.moveCenter(area.center());
    // On a screen smaller than the window, keep the title bar reachable rather than above the top edge.
    frame.moveTopLeft(QPoint(std::max(frame.left(), area.left()), std::max(frame.top(), area.top())));
    w->move(frame.topLeft());
}

void WindowControl::setMinimumSize(const QSize& size) {
    m_window->setMinimumSize(size);
}

void WindowControl::setOpacity(double opacity) {
    m_window->setWindowOpacity(opacity);
}

void WindowControl::show() {
    // show() alone would leave a minimized window minimized.
    if (isMinimized()) {
        restore();
    }
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
}

void WindowControl::focus() {
    m_window->activateWindow();
}

void WindowControl::minimize() {
    // The maximized bit stays set, so restore can bring the window back maximized.
    m_window->setWindowState(m_window->windowState() | Qt::WindowMinimized);
}

void WindowControl::maximize() {
    m_window->setWindowState((m_window->windowState() & ~Qt::WindowMinimized) | Qt::WindowMaximized);
}

void WindowControl::unmaximize() {
    m_window->setWindowState(m_window->windowState() & ~Qt::WindowMaximized);
}

// Undoes one level at a time: a window minimized from maximized returns to maximized on the first
// call and to normal on the second.
void WindowControl::restore() {
    Qt::WindowStates state = m_window->windowState();
    if (state & Qt::WindowMinimized) {
        state &= ~Qt::WindowMinimized;
    } else {
        state &= ~(Qt::WindowMaximized | Qt::WindowFullScreen);
    }
    m_window->setWindowState(state);
}

bool WindowControl::isMaximized() const {
    return m_window->isMaximized();
}

bool WindowControl::isMinimized() const {
    return m_window->isMinimized();
}

void WindowControl::close() {
    m_window->close();
}

bool WindowControl::startDragging() {
    // There is no handle until the native window exists; the result is then false, as it is when
    // the platform cannot start the move.
    QWindow* handle = m_window->windowHandle();
    return handle && handle->startSystemMove();
}

// Listeners are not owned, so each must be removed before it is destroyed. Adding one twice has no
// effect, so it is told once per change.
void WindowControl::addListener(WindowListener* listener) {
    if (std::find(m_listeners.begin(), m_listeners.end(), listener) == m_listeners.end()) {
        m_listeners.push_back(listener);
    }
}

void WindowControl::removeListener(WindowListener* listener) {
    std::erase(m_listeners, listener);
}

bool WindowControl::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_window && event->type() == QEvent::WindowStateChange) {
        const auto* change = static_cast<QWindowStateChangeEvent*>(event);
        const bool was = change->oldState().testFlag(Qt::WindowMaximized);
        const bool now = m_window->windowState().testFlag(Qt::WindowMaximized);
        // Only a flip of the maximized bit counts; minimizing a maximized window keeps the bit and
        // tells nobody.
        if (was != now) {
            // A listener may unregister itself (or another) while being told.
            const std::vector<WindowListener*> listeners = m_listeners;
            for (WindowListener* listener : listeners) {
                // The loop runs over the copy but checks the live list, so a listener removed
                // meanwhile is not called, and one added meanwhile first hears of the next change.
                if (std::find(m_listeners.begin(), m_listeners.end(), listener) == m_listeners.end()) {
                    continue;
                }
                if (now) {
                    listener->onWindowMaximize();
                } else {
                    listener->onWindowUnmaximize();
                }
            }
        }
    }
    return QObject::eventFilter(watched, event);
}
