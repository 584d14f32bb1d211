#pragma once

#include "theme/app_theme.h"

#include <QObject>

class Clock;
class ClockTimer;

// Moves the theme on screen to a new one over 200 ms at an even pace, frame by frame on the Clock's time.
// `shown` is what the application should look like now; `shownChanged` says when it moved.
class ThemeTransition : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 durationMs = 200;
    // 50 frames a second; each frame restyles the application, so not more often.
    static constexpr qint64 frameMs = 20;

    explicit ThemeTransition(QObject* parent = nullptr);

    // Shows `theme` at once; a running fade stops.
    void jumpTo(const AppThemeData& theme);
    // Fades from what is shown now (part-way through a fade included) to `theme`. The fade that already
    // heads for the same look goes on undisturbed.
    void animateTo(const AppThemeData& theme);

    const AppThemeData& shown() const { return m_shown; }
    const AppThemeData& target() const { return m_to; }
    bool isRunning() const;

Q_SIGNALS:
    void shownChanged();

private:
    void step();
    void dropTimer();

    AppThemeData m_from;
    AppThemeData m_to;
    AppThemeData m_shown;
    Clock* m_clock = nullptr;
    qint64 m_startMs = 0;
    ClockTimer* m_timer = nullptr;
};
