/*
 * Keeps one engine canvas per stream id and drives each from creation to destruction. `sync`
 * compares the wished streams with the registered ones, then starts a `release` for each surplus
 * stream and an `acquire` for each wished one. `m_pending` and `m_releasing` hold the work running
 * per stream, and later calls wait on them, so creation and release of one stream do not overlap.
 * The manager can be deleted during a wait, so the coroutines hold a `QPointer` and check it
 * before they touch members again.
 */
#include "live/live_stream_view_manager.h"

#include "utils/async/clock.h"
#include "utils/async/spawn_detached.h"
#include "utils/async/with_timeout.h"
#include "utils/error_text.h"
#include "utils/log.h"

#include <QHash>

namespace {

const QString kLiveViewTag = QStringLiteral("[LiveView]");

} // namespace

LiveStreamViewManager::LiveStreamViewManager(RtcEngine* engine, PlayerConfigOf playerConfigOf,
                                             QObject* parent)
    : QObject(parent)
    , m_engine(engine)
    , m_playerConfigOf(std::move(playerConfigOf)) {}

LiveStreamViewManager::~LiveStreamViewManager() = default;

void LiveStreamViewManager::notify() {
    if (!m_disposed) {
        Q_EMIT changed();
    }
}

QObject* LiveStreamViewManager::viewOf(const QString& streamId) const {
    const auto found = m_canvases.constFind(streamId);
    return found == m_canvases.constEnd() ? nullptr : found->view.data();
}

QCoro::Task<> LiveStreamViewManager::sync(std::vector<LiveStreamWish> wish) {
    QHash<QString, bool> wished;
    QStringList wishOrder;
    for (const LiveStreamWish& w : wish) {
        if (!wished.contains(w.streamId)) {
            wishOrder.append(w.streamId);
        }
        // For a repeated id the first entry fixes the position and the last one fixes `isLocal`: a
        // (remote), b, a (local) gives the order a, b with a as local.
        wished.insert(w.streamId, w.isLocal);
    }
    // Collected into a list of its own because `release` removes ids from `m_order` as soon as it
    // runs, which would disturb a loop over it.
    QStringList unwanted;
    for (const QString& streamId : std::as_const(m_order)) {
        if (!wished.contains(streamId)) {
            unwanted.append(streamId);
        }
    }
    // All start at once; then each is awaited.
    std::vector<QCoro::Task<>> work;
    for (const QString& streamId : std::as_const(unwanted)) {
        work.push_back(release(streamId));
    }
    for (const QString& streamId : std::as_const(wishOrder)) {
        work.push_back(acquire(streamId, wished.value(streamId)));
    }
    for (QCoro::Task<>& task : work) {
        co_await std::move(task);
    }
}

QCoro::Task<> LiveStreamViewManager::acquire(QString streamId, bool isLocal) {
    QPointer self(this);
    while (true) {
        // Checked before `m_canvases`: a release that still waits for a creation leaves the canvas
        // registered, and returning on that canvas would count one that is about to go. After the
        // wait everything is looked up again, since another call may have acted first.
        if (const auto releasing = m_releasing.constFind(streamId); releasing != m_releasing.constEnd()) {
            QCoro::Task<> waiting = releasing->idle.future();
            co_await std::move(waiting);
            if (!self) {
                co_return;
            }
            continue;
        }
        // A canvas is registered before its id arrives, so this can return while playback has not
        // started yet.
        if (m_canvases.contains(streamId)) {
            co_return;
        }
        // Joins the running creation and takes its outcome as it is; a failed one is not retried
        // here.
        if (const auto pending = m_pending.constFind(streamId); pending != m_pending.constEnd()) {
            QCoro::Task<> joining = pending->future();
            co_await std::move(joining);
            co_return;
        }
        break;
    }
    // Entered before `create` starts, with no suspension since the checks above, so a second
    // acquire joins this creation and does not start another.
    Completer<void> done;
    m_pending.insert(streamId, done);
    QCoro::Task<> creating = create(streamId, isLocal, done);
    co_await std::move(creating);
}

