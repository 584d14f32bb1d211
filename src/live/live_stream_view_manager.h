#pragma once

#include "platform/rtc/rtc_engine.h"
#include "utils/async/completer.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

// A seat's side in a PK battle.
enum class LiveSeatTeam { None, Self, Opponent };

// One video seat of a live room as the controller lays it out.
struct LiveStreamSeat {
    QString streamId;
    QString name;
    std::optional<QString> avatar;
    LiveSeatTeam team = LiveSeatTeam::None;
    std::optional<int> score;
    bool isLocal = false;
    bool cameraOff = false;
    bool micOff = false;
    bool operator==(const LiveStreamSeat&) const = default;
};

// One entry of what the seats want shown: the local preview or a played stream.
struct LiveStreamWish {
    bool isLocal = false;
    QString streamId;
};

// The canvas views of a live room, one per stream id: creates what the seats wish for, stops and destroys
// what they no longer do, and says so through `changed`. Views are the engine's opaque objects, named
// "live_view_" + stream id for their whole life so the layout can move them between tiles.
// Work on one stream runs in order: an acquire after a release of that stream waits for the release, so a
// quick remove-then-add never hands out the canvas the release is about to destroy.
class LiveStreamViewManager : public QObject {
    Q_OBJECT
public:
    using PlayerConfigOf = std::function<std::optional<RtcPlayerConfig>(const QString& streamId)>;

    static constexpr qint64 viewIdWaitMs = 5000;
    static constexpr qint64 settleMs = 50;

    LiveStreamViewManager(RtcEngine* engine, PlayerConfigOf playerConfigOf, QObject* parent = nullptr);
    ~LiveStreamViewManager() override;

    QCoro::Task<> sync(std::vector<LiveStreamWish> wish);
    QCoro::Task<> acquire(QString streamId, bool isLocal);
    QCoro::Task<> release(QString streamId);
    QCoro::Task<> releaseAll();
    // The stream's view from the moment the engine handed it over, before its id is known; else nullptr.
    QObject* viewOf(const QString& streamId) const;
    // Releases everything without waiting; from now on nobody is told of changes and late creations
    // destroy their view instead of starting it.
    void dispose();

    // Another owner plays and previews on the engine from now on: releases destroy this manager's views
    // but stop no preview or stream, which may be that owner's too.
    void leaveEngineMedia() { m_engineMediaLeft = true; }

    bool isDisposed() const { return m_disposed; }
    // Registered stream ids, in the order they were registered.
    QStringList streamIds() const { return m_order; }
    int pendingCount() const { return int(m_pending.size()); }

Q_SIGNALS:
    void changed();

private:
    struct Canvas {
        QPointer<QObject> view;
        bool isLocal = false;
        std::optional<int> viewId;
        quint64 serial = 0;
    };

    QCoro::Task<> create(QString streamId, bool isLocal, Completer<void> done);
    QCoro::Task<int> waitViewId(Completer<int> viewId);
    static QCoro::Task<> destroyView(RtcEngine* engine, int viewId);
    void notify();

    RtcEngine* m_engine;
    PlayerConfigOf m_playerConfigOf;
    QHash<QString, Canvas> m_canvases;
    QStringList m_order;
    QHash<QString, Completer<void>> m_pending; // creations running
    struct ReleaseChain {
        Completer<void> idle; // completes when the last release of the stream ends
        int running = 0;
    };
    QHash<QString, ReleaseChain> m_releasing;
    quint64 m_nextSerial = 0;
    bool m_disposed = false;
    bool m_engineMediaLeft = false;
};
