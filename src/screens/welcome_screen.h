#pragma once

#include "services/media_cache_service.h"

#include <QCoro/QCoroTask>
#include <QImage>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class ClockTimer;
class ProgressRing;
class QPushButton;

// The page at the start address: the splash, a start button on the very first launch, and the decision
// between the sign-in page and the chat tab. Before the chat tab it refreshes the stored user, the upload
// configuration and the tokens as far as the network allows and opens the user's local data. The decision
// is bounded by 8 s and the splash stays at least 3000 ms from the start of the decision; once the
// destination is known the button leads straight there.
class WelcomeScreen : public QWidget {
    Q_OBJECT
public:
    static constexpr const char* firstLaunchKey = "isFirstLaunch";
    static constexpr qint64 firstLaunchAutoStartMs = 3000;
    static constexpr qint64 decisionLimitMs = 8000;
    static constexpr qint64 minimumSplashMs = 3000;

    // `go` replaces the current location; `mediaCache` is the root view's, bound at the user's opening.
    WelcomeScreen(std::function<void(const QString&)> go, MediaCacheService* mediaCache,
                  QWidget* parent = nullptr);
    ~WelcomeScreen() override;

    bool isBusy() const { return m_busy; }
    bool isFirstLaunch() const { return m_firstLaunch; }
    bool hasNavigated() const { return m_navigated; }
    std::optional<QString> pendingDestination() const { return m_pendingDestination; }
    QPushButton* button() const { return m_button; }

Q_SIGNALS:
    // The decision is made (the button now leads to `destination`).
    void decided(const QString& destination);
    void navigatedTo(const QString& destination);

protected:
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QCoro::Task<> open();
    void start();
    QCoro::Task<> startAsync();
    QCoro::Task<> runDecision();
    static QCoro::Task<QString> decideDestination(QPointer<WelcomeScreen> self);
    static QCoro::Task<QString> fetchUser();
    QCoro::Task<QString> decideWithinLimit();
    void fallBackToLogin();
    void navigate();
    void onButton();
    void setBusy(bool busy);
    void cancelPendingTimer();
    void placeButton();

    std::function<void(const QString&)> m_go;
    QPointer<MediaCacheService> m_mediaCache;
    QImage m_splash;
    QPushButton* m_button = nullptr;
    ProgressRing* m_ring = nullptr;
    ClockTimer* m_pendingTimer = nullptr;
    bool m_firstFrameSeen = false;
    bool m_navigated = false;
    bool m_firstLaunch = true;
    bool m_busy = true;
    std::optional<QString> m_pendingDestination;
    qint64 m_startedAt = 0;
    // The timer's job: start the decision (first launch) or navigate (rest of the splash).
    bool m_timerStarts = false;
};
