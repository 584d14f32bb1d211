#pragma once

#include "flows/welcome_flow.h"

#include <QCoro/QCoroTask>
#include <QImage>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class ProgressRing;
class QPainter;
class QPushButton;
struct ThemeTokens;

// The page at the start address: the splash and its button (the start on the very first launch, then the
// way to the destination). The decision between the sign-in page and the chat tab is its WelcomeFlow's.
class WelcomeScreen : public QWidget {
    Q_OBJECT
public:
    static constexpr const char* firstLaunchKey = WelcomeFlow::firstLaunchKey;
    static constexpr qint64 firstLaunchAutoStartMs = WelcomeFlow::firstLaunchAutoStartMs;
    static constexpr qint64 decisionLimitMs = WelcomeFlow::decisionLimitMs;
    static constexpr qint64 minimumSplashMs = WelcomeFlow::minimumSplashMs;

    // `go` replaces the current location; `mediaCache` is the root view's, bound at the user's opening.
    WelcomeScreen(std::function<void(const QString&)> go, MediaCacheService* mediaCache,
                  QWidget* parent = nullptr);
    ~WelcomeScreen() override;

    bool isBusy() const { return m_flow->isBusy(); }
    bool isFirstLaunch() const { return m_flow->isFirstLaunch(); }
    bool hasNavigated() const { return m_flow->hasNavigated(); }
    std::optional<QString> pendingDestination() const { return m_flow->pendingDestination(); }
    WelcomeFlow* flow() const { return m_flow; }
    QPushButton* button() const { return m_button; }

    // The splash picture of our own: a wash and soft discs in the theme's colours with two chat bubbles.
    // Drawn where no splash picture is bundled, in place of a black window.
    static void paintSplash(QPainter& painter, const QRect& area, const ThemeTokens& tokens);

Q_SIGNALS:
    // The decision is made (the button now leads to `destination`).
    void decided(const QString& destination);
    void navigatedTo(const QString& destination);

protected:
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void updateButton();
    void placeButton();

    WelcomeFlow* m_flow = nullptr;
    QImage m_splash;
    QPushButton* m_button = nullptr;
    ProgressRing* m_ring = nullptr;
    bool m_firstFrameSeen = false;
};
