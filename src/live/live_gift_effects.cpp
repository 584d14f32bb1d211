/*
 * Folds incoming gifts into banners and hands out full-screen effects one by one. add() drops a
 * repeated log id, merges the gift into the banner with the same key or makes a new one, and
 * queues an effect for a luxury gift. A shown banner has a hold timer whose end frees its place
 * for the first waiting one. Full-screen effects have no timer: the queue moves on when
 * finishLuxury() reports the current sequence number.
 */
#include "live/live_gift_effects.h"

#include "utils/async/clock.h"

#include <limits>

namespace {

qint64 saturatingAdd(qint64 a, qint64 b) {
    if (b > 0 && a > std::numeric_limits<qint64>::max() - b) {
        return std::numeric_limits<qint64>::max();
    }
    return a + b;
}

} // namespace

// Without a combo id the log id takes its place, so separate sends stay separate banners: sender
// 7, gift 12 and combo c1 give "7_12_c1"; with no combo and log id g9 the key is "7_12_g9".
QString LiveGiftBanner::keyOf(const LiveGiftEvent& event) {
    const bool hasCombo = event.comboId && !event.comboId->isEmpty();
    return event.senderId + u'_' + QString::number(event.gift.id) + u'_' +
           (hasCombo ? *event.comboId : event.giftLogId);
}

LiveGiftEffects::LiveGiftEffects(QObject* parent)
    : QObject(parent) {}

LiveGiftEffects::~LiveGiftEffects() = default;

bool LiveGiftEffects::add(const LiveGiftEvent& event) {
    if (m_disposed) {
        return false;
    }
    if (!event.giftLogId.isEmpty() && !remember(event.giftLogId)) {
        return false;
    }
    mergeOrCreate(event);
    if (event.gift.isLuxury()) {
        queueFullscreen(event);
    }
    Q_EMIT changed();
    return true;
}

void LiveGiftEffects::addFullscreen(const LiveGiftEvent& event) {
    if (m_disposed) {
        return;
    }
    // queueFullscreen() would drop the effect too, but checking first avoids a changed() with
    // nothing changed.
    if (m_current && int(m_luxury.size()) >= maxLuxuryQueued) {
        return;
    }
    queueFullscreen(event);
    Q_EMIT changed();
}

void LiveGiftEffects::finishLuxury(quint64 sequence) {
    if (m_disposed || !m_current || m_current->sequence != sequence) {
        return;
    }
    if (m_luxury.empty()) {
        m_current.reset();
    } else {
        m_current = std::move(m_luxury.front());
        m_luxury.pop_front();
    }
    Q_EMIT changed();
}

// The seen log ids stay, so a gift record repeated after clear() is still dropped.
void LiveGiftEffects::clear() {
    qDeleteAll(m_holds);
    m_holds.clear();
    m_shown.clear();
    m_waiting.clear();
    m_luxury.clear();
    m_current.reset();
    if (!m_disposed) {
        Q_EMIT changed();
    }
}

void LiveGiftEffects::dispose() {
    // Set before clear(), so that clearing emits no changed().
    m_disposed = true;
    clear();
    disconnect(this, &LiveGiftEffects::changed, nullptr, nullptr);
}

bool LiveGiftEffects::remember(const QString& logId) {
    if (m_seen.contains(logId)) {
        return false;
    }
    m_seen.insert(logId);
    m_seenOrder.push_back(logId);
    // The oldest id goes first: the 501st pushes out the first, which would then count as new
    // again.
    if (int(m_seenOrder.size()) > maxSeenLogIds) {
        m_seen.remove(m_seenOrder.front());
        m_seenOrder.pop_front();
    }
    return true;
}

void LiveGiftEffects::mergeOrCreate(const LiveGiftEvent& event) {
    const QString key = LiveGiftBanner::keyOf(event);
    const auto merge = [&](LiveGiftBanner& banner) {
        banner.event = event;
        banner.count = saturatingAdd(banner.count, event.count);
        banner.mergeCount = saturatingAdd(banner.mergeCount, 1);
    };
    for (LiveGiftBanner& banner : m_shown) {
        if (banner.key == key) {
            merge(banner);
            hold(key);
            return;
        }
    }
    for (LiveGiftBanner& banner : m_waiting) {
        if (banner.key == key) {
            // A waiting banner gets no timer here; its hold starts when holdEnded() moves it into
            // a free place.
            merge(banner);
            return;
        }
    }
    LiveGiftBanner banner{key, event, event.count, 0};
    if (m_shown.size() < maxShown) {
        m_shown.append(std::move(banner));
        hold(key);
    } else if (m_waiting.size() < maxWaiting) {
        m_waiting.append(std::move(banner));
    }
}

void LiveGiftEffects::queueFullscreen(const LiveGiftEvent& event) {
    LiveFullscreenEffect effect{m_nextSequence++, event};
    if (!m_current) {
        m_current = std::move(effect);
    } else if (int(m_luxury.size()) < maxLuxuryQueued) {
        m_luxury.push_back(std::move(effect));
    }
}

void LiveGiftEffects::hold(const QString& key) {
    // operator[] adds a null entry for a new key, and writing through the reference stores the new
    // timer in the hash.
    ClockTimer*& timer = m_holds[key];
    if (!timer) {
        timer = Clock::instance().createTimer(this);
        timer->setSingleShot(true);
        connect(timer, &ClockTimer::timeout, this, [this, key] { holdEnded(key); });
    }
    timer->start(holdMs);
}

void LiveGiftEffects::holdEnded(const QString& key) {
    // Taken out of m_holds and deleted later because this runs inside the timer's own signal: a
    // listener that calls clear() from changed() would otherwise delete the timer while it emits.
    if (ClockTimer* timer = m_holds.take(key)) {
        timer->deleteLater();
    }
    if (m_disposed) {
        return;
    }
    for (qsizetype i = 0; i < m_shown.size(); ++i) {
        if (m_shown[i].key == key) {
            m_shown.removeAt(i);
            break;
        }
    }
    if (!m_waiting.isEmpty()) {
        LiveGiftBanner next = m_waiting.takeFirst();
        const QString nextKey = next.key;
        m_shown.append(std::move(next));
        hold(nextKey);
    }
    Q_EMIT changed();
}