// Turns a timeout into -1, which `create` reads as "no id"; other exceptions pass through.
QCoro::Task<int> LiveStreamViewManager::waitViewId(Completer<int> viewId) {
    try {
        QCoro::Task<int> waiting = withTimeout(viewId.future(), viewIdWaitMs);
        co_return co_await std::move(waiting);
    } catch (const TimeoutError&) {
        co_return -1;
    }
}

QCoro::Task<> LiveStreamViewManager::create(QString streamId, bool isLocal, Completer<void> done) {
    QPointer self(this);
    // Kept as a local so the engine can still be reached without going through the manager after a
    // suspension.
    RtcEngine* engine = m_engine;
    // Whatever happens below, the stream's pending entry goes and its waiters go on.
    auto finish = [self, streamId, done]() mutable {
        // The entry is removed before the completion, so a waiter that resumes no longer finds
        // this creation pending.
        if (self) {
            self->m_pending.remove(streamId);
        }
        done.complete();
    };
    Completer<int> viewId;
    QObject* view = nullptr;
    try {
        // The id comes through a callback, separately from the view. The callback holds its own
        // completer, so it may fire before or after the view is returned, or after the wait has
        // timed out.
        QCoro::Task<QObject*> making =
            engine->createCanvasView([viewId](int id) mutable { viewId.complete(id); });
        view = co_await std::move(making);
    } catch (const std::exception& e) {
        logDebug(kLiveViewTag,
                 QStringLiteral("createCanvasView stream=%1: %2").arg(streamId, QString::fromUtf8(e.what())));
    }
    if (!self) {
        done.complete();
        co_return;
    }
    if (!view) {
        logDebug(kLiveViewTag, QStringLiteral("create canvas failed stream=") + streamId);
        finish();
        co_return;
    }
    view->setObjectName(QStringLiteral("live_view_") + streamId);
    // Marks this very canvas, so that after the wait it can be told from another one registered
    // under the same stream id.
    const quint64 serial = ++m_nextSerial;
    if (!m_canvases.contains(streamId)) {
        m_order.append(streamId);
    }
    m_canvases.insert(streamId, Canvas{view, isLocal, std::nullopt, serial});
    notify();

    QCoro::Task<int> waiting = waitViewId(viewId);
    const int id = co_await std::move(waiting);
    if (!self) {
        done.complete();
        co_return;
    }
    if (id < 0) {
        // No id in time: the view stays registered and inert until it is released.
        finish();
        co_return;
    }
    const auto current = m_canvases.find(streamId);
    // The wait may have seen the record removed, replaced or the manager disposed. With serial 3
    // here and 4 in the record, only this creation's own view is destroyed and the newer record
    // stays.
    if (m_disposed || current == m_canvases.end() || current->serial != serial) {
        // Erasing the record also keeps a release that waits for this creation from destroying the
        // same view again: it resumes after `finish` and finds nothing.
        if (m_disposed && current != m_canvases.end() && current->serial == serial) {
            m_canvases.erase(current); // nobody releases it any more, and its view goes now
            m_order.removeOne(streamId);
        }
        QCoro::Task<> destroying = destroyView(engine, id);
        co_await std::move(destroying);
        finish();
        co_return;
    }
    current->viewId = id;
    QCoro::Task<> settling = Clock::instance().sleep(settleMs);
    co_await std::move(settling);
    if (!self) {
        done.complete();
        co_return;
    }
    const RtcCanvas canvas{id, RtcViewMode::AspectFill};
    try {
        if (isLocal) {
            QCoro::Task<> previewing = engine->startPreview(canvas);
            co_await std::move(previewing);
        } else {
            const std::optional<RtcPlayerConfig> config =
                m_playerConfigOf ? m_playerConfigOf(streamId) : std::nullopt;
            QCoro::Task<> playing = engine->startPlayingStream(streamId, canvas, config);
            co_await std::move(playing);
        }
    } catch (...) {
        // A failed start is only logged. The canvas stays registered with its id, so a later
        // acquire does not start it again and a release still destroys it.
        logDebug(kLiveViewTag, QStringLiteral("start %1 failed stream=%2: %3")
                                   .arg(isLocal ? QStringLiteral("preview") : QStringLiteral("play"),
                                        streamId, errorText(std::current_exception())));
    }
    if (!self) {
        done.complete();
        co_return;
    }
    finish();
}

