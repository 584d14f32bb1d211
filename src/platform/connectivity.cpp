/*
 * Turns the network backend's reachability reports into three connection states and lets
 * coroutines wait for one that counts as connected. The system source reads the current
 * reachability once when built, then follows the watch's callback, and setState passes on real
 * changes as the signal that waitForConnected listens to. Without a backend or a watch, nothing
 * updates the state and it stays unknown.
 */
#include "platform/connectivity.h"

#include "utils/async/clock.h"
#include "utils/async/completer.h"
#include "utils/log.h"
#include "utils/net/network_backend.h"
#include "utils/net/network_module.h"


#include <memory>

namespace {

Connectivity* g_override = nullptr;

Connectivity::State fromReachability(ReachabilityWatch::Reachability reachability) {
    switch (reachability) {
    case ReachabilityWatch::Reachability::unknown:
        return Connectivity::State::unknown;
    case ReachabilityWatch::Reachability::disconnected:
        return Connectivity::State::disconnected;
    case ReachabilityWatch::Reachability::local:
    case ReachabilityWatch::Reachability::site:
    case ReachabilityWatch::Reachability::online:
        // A link is up; whether the service is behind it is for the request to find out.
        return Connectivity::State::connected;
    }
    // Reached only by a value outside the enumerators; unknown still counts as connected.
    return Connectivity::State::unknown;
}

} // namespace

Connectivity& Connectivity::instance() {
    if (g_override) {
        return *g_override;
    }
    // Created on the first call made without an override and never deleted, so no destructor runs
    // at exit.
    static SystemConnectivity* system = new SystemConnectivity();
    return *system;
}

void Connectivity::setInstance(Connectivity* connectivity) {
    g_override = connectivity;
}

QCoro::Task<bool> Connectivity::waitForConnected(qint64 timeoutMs) {
    if (isConnected()) {
        co_return true;
    }
    // The connections live on a helper owned by this wait, so a source that goes away mid-wait leaves
    // only the time limit behind.
    auto context = std::make_unique<QObject>();
    Completer<bool> outcome;
    // Unknown also ends the wait, by the same test as isConnected().
    QObject::connect(this, &Connectivity::stateChanged, context.get(), [outcome](State state) mutable {
        if (state != State::disconnected) {
            outcome.complete(true);
        }
    });
    ClockTimer* limit = Clock::instance().createTimer(context.get());
    limit->setSingleShot(true);
    QObject::connect(limit, &ClockTimer::timeout, context.get(),
                     [outcome]() mutable { outcome.complete(false); });
    limit->start(timeoutMs);
    QCoro::Task<bool> waiting = outcome.future();
    const bool connected = co_await std::move(waiting);
    // The helper is deleted only later, so without this the limit could still fire in between.
    limit->stop();
    // Resumed from one of the helper's own connections: delete it once that signal has returned.
    context.release()->deleteLater();
    co_return connected;
}

SystemConnectivity::SystemConnectivity(QObject* parent)
    : Connectivity(parent) {
    QString unavailable;
    NetworkBackend* backend = NetworkModule::backend(&unavailable);
    if (!backend) {
        logLine(QStringLiteral("[Connectivity] ") + unavailable + QStringLiteral("; state unknown"),
                LogArea::net);
        return;
    }
    m_watch = backend->watchReachability([this](ReachabilityWatch::Reachability reachability) {
        setState(fromReachability(reachability));
    });
    if (!m_watch) {
        logDebug(QStringLiteral("[Connectivity]"),
                 QStringLiteral("no network information backend; state unknown"), LogArea::net);
        return;
    }
    // Set directly rather than through setState: nobody can be connected to the signal during
    // construction.
    m_state = fromReachability(m_watch->current());
}

// Defined here because the header only forward-declares the watch that the unique_ptr deletes.
SystemConnectivity::~SystemConnectivity() = default;

void SystemConnectivity::setState(State state) {
    if (state == m_state) {
        return;
    }
    // Stored before the signal, so a slot that calls state() sees the new value.
    m_state = state;
    Q_EMIT stateChanged(state);
}
