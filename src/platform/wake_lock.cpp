/*
 * Holds off the desktop's screensaver by asking its session bus service for an inhibition and
 * giving back the cookie it answered with. Both requests go through answerOf(), which lets a
 * coroutine wait for the reply without blocking the thread. The stored cookie is the whole state:
 * its presence means the inhibition is held.
 */
#include "platform/wake_lock.h"

#include "utils/async/completer.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>

#include <stdexcept>

namespace {

// Not owned: whoever installs a lock must keep it alive until another one or nullptr replaces it.
WakeLock* g_installed = nullptr;

const QString kService = QStringLiteral("org.freedesktop.ScreenSaver");
const QString kPath = QStringLiteral("/org/freedesktop/ScreenSaver");

QDBusMessage screenSaverCall(const QString& method) {
    return QDBusMessage::createMethodCall(kService, kPath, kService, method);
}

// The answer of an asynchronous bus call, awaited through a completer its watcher fills.
QCoro::Task<QDBusMessage> answerOf(const QDBusMessage& call) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        // Thrown inside the coroutine, so it reaches the caller when the task is awaited.
        throw std::runtime_error("no session bus");
    }
    Completer<QDBusMessage> answered;
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [answered](QDBusPendingCallWatcher* w) mutable {
                         answered.complete(w->reply());
                         // The watcher has no parent, so it must delete itself; deleteLater()
                         // waits until its own signal has been handled.
                         w->deleteLater();
                     });
    QCoro::Task<QDBusMessage> waiting = answered.future();
    co_return co_await std::move(waiting);
}

} // namespace

WakeLock& WakeLock::instance() {
    static ScreenSaverWakeLock system;
    return g_installed ? *g_installed : system;
}

void WakeLock::setInstance(WakeLock* lock) {
    g_installed = lock;
}

QCoro::Task<> ScreenSaverWakeLock::enable() {
    if (m_cookie) {
        co_return;
    }
    QDBusMessage call = screenSaverCall(QStringLiteral("Inhibit"));
    call << QStringLiteral("Pelora") << QStringLiteral("call in progress");
    QCoro::Task<QDBusMessage> asking = answerOf(call);
    const QDBusMessage answer = co_await std::move(asking);
    // An answer without arguments counts as a failure too, since constFirst() below needs at least
    // one.
    if (answer.type() == QDBusMessage::ErrorMessage || answer.arguments().isEmpty()) {
        throw std::runtime_error(("screensaver inhibit failed: " + answer.errorMessage()).toStdString());
    }
    m_cookie = answer.arguments().constFirst().toUInt();
}

QCoro::Task<> ScreenSaverWakeLock::disable() {
    if (!m_cookie) {
        co_return;
    }
    const quint32 cookie = *m_cookie;
    // Dropped before the request is sent: a second disable() during the wait returns at once, and
    // a refused UnInhibit still leaves enabled() false.
    m_cookie.reset();
    QDBusMessage call = screenSaverCall(QStringLiteral("UnInhibit"));
    call << cookie;
    QCoro::Task<QDBusMessage> asking = answerOf(call);
    const QDBusMessage answer = co_await std::move(asking);
    if (answer.type() == QDBusMessage::ErrorMessage) {
        throw std::runtime_error(("screensaver uninhibit failed: " + answer.errorMessage()).toStdString());
    }
}
