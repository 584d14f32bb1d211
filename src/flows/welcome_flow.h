#pragma once

#include "services/media_cache_service.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>

class ClockTimer;

// The start-up decision behind the start page: on the very first launch it waits for the start button or
// 3 s; then no stored user leads to "/login", otherwise it refreshes the session (host and handshake, the
// tokens, the user with the upload configuration) as far as the network allows and opens the user's local
// data before "/chat". The decision is bounded by 8 s and the splash stays at least 3000 ms from its start;
// once the destination is known a press leads straight there.
class WelcomeFlow : public QObject {
    Q_OBJECT
public:
    struct Hooks {
        // Replaces the current location.
        std::function<void(const QString& location)> go;
        // The root view's media cache, bound when the user's local data opens.
        QPointer<MediaCacheService> mediaCache;
    };

    static constexpr const char* firstLaunchKey = "isFirstLaunch";
    static constexpr qint64 firstLaunchAutoStartMs = 3000;
    static constexpr qint64 decisionLimitMs = 8000;
    static constexpr qint64 minimumSplashMs = 3000;

    explicit WelcomeFlow(Hooks hooks, QObject* parent = nullptr);
    ~WelcomeFlow() override;

    bool isBusy() const { return m_busy; }
    bool isFirstLaunch() const { return m_firstLaunch; }
    bool hasNavigated() const { return m_navigated; }
    std::optional<QString> pendingDestination() const { return m_pendingDestination; }
    // True while a press does something: lead to the destination, or start a first launch.
    bool acceptsPress() const;

    // Starts: the first launch waits, any other decides at once.
    QCoro::Task<> open();
    // The start button.
    void press();

Q_SIGNALS:
    // Busy, first launch or the pending destination changed.
    void stateChanged();
    // The decision is made (a press now leads to `destination`).
    void decided(const QString& destination);
    void navigatedTo(const QString& destination);

private:
    void start();
    QCoro::Task<> startAsync();
    QCoro::Task<> runDecision();
    static QCoro::Task<QString> decideDestination(QPointer<WelcomeFlow> self);
    static QCoro::Task<QString> fetchUser();
    QCoro::Task<QString> decideWithinLimit();
    void fallBackToLogin();
    void navigate();
    void setBusy(bool busy);

    Hooks m_hooks;
    ClockTimer* m_pendingTimer = nullptr;
    bool m_navigated = false;
    bool m_firstLaunch = true;
    bool m_busy = true;
    std::optional<QString> m_pendingDestination;
    qint64 m_startedAt = 0;
    // The timer's job: start the decision (first launch) or navigate (rest of the splash).
    bool m_timerStarts = false;
};
