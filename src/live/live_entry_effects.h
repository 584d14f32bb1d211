#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QtGlobal>

#include <optional>

class ClockTimer;

// One entry banner: "<name> 驾临直播间" for a user whose level has an entry effect.
struct LiveEntryBanner {
    qint64 sequence = 0; // unique for the process, so two entries of one user animate as two
    QString name;
    std::optional<QString> avatar; // as stored; the view resolves it
    qint64 level = 0;
};

// The entry banners of one room: one on show for 3.2 s, up to ten waiting, the rest dropped.
class LiveEntryEffects : public QObject {
    Q_OBJECT
public:
    static constexpr int maxWaiting = 10;
    static constexpr qint64 showMs = 3200;

    explicit LiveEntryEffects(QObject* parent = nullptr);

    void add(const LiveEntryBanner& banner);
    const std::optional<LiveEntryBanner>& currentBanner() const { return m_current; }
    int waitingCount() const { return int(m_waiting.size()); }
    void dispose();

Q_SIGNALS:
    void changed();

private:
    void show(const LiveEntryBanner& banner);
    void shown();

    QList<LiveEntryBanner> m_waiting;
    std::optional<LiveEntryBanner> m_current;
    ClockTimer* m_timer = nullptr;
    bool m_disposed = false;
};
