#include "theme/theme_transition.h"

#include "utils/async/clock.h"

namespace {

bool sameLook(const AppThemeData& a, const AppThemeData& b) {
    return a.styleSheet == b.styleSheet && a.palette == b.palette && a.tokens.presetKey == b.tokens.presetKey &&
           a.tokens.fontFamily == b.tokens.fontFamily;
}

} // namespace

ThemeTransition::ThemeTransition(QObject* parent)
    : QObject(parent) {}

bool ThemeTransition::isRunning() const {
    return m_timer && m_timer->isActive();
}

void ThemeTransition::jumpTo(const AppThemeData& theme) {
    dropTimer();
    m_from = theme;
    m_to = theme;
    m_shown = theme;
    Q_EMIT shownChanged();
}

void ThemeTransition::animateTo(const AppThemeData& theme) {
    if (sameLook(theme, m_to)) {
        return;
    }
    dropTimer();
    m_from = m_shown;
    m_to = theme;
    // The clock in use now: a test may have installed its own since the last fade.
    m_clock = &Clock::instance();
    m_startMs = m_clock->monotonicMs();
    m_timer = m_clock->createTimer(this);
    m_timer->setSingleShot(true);
    connect(m_timer, &ClockTimer::timeout, this, &ThemeTransition::step);
    m_timer->start(qMin(frameMs, durationMs));
}

void ThemeTransition::step() {
    const qint64 elapsed = m_clock->monotonicMs() - m_startMs;
    if (elapsed >= durationMs) {
        m_shown = m_to;
    } else {
        m_shown = AppTheme::lerp(m_from, m_to, double(elapsed) / double(durationMs));
        // The last frame lands on the end of the fade exactly.
        m_timer->start(qMin(frameMs, durationMs - elapsed));
    }
    Q_EMIT shownChanged();
}

void ThemeTransition::dropTimer() {
    if (m_timer) {
        m_timer->stop();
        // Not deleted at once: this may run inside the timer's own signal.
        m_timer->deleteLater();
        m_timer = nullptr;
    }
}
