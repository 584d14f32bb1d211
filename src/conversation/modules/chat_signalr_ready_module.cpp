/*
 * Turns an attempt to connect to the hub into a yes or no. ensureReady looks up the provider and
 * passes it to ensureConnected, which runs the connector, catches what it throws, logs it and asks
 * for the hint. The hint is held back while the screen is inactive or the last one is too recent.
 */
#include "conversation/modules/chat_signalr_ready_module.h"

#include "signal/signalr_provider.h"
#include "utils/async/clock.h"
#include "utils/error_text.h"
#include "utils/log.h"

#include <QPointer>

#include <stdexcept>

namespace {
const QString kTag = QStringLiteral("ChatSignalR");

QCoro::Task<> connectProvider(SignalRProvider* provider) {
    // A missing provider becomes an exception, so it takes the same path to the log and the hint
    // as a failed connection.
    if (!provider) {
        throw std::runtime_error("SignalR 未连接，无法发送消息");
    }
    QCoro::Task<> connecting = provider->ensureConnected();
    co_await std::move(connecting);
}
} // namespace

ChatSignalRReadyModule::ChatSignalRReadyModule(Hooks hooks, QObject* parent)
    : QObject(parent)
    , m_hooks(std::move(hooks)) {
    if (!m_hooks.connector) {
        m_hooks.connector = connectProvider;
    }
}

QCoro::Task<bool> ChatSignalRReadyModule::ensureConnected(SignalRProvider* provider, QString label) {
    QPointer self(this);
    // Copied into the coroutine's frame, because the module and its hooks may be destroyed while
    // the connector waits.
    const Connector connector = m_hooks.connector;
    std::exception_ptr failure;
    try {
        QCoro::Task<> connecting = connector(provider);
        co_await std::move(connecting);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) {
        co_return true;
    }
    // Logging the failure is pointless without a screen, and the hint would read members that no
    // longer exist.
    if (!self) {
        co_return false;
    }
    logDebug(kTag,
             QStringLiteral("??SignalR ensureConnected failed (") + label + QStringLiteral("): ") +
                 errorText(failure),
             LogArea::hub);
    showReconnectHintIfNeeded();
    co_return false;
}

QCoro::Task<bool> ChatSignalRReadyModule::ensureReady(QString label) {
    SignalRProvider* provider = m_hooks.provider ? m_hooks.provider() : nullptr;
    QCoro::Task<bool> ensuring = ensureConnected(provider, std::move(label));
    const bool ready = co_await std::move(ensuring);
    co_return ready;
}

void ChatSignalRReadyModule::showReconnectHintIfNeeded() {
    // An unbound hook counts as inactive here, so no hint is shown.
    if (!m_hooks.isActive || !m_hooks.isActive()) {
        return;
    }
    const qint64 now = Clock::instance().nowMs();
    if (!shouldShowReconnectHint(m_lastHintMs, now)) {
        return;
    }
    // Noted before the hook runs, so a failure raised from inside it does not show a second hint.
    m_lastHintMs = now;
    if (m_hooks.showHint) {
        m_hooks.showHint();
    }
}

bool ChatSignalRReadyModule::shouldShowReconnectHint(std::optional<qint64> lastMs, qint64 nowMs) {
    // After a hint at 10000 ms, one at 13000 is held back and one at 13001 is shown.
    return !lastMs || nowMs - *lastMs > hintIntervalMs;
}
