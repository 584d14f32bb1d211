#pragma once

#include "live/live_economy_models.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QtGlobal>

#include <deque>
#include <optional>

class ClockTimer;

// One gift banner: a burst of the same gift from the same sender folded into one line.
struct LiveGiftBanner {
    QString key;         // sender, gift and combo (else the gift log id)
    LiveGiftEvent event; // the latest event merged in; what the banner shows
    qint64 count = 0;    // the counts of every merged event
    qint64 mergeCount = 0;

    static QString keyOf(const LiveGiftEvent& event);
};

// A full-screen effect queued or playing. The sequence number tells two plays of equal gifts apart, so a
// late finish of one cannot end another.
struct LiveFullscreenEffect {
    quint64 sequence = 0;
    LiveGiftEvent event;
};

// Which gift banners and full-screen effects a room shows, and when: repeats of a gift record are dropped,
// bursts fold into one banner, two banners show for 3 s after their last merge, luxury effects play one at a
// time. Emits changed() after every visible change. Lives with its room; after dispose() nothing happens.
class LiveGiftEffects : public QObject {
    Q_OBJECT
public:
    static constexpr int maxShown = 2;
    // Distinct banners beyond this while both places are taken are not queued: a burst of many senders
    // would otherwise grow the queue without bound, and such banners would show long after their gift.
    static constexpr int maxWaiting = 100;
    static constexpr int maxLuxuryQueued = 20;
    static constexpr int maxSeenLogIds = 500;
    static constexpr qint64 holdMs = 3000;

    explicit LiveGiftEffects(QObject* parent = nullptr);
    ~LiveGiftEffects() override;

    // False when ignored (disposed, or a gift log id seen before); the caller adds the chat line only on
    // true.
    bool add(const LiveGiftEvent& event);
    // A full-screen effect without a banner and without the repeat check.
    void addFullscreen(const LiveGiftEvent& event);
    // The full-screen layer's report that the effect with this sequence number ended; any other is ignored.
    void finishLuxury(quint64 sequence);

    QList<LiveGiftBanner> banners() const { return m_shown; }
    int waitingCount() const { return int(m_waiting.size()); }
    int luxuryQueued() const { return int(m_luxury.size()); }
    const std::optional<LiveFullscreenEffect>& currentLuxury() const { return m_current; }

    void clear();
    void dispose();
    bool isDisposed() const { return m_disposed; }

Q_SIGNALS:
    void changed();

private:
    void mergeOrCreate(const LiveGiftEvent& event);
    void queueFullscreen(const LiveGiftEvent& event);
    void hold(const QString& key);
    void holdEnded(const QString& key);
    bool remember(const QString& logId);

    QList<LiveGiftBanner> m_shown;
    QList<LiveGiftBanner> m_waiting;
    QHash<QString, ClockTimer*> m_holds;
    std::deque<LiveFullscreenEffect> m_luxury;
    std::optional<LiveFullscreenEffect> m_current;
    QSet<QString> m_seen;
    std::deque<QString> m_seenOrder;
    quint64 m_nextSequence = 1;
    bool m_disposed = false;
};
