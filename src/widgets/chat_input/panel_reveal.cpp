/*
 * Animates a panel's fixed height between closed and open. animateTo records start, target and
 * time and starts a single-shot timer; step derives the height from elapsed time and rearms it
 * until the target is applied, so late frames don't lengthen the run.
 */
#include "widgets/chat_input/panel_reveal.h"

#include "utils/async/clock.h"

#include <QEasingCurve>
#include <QWidget>

PanelReveal::PanelReveal(QWidget* panel)
    : QObject(panel)
    , m_panel(panel) {
    apply(0);
}

bool PanelReveal::isRunning() const {
    return m_timer && m_timer->isActive();
}

void PanelReveal::animateTo(int height) {
    if (height == m_to && (isRunning() || m_panel->height() == height)) {
        return;
    }
    // A run interrupted halfway continues from the current height, without a jump.
    m_from = m_panel->isHidden() ? 0 : m_panel->height();
    m_to = height;
    if (m_timer) {
        m_timer->stop();
        m_timer->deleteLater();
    }
    // The clock in use now: a test may have installed its own since the last run.
    Clock& clock = Clock::instance();
    m_startMs = clock.monotonicMs();
    m_timer = clock.createTimer(this);
    m_timer->setSingleShot(true);
    connect(m_timer, &ClockTimer::timeout, this, &PanelReveal::step);
    m_panel->setVisible(true);
    m_timer->start(frameMs);
}

void PanelReveal::step() {
    const qint64 elapsed = Clock::instance().monotonicMs() - m_startMs;
    if (elapsed >= durationMs) {
        apply(m_to);
        return;
    }
    static const QEasingCurve curve(QEasingCurve::InOutCubic);
    const double t = curve.valueForProgress(double(elapsed) / double(durationMs));
    apply(int(m_from + (m_to - m_from) * t));
    // The last wait is shortened: at 190 ms it is 10 ms, not 16.
    m_timer->start(qMin(frameMs, durationMs - elapsed));
}

void PanelReveal::apply(int height) {
    m_panel->setFixedHeight(height);
    m_panel->setVisible(height > 0);
}