// Static and given the engine, so it works after the manager is gone. Failures are logged and
// swallowed, so callers always reach their own cleanup.
QCoro::Task<> LiveStreamViewManager::destroyView(RtcEngine* engine, int viewId) {
    try {
        QCoro::Task<> destroying = engine->destroyCanvasView(viewId);
        co_await std::move(destroying);
    } catch (...) {
        logDebug(
            kLiveViewTag,
            QStringLiteral("destroyCanvasView %1: %2").arg(viewId).arg(errorText(std::current_exception())));
    }
}

QCoro::Task<> LiveStreamViewManager::release(QString streamId) {
    QPointer self(this);
    // From now until it ends, an acquire of this stream waits for it.
    ReleaseChain& chain = m_releasing[streamId];
    // Counts overlapping releases of one stream. Two of them bring `running` to 2; the first to
    // end leaves 1, the second reaches 0 and completes `idle`, so an acquire waits for both.
    if (chain.running++ == 0) {
        chain.idle = Completer<void>();
    }
    const auto finish = [self, streamId]() {
        if (!self) {
            return;
        }
        const auto found = self->m_releasing.find(streamId);
        if (found != self->m_releasing.end() && --found->running == 0) {
            // The completer is copied out and the entry erased first, so a resumed acquire sees no
            // release when it looks again.
            Completer<void> idle = found->idle;
            self->m_releasing.erase(found);
            idle.complete();
        }
    };
    // One wait is enough, because `acquire` starts no creation for this stream while its
    // `m_releasing` entry exists.
    if (const auto pending = m_pending.constFind(streamId); pending != m_pending.constEnd()) {
        QCoro::Task<> waiting = pending->future();
        co_await std::move(waiting);
        if (!self) {
            co_return;
        }
    }
    const auto found = m_canvases.find(streamId);
    if (found == m_canvases.end()) {
        finish();
        co_return;
    }
    // Copied and unregistered before the next suspension, so an overlapping release finds no
    // record and does not stop or destroy the same canvas twice.
    const Canvas canvas = found.value();
    m_canvases.erase(found);
    m_order.removeOne(streamId);
    notify();
    RtcEngine* engine = m_engine;
    if (!m_engineMediaLeft) {
        try {
            QCoro::Task<> stopping =
                canvas.isLocal ? engine->stopPreview() : engine->stopPlayingStream(streamId);
            co_await std::move(stopping);
        } catch (...) {
            logDebug(kLiveViewTag,
                     QStringLiteral("stop stream=%1: %2").arg(streamId, errorText(std::current_exception())));
        }
    }
    // The record is gone: the engine's side ends even when this manager went meanwhile.
    if (canvas.viewId) {
        QCoro::Task<> destroying = destroyView(engine, *canvas.viewId);
        co_await std::move(destroying);
    }
    finish();
}

QCoro::Task<> LiveStreamViewManager::releaseAll() {
    // A copy, since each release shortens `m_order`. Streams whose view is not yet handed over are
    // not in it.
    const QStringList streams = m_order;
    std::vector<QCoro::Task<>> work;
    for (const QString& streamId : streams) {
        work.push_back(release(streamId));
    }
    for (QCoro::Task<>& task : work) {
        co_await std::move(task);
    }
}

void LiveStreamViewManager::dispose() {
    if (m_disposed) {
        return;
    }
    // Set before the releases start, so their removals emit no `changed` and creations still
    // waiting for an id see it.
    m_disposed = true;
    spawnDetached(this, releaseAll(), kLiveViewTag);
}
