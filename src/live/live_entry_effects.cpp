/*
 * Shows entry banners strictly one after another: add() shows a banner at once when none is up and
 * otherwise queues it, and the end of the single-shot timer brings the next one or empties the
 * place.
 */
#include "live/live_entry_effects.h"

#include "utils/async/clock.h"

LiveEntryEffects::LiveEntryEffects(QObject* parent)
    : QObject(parent) {}

void LiveEntryEffects::add(const LiveEntryBanner& banner) {
    if (m_disposed) {
        return;
    }
    if (!m_current) {
        show(banner);
    } else if (m_waiting.size() < maxWaiting) {
        m_waiting.append(banner);
    }
}

void LiveEntryEffects::dispose() {
    m_disposed = true;
    if (m_timer) {
        m_timer->stop();
    }
    disconnect(this, &LiveEntryEffects::changed, nullptr, nullptr);
}

void LiveEntryEffects::show(const LiveEntryBanner& banner) {
    m_current = banner;
    Q_EMIT changed();
    if (!m_timer) {
        m_timer = Clock::instance().createTimer(this);
        m_timer->setSingleShot(true);
        connect(m_timer, &ClockTimer::timeout, this, &LiveEntryEffects::shown);
    }
    m_timer->start(showMs);
}

void LiveEntryEffects::shown() {
    // A listener may call dispose() from changed(), after which show() still starts the timer.
    if (m_disposed) {
        return;
    }
    m_current.reset();
    if (!m_waiting.isEmpty()) {
        // show() emits changed() itself, so a hand-over gives one signal and no empty state
        // between.
        show(m_waiting.takeFirst());
        return;
    }
    Q_EMIT changed();
}
