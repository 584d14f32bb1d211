#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

class SignalRProvider;

// The gate scene reports and sends pass: waits for the hub connection and, when it cannot be reached, shows
// the reconnecting hint at most once in any 3 s. The error never leaves the module.
class ChatSignalRReadyModule : public QObject {
    Q_OBJECT
public:
    using Connector = std::function<QCoro::Task<>(SignalRProvider* provider)>;

    struct Hooks {
        std::function<SignalRProvider*()> provider;
        std::function<bool()> isActive;
        std::function<void()> showHint;
        // Unbound: the provider's own ensureConnected.
        Connector connector;
    };

    static constexpr qint64 hintIntervalMs = 3000;

    explicit ChatSignalRReadyModule(Hooks hooks, QObject* parent = nullptr);

    [[nodiscard]] QCoro::Task<bool> ensureConnected(SignalRProvider* provider, QString label);
    [[nodiscard]] QCoro::Task<bool> ensureReady(QString label);
    void showReconnectHintIfNeeded();
    // Strictly more than 3 s since the last hint.
    static bool shouldShowReconnectHint(std::optional<qint64> lastMs, qint64 nowMs);

private:
    Hooks m_hooks;
    std::optional<qint64> m_lastHintMs;
};
