/*
 * Keeps a user's media as files in a folder of their own and tracks for every request whether it
 * is idle, downloading, ready or failed. bindUser picks the folder and has to come first; a
 * request then waits for initialisation, looks for a finished file or a download to join, and
 * otherwise queues, from where pumpQueue starts attempts whose results go back to the waiters
 * through settle. Two marks guard the shared state across suspensions: m_generation, raised by
 * each reset, and a token in each download state that names the attempt owning it. Finished files
 * are recorded in the open store's index, which pruning reads to choose what to delete. There are
 * no locks: work handed to worker threads uses captured values and files, not members.
 */
#include "services/media_cache_service.h"

#include "configs/app_config.h"
#include "local/database_connect_native.h"
#include "local/media_cache_index.h"
#include "local/message_local_store.h"
#include "local/tables/media_cache_entries.h"
#include "models/upload_config.h"
#include "services/media_download_attempt.h"
#include "settings/settings_service.h"
#include "uploads/media_cache_content_key.h"
#include "utils/async/best_effort.h"
#include "utils/async/clock.h"
#include "utils/async/spawn_detached.h"
#include "utils/log.h"
#include "utils/transport_limits.h"

#include <QCoro/QCoroFuture>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QUrl>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <stdexcept>

namespace {

const QString kMediaCacheServiceTag = QStringLiteral("[MediaCache]");
const QString kCapacityKey = QStringLiteral("mediaCacheCapacityGB");
const QString kRefusedHost = QStringLiteral("Refused: not a media provider address");
// Used when no capacity is stored; capacityGb keeps the result between 1 and 10 either way.
constexpr int kDefaultCapacityGb = 5;
constexpr qint64 kGiB = 1073741824;
// Seven days, 604,800,000 ms: how long an unreferenced file may go unused before the idle pass of
// pruneInternal deletes it.
constexpr qint64 kIdleMs = 7LL * 24 * 3600 * 1000;
// Time limits are checked on this beat, so a download may overrun its limit by up to about five
// seconds before it is failed.
constexpr qint64 kWatchdogMs = 5'000;
// The waiting and running limits are separate: 60 s counts from queuedAt, 180 s from startedAt,
// which pumpQueue sets when it hands out a slot.
constexpr qint64 kQueueLimitMs = 60'000;
constexpr qint64 kRunLimitMs = 180'000;
constexpr int kMaxRunning = 2;

// Taken from the same Clock that tickWatchdog reads, so the times stored in states can be compared
// with its nowMs.
QDateTime now() {
    return QDateTime::fromMSecsSinceEpoch(Clock::instance().nowMs());
}

// The media index of the open store; without one, reads give nothing and writes are dropped.
namespace openIndex {

// Asked anew for each operation instead of being kept, because the open store may change or close
// between two calls.
std::optional<MediaCacheIndex> current() {
    const auto store = MessageLocalStore::current();
    return store ? std::optional<MediaCacheIndex>(store->localMediaCacheIndex()) : std::nullopt;
}

bool exists() {
    return bool(MessageLocalStore::current());
}

// The index object lives in this coroutine's frame, so it outlasts the query it started, even
// across the suspension. The other functions here hold it the same way.
QCoro::Task<std::vector<MediaCacheEntry>> listEntries(bool forPrune) {
    std::optional<MediaCacheIndex> index = current();
    if (!index) {
        co_return std::vector<MediaCacheEntry>();
    }
    QCoro::Task<std::vector<MediaCacheEntry>> listing =
        forPrune ? index->listEntriesForPrune() : index->listEntries();
    co_return co_await std::move(listing);
}

QCoro::Task<> upsertReadyFile(qint64 size, QString path, std::optional<QString> providerKey, QString remotePath,
                              MessageType type) {
    std::optional<MediaCacheIndex> index = current();
    if (!index) {
        co_return;
    }
    QCoro::Task<> writing = index->upsertReadyFile(size, path, providerKey, remotePath, type);
    co_await std::move(writing);
}

QCoro::Task<> touchAccess(std::optional<QString> providerKey, QString remotePath, MessageType type) {
    std::optional<MediaCacheIndex> index = current();
    if (!index) {
        co_return;
    }
    QCoro::Task<> touching = index->touchAccess(providerKey, remotePath, type);
    co_await std::move(touching);
}

// Without an open store the answer is 0, which reads as "unreferenced". pruneInternal therefore
// checks that a store exists before it starts to delete by this count.
QCoro::Task<qint64> refCount(QString contentKey) {
    std::optional<MediaCacheIndex> index = current();
    if (!index) {
        co_return 0;
    }
    QCoro::Task<qint64> counting = index->refCount(contentKey);
    co_return co_await std::move(counting);
}

QCoro::Task<qint64> usedBytesForScope(MediaCacheScope scope) {
    std::optional<MediaCacheIndex> index = current();
    if (!index) {
        co_return 0;
    }
    QCoro::Task<qint64> summing = index->usedBytesForScope(scope);
    co_return co_await std::move(summing);
}

QCoro::Task<> deleteEntry(QString contentKey) {
    std::optional<MediaCacheIndex> index = current();
    if (!index) {
        co_return;
    }
    QCoro::Task<> deleting = index->deleteEntry(contentKey);
    co_await std::move(deleting);
}

QCoro::Task<> removeScopeRefs(MediaCacheScope scope) {
    std::optional<MediaCacheIndex> index = current();
    if (!index) {
        co_return;
    }
    QCoro::Task<> dropping = index->removeScopeRefs(scope);
    co_await std::move(dropping);
}

} // namespace openIndex

// Absent, empty and whitespace-only text count alike.
bool isBlank(const std::optional<QString>& text) {
    return !text || text->trimmed().isEmpty();
}

// A folder at that path does not count, so a path is reported ready only for a regular file.
bool fileExists(const QString& path) {
    const QFileInfo info(path);
    return info.exists() && info.isFile();
}

// A missing file counts as 0 bytes, so "new size minus former size" also holds for a first
// download: 500 - 0 = +500.
qint64 fileSizeOr0(const QString& path) {
    const QFileInfo info(path);
    return info.exists() && info.isFile() ? std::max<qint64>(0, info.size()) : 0;
}

// Fine for the UI thread: a handful of entries at most.
void makeDir(const QString& path) {
    // mkpath also succeeds when the folder already exists, so an exception here means it could not
    // be made.
    if (!QDir().mkpath(path)) {
        throw std::runtime_error(QStringLiteral("Cannot create %1").arg(path).toStdString());
    }
}

// Prefetching queues and moves on; the item's state carries the outcome.
QCoro::Task<> discardResult(QCoro::Task<std::optional<QString>> task) {
    // Turns a task with a result into one without, the form the detached prefetches are started
    // in. An exception passes through to whoever runs the task.
    co_await std::move(task);
}

} // namespace

MediaCacheService::MediaCacheService(QObject* parent)
    : QObject(parent) {}

MediaCacheService::~MediaCacheService() {
    // Running attempts are children: they go with this object and abort their transfers without resuming
    // anyone, so no coroutine runs on into a half-destroyed service.
    m_disposed = true;
    // Coroutines that kept the old generation compare it after each wait; m_disposed in turn keeps
    // notifications from being queued or delivered.
    ++m_generation;
}

// ---- Paths

QString MediaCacheService::normalizePath(const QString& path) {
    // Strips the Windows extended-length prefix so one file has one spelling: \\?\C:\a becomes
    // C:\a, and \\?\UNC\srv\share becomes \\srv\share. Paths without the prefix are only trimmed;
    // their slashes stay as they are.
    QString p = path.trimmed();
    static const QString unc = QStringLiteral("\\\\?\\UNC\\");
    static const QString extended = QStringLiteral("\\\\?\\");
    // Tested before the shorter prefix, which it also begins with; the other way round a network
    // path would come out as UNC\srv\share.
    if (p.startsWith(unc)) {
        p = QStringLiteral("\\\\") + p.mid(unc.size());
        p.replace(QLatin1Char('/'), QLatin1Char('\\'));
    } else if (p.startsWith(extended)) {
        p = p.mid(extended.size());
        p.replace(QLatin1Char('/'), QLatin1Char('\\'));
    }
    return p;
}

QString MediaCacheService::userRootDirFor(qint64 userId) {
    // The documents folder the message databases use, so one override moves both.
    const QString documents = QFileInfo(chatDatabaseDirectory()).absolutePath();
    // The media folder sits beside the database folder, not in it: with databases in /d/db, user
    // 42 gets /d/media_cache/user_42.
    return QDir(QDir(documents).filePath(QStringLiteral("media_cache")))
        .filePath(QStringLiteral("user_%1").arg(userId));
}

QString MediaCacheService::contentDir() const {
    // Empty while no user folder is set, so callers check m_rootDir before building a path from
    // it.
    return m_rootDir ? QDir(*m_rootDir).filePath(QStringLiteral("content")) : QString();
}

std::optional<QString> MediaCacheService::localFileFor(const std::optional<QString>& providerKey,
                                                       const QString& remotePath, MessageType type) const {
    // Gives where the file belongs, whether or not it exists. The place is computed from key, path
    // and type alone, so it can be found again without the index. None means no user folder, a
    // blank path, or one that MediaCacheContentKey gives no place for.
    if (!m_rootDir || remotePath.trimmed().isEmpty()) {
        return std::nullopt;
    }
    const std::optional<QString> path =
        MediaCacheContentKey::filePathIn(contentDir(), providerKey, remotePath.trimmed(), type);
    if (!path) {
        return std::nullopt;
    }
    return normalizePath(QDir::toNativeSeparators(*path));
}

std::optional<QString> MediaCacheService::resolveReadyLocalPath(const std::optional<QString>& providerKey,
                                                                const QString& remotePath,
                                                                MessageType type) const {
    // Asks the paths loaded from the index first, since a recorded file may lie elsewhere than the
    // computed place. An entry whose file has since gone is passed over, and the computed place
    // decides.
    const QString contentKey = MediaCacheContentKey::compute(providerKey, remotePath, type);
    const QString known = m_knownReadyFiles.value(contentKey);
    if (!known.trimmed().isEmpty() && fileExists(normalizePath(known))) {
        return normalizePath(known);
    }
    return peekLocalPathFast(providerKey, remotePath, type);
}

// ---- Binding and initialisation

QCoro::Task<> MediaCacheService::bindUser(qint64 userId) {
    if (userId <= 0) {
        co_return;
    }
    // Binding the same user again is free once the folder is set. If an earlier initialisation
    // failed before that, the call goes on and tries again without a reset.
    if (userId == m_boundUserId && m_rootDir) {
        co_return;
    }
    if (userId != m_boundUserId) {
        // Set before the reset, so code that the reset wakes already sees the new user.
        m_boundUserId = userId;
        resetRuntimeState();
    }
    QCoro::Task<> initializing = ensureInitialized();
    co_await std::move(initializing);
}

QCoro::Task<> MediaCacheService::ensureInitialized() {
    if (m_boundUserId <= 0) {
        co_return;
    }
    // One initialisation serves all callers: the first starts it, later ones wait on the same
    // completer. It stays in m_init after success, so from then on the wait ends at once; a reset
    // or a failure empties it.
    if (!m_init) {
        // Copies of a Completer share one result: the copy in m_init, the one given to runInit and
        // the one waited on are answered together.
        Completer<void> done;
        m_init = done;
        m_initStarted = true;
        spawnDetached(this, runInit(done, m_generation), kMediaCacheServiceTag);
    }
    Completer<void> done = *m_init;
    QCoro::Task<> waiting = done.future();
    co_await std::move(waiting);
}

QCoro::Task<> MediaCacheService::runInit(Completer<void> done, quint64 generation) {
    QPointer<MediaCacheService> self(this);
    try {
        QCoro::Task<> initializing = init(generation);
        co_await std::move(initializing);
        done.complete();
    } catch (...) {
        // The next ensureInitialized starts again.
        if (self && generation == m_generation) {
            m_initStarted = false;
            m_init.reset();
        }
        // Passed on even when the service is gone or was reset, because callers may still be
        // waiting on this completer.
        done.fail(std::current_exception());
    }
}

QCoro::Task<> MediaCacheService::init(quint64 generation) {
    if (m_boundUserId <= 0) {
        throw std::runtime_error("MediaCacheService.bindUser must be called before initialization");
    }
    QPointer<MediaCacheService> self(this);
    // The folder is set before the index is read, since it alone makes the file lookups work; the
    // index adds paths on top.
    const QString root = normalizePath(userRootDirFor(m_boundUserId));
    makeDir(root);
    m_rootDir = root;
    ensureContentDirs();
    QCoro::Task<> hydrating = hydrateFromIndex();
    co_await std::move(hydrating);
    // During the wait the user may have signed out or changed. Going on would start a timer for a
    // service already reset.
    if (!self || generation != m_generation) {
        co_return;
    }
    if (m_watchdog) {
        m_watchdog->stop();
        m_watchdog->deleteLater();
    }
    // Made by the Clock and not as a plain QTimer, so it follows the same time as the limits it
    // checks. As a child of the service it cannot outlive it.
    m_watchdog = Clock::instance().createTimer(this);
    connect(m_watchdog, &ClockTimer::timeout, this, &MediaCacheService::tickWatchdog);
    m_watchdog->start(kWatchdogMs);
    // Calls pruneInternal directly: prune first waits for ensureInitialized, which is waiting for
    // this very function, so neither would ever end.
    QCoro::Task<> pruning = pruneInternal();
    co_await std::move(pruning);
}

void MediaCacheService::ensureContentDirs() const {
    const QDir content(contentDir());
    makeDir(content.path());
    // One folder per kind, made up front. A failure throws and fails the initialisation, and the
    // next ensureInitialized tries again.
    for (const char* kind : {"image", "video", "audio", "file"}) {
        const QString dir = content.filePath(QLatin1String(kind));
        if (!QFileInfo::exists(dir)) {
            makeDir(dir);
        }
    }
}

QCoro::Task<> MediaCacheService::hydrateFromIndex() {
    m_knownReadyFiles.clear();
    // Without a store the map stays empty, and files are still found at their computed place by
    // peekLocalPathFast.
    if (!openIndex::exists()) {
        co_return;
    }
    QPointer<MediaCacheService> self(this);
    QCoro::Task<std::vector<MediaCacheEntry>> listing = openIndex::listEntries(false);
    const std::vector<MediaCacheEntry> entries = co_await std::move(listing);
    if (!self) {
        co_return;
    }
    for (const MediaCacheEntry& entry : entries) {
        m_knownReadyFiles.insert(entry.contentKey, normalizePath(entry.localPath));
    }
    // A total measured earlier says nothing about this folder, so the next question for it
    // measures the disk.
    m_cachedTotalStale = true;
}

QCoro::Task<> MediaCacheService::wipeForUser(qint64 userId) {
    if (userId <= 0) {
        co_return;
    }
    if (userId == m_boundUserId) {
        // Stop every writer first, so nothing lands in the folder while it goes.
        m_boundUserId = 0;
        resetRuntimeState();
    }
    // A copy still running would land in the folder after it went.
    const QList<QFuture<QString>> copies = std::exchange(m_localCopies, {});
    for (QFuture<QString> copy : copies) {
        co_await std::move(copy);
    }
    const QString root = normalizePath(userRootDirFor(userId));
    // Deleting a large folder takes time, hence the worker. A folder that is already gone counts
    // as success; files that cannot be removed are only logged, so the caller sees no error.
    QFuture<bool> removing = QtConcurrent::run([root] {
        QDir dir(root);
        return !dir.exists() || dir.removeRecursively();
    });
    const bool removed = co_await std::move(removing);
    if (!removed) {
        logDebug(kMediaCacheServiceTag, QStringLiteral("wipeForUser failed: some files of user %1 remain").arg(userId));
    }
}

void MediaCacheService::resetForSignOut() {
    // Only the memory of the session goes. Files and index rows stay, so the same user finds the
    // media again at the next binding.
    m_boundUserId = 0;
    resetRuntimeState();
}

void MediaCacheService::resetRuntimeState(bool notify) {
    // Raised before anything else, so every coroutine suspended in the old session sees on waking
    // that it is outdated.
    ++m_generation;
    if (m_watchdog) {
        m_watchdog->stop();
        m_watchdog->deleteLater();
        m_watchdog = nullptr;
    }
    // Attempts, initialisation and prune are moved into locals: the members are empty before
    // anyone is woken, and nothing that runs then can change a list being walked.
    const QList<QPointer<MediaDownloadAttempt>> attempts = std::exchange(m_attempts, {});
    std::optional<Completer<void>> init = std::exchange(m_init, std::nullopt);
    std::optional<Completer<void>> prune = std::exchange(m_runningPrune, std::nullopt);
    m_rootDir.reset();
    m_initStarted = false;
    m_states.clear();
    m_pendingByStateKey.clear();
    m_pendingByContentKey.clear();
    m_knownReadyFiles.clear();
    m_queue.clear();
    // Attempts of the old generation do not count down when they end later (see runAttempt), so
    // the counter may start again at 0.
    m_running = 0;
    m_cachedTotalBytes = 0;
    m_cachedTotalStale = true;
    m_pruneRequested = false;

    // Only now, with everything cleared, may stopped attempts and answered waiters run on: whatever they
    // call back finds the service already reset.
    for (const QPointer<MediaDownloadAttempt>& attempt : attempts) {
        if (attempt) {
            // Ends at once; the part file stays for a later resume.
            attempt->cancel();
        }
    }
    completeAllWaiters();
    // Waiters of the dropped initialisation and prune go on and find no user directory.
    if (init) {
        init->complete();
    }
    if (prune) {
        prune->complete();
    }
    // Sent at once and not through the event loop, so listeners drop the old user's states before
    // control returns to the caller.
    if (notify && !m_disposed) {
        Q_EMIT changed();
    }
}

void MediaCacheService::completeAllWaiters() {
    // Emptied before the first waiter is answered, as a woken waiter may make a new request that
    // registers here again.
    const QHash<quint64, Completer<PathResult>> waiters = std::exchange(m_waiters, {});
    for (Completer<PathResult> waiter : waiters) {
        waiter.complete(std::nullopt);
    }
}

void MediaCacheService::dispose() {
    // Silences notifications and stops the time checks; queued and running downloads, states and
    // files are left as they are.
    m_disposed = true;
    if (m_watchdog) {
        m_watchdog->stop();
    }
}

// ---- Reading

MediaDownloadState MediaCacheService::getState(const std::optional<QString>& providerKey,
                                               const QString& remotePath, MediaCacheScope scope,
                                               MessageType type) const {
    const QString stateKey = MediaCacheContentKey::stateKey(providerKey, remotePath, scope, type);
    const auto it = m_states.constFind(stateKey);
    // A stored state other than idle wins, so a failure stays visible until a new request replaces
    // it. With none stored, the disk decides, which is how files from earlier sessions show as
    // ready without any request.
    if (it != m_states.constEnd() && it->status != MediaDownloadStatus::idle) {
        return *it;
    }
    if (const std::optional<QString> ready = resolveReadyLocalPath(providerKey, remotePath, type)) {
        return MediaDownloadState::readyAt(*ready);
    }
    return MediaDownloadState::idle();
}

MediaCacheService::PathResult
MediaCacheService::getLocalPathIfReady(const std::optional<QString>& providerKey, const QString& remotePath,
                                       MediaCacheScope scope, MessageType type) const {
    const MediaDownloadState state = getState(providerKey, remotePath, scope, type);
    // A download in progress may carry a path in its state; only the ready status makes it usable.
    if (state.status == MediaDownloadStatus::ready && !isBlank(state.localPath)) {
        return normalizePath(*state.localPath);
    }
    return std::nullopt;
}

MediaCacheService::PathResult MediaCacheService::peekLocalPathFast(const std::optional<QString>& providerKey,
                                                                   const QString& remotePath,
                                                                   MessageType type) const {
    // Asks only the disk at the computed place, neither states nor index, so it needs no wait and
    // also finds files the index does not list.
    const std::optional<QString> path = localFileFor(providerKey, remotePath, type);
    if (path && fileExists(*path)) {
        return path;
    }
    return std::nullopt;
}

// ---- Downloads

QCoro::Task<MediaCacheService::PathResult>
MediaCacheService::ensureDownloaded(std::optional<QString> providerKey, QString remotePath,
                                    MediaCacheScope scope, MessageType type, bool highPriority,
                                    FetchOrigin origin) {
    QCoro::Task<PathResult> requesting =
        requestDownload(std::move(providerKey), std::move(remotePath), scope, type, highPriority, origin);
    co_return co_await std::move(requesting);
}

QCoro::Task<MediaCacheService::PathResult>
MediaCacheService::requestDownload(std::optional<QString> providerKey, QString remotePath,
                                   MediaCacheScope scope, MessageType type, bool highPriority,
                                   FetchOrigin origin) {
    QPointer<MediaCacheService> self(this);
    QCoro::Task<> initializing = ensureInitialized();
    co_await std::move(initializing);
    if (!self) {
        co_return std::nullopt;
    }
    // Happens when no user was bound, or when a sign-out ended the wait: the reset completes the
    // waiting initialisation and leaves no folder.
    if (!m_rootDir) {
        throw std::runtime_error("The media cache is bound to no user");
    }
    // Something that is no remote path, such as a local file, is answered with none and leaves no
    // failed state behind.
    if (!MediaCacheContentKey::isLikelyRemotePath(remotePath)) {
        co_return std::nullopt;
    }
    // The state key includes the scope, the content key does not. The same picture wanted in two
    // scopes thus has two states but one file and one download.
    const QString stateKey = MediaCacheContentKey::stateKey(providerKey, remotePath, scope, type);
    const QString contentKey = MediaCacheContentKey::compute(providerKey, remotePath, type);

    const MediaDownloadState stored = m_states.value(stateKey, MediaDownloadState::idle());
    // The file is looked up again, since it may have been pruned or deleted after the state was
    // stored. If it has gone, the request goes on and fetches it anew.
    if (stored.status == MediaDownloadStatus::ready && !isBlank(stored.localPath) &&
        fileExists(normalizePath(*stored.localPath))) {
        spawnDetached(this, touchContentAccess(providerKey, remotePath, type), kMediaCacheServiceTag);
        co_return normalizePath(*stored.localPath);
    }

    // Joins a download of the same content, whichever scope asked for it. The completer is copied
    // because settle drops the map entry before it answers.
    if (const auto pending = m_pendingByContentKey.constFind(contentKey);
        pending != m_pendingByContentKey.constEnd()) {
        Completer<PathResult> shared = pending->completer;
        QCoro::Task<PathResult> waiting = shared.future();
        const PathResult result = co_await std::move(waiting);
        // The attempt writes only the state of the request that started it, so a joined request
        // marks its own as ready here. A reset answers waiters with none, and then nothing is
        // written.
        if (self && result && !result->trimmed().isEmpty()) {
            setState(stateKey, MediaDownloadState::readyAt(normalizePath(*result)));
        }
        co_return result;
    }

    const std::optional<QString> target = localFileFor(providerKey, remotePath, type);
    if (!target) {
        // A path whose file name would leave its kind folder: nothing is fetched for it.
        setState(stateKey,
                 stored.copyWith({.status = MediaDownloadStatus::failed,
                                  .error = std::optional<QString>(QStringLiteral("Invalid path"))}));
        co_return std::nullopt;
    }
    // The file is there but no state says so, as after a restart. Writing the index entry again
    // also covers files that never reached the index.
    if (fileExists(*target)) {
        setState(stateKey, MediaDownloadState::readyAt(*target));
        spawnDetached(this, persistReadyEntry(*target, providerKey, remotePath, type), kMediaCacheServiceTag);
        spawnDetached(this, touchContentAccess(providerKey, remotePath, type), kMediaCacheServiceTag);
        co_return *target;
    }
    // Refused before it queues: the failed state lets the views offer the user a try of their own.
    // An unparsable address goes on and fails as such.
    if (const QUrl url = mediaUrlFor(providerKey, remotePath, type);
        url.isValid() && !mayFetch(url, origin)) {
        setState(stateKey, stored.copyWith({.status = MediaDownloadStatus::failed,
                                            .error = std::optional<QString>(kRefusedHost),
                                            .startedAt = std::optional<QDateTime>(),
                                            .queuedAt = std::optional<QDateTime>()}));
        co_return std::nullopt;
    }

    // Marks this attempt as owner of the state. Once another token stands there, the attempt may
    // no longer change it.
    const qint64 token = newToken();
    // queuedAt without startedAt means "waiting for a slot". Former path and error are cleared so
    // that neither shows beside the new progress.
    setState(stateKey, stored.copyWith({.status = MediaDownloadStatus::downloading,
                                        .progress = 0.0,
                                        .localPath = std::optional<QString>(),
                                        .error = std::optional<QString>(),
                                        .token = std::optional<qint64>(token),
                                        .startedAt = std::optional<QDateTime>(),
                                        .queuedAt = std::optional<QDateTime>(now())}));
    Completer<PathResult> completer;
    // The item carries all that the attempt needs, with its own copy of the completer, so it can
    // still be answered after the maps are cleared.
    QueuedDownload item{stateKey, scope, type,   remotePath,        providerKey,
                        *target,  token, origin, ++m_nextPendingId, completer};
    // Registered before the queue runs, so an attempt that ends at once still finds its entries to drop.
    const Pending pending{item.pendingId, completer};
    m_pendingByStateKey.insert(stateKey, pending);
    m_pendingByContentKey.insert(contentKey, pending);
    // Held apart from the two pending maps so that a reset can answer each request once by its id,
    // whatever keys it was entered under.
    m_waiters.insert(item.pendingId, completer);
    // The latest urgent request goes first, also before earlier urgent ones: with a, b waiting,
    // urgent c and then d give d, c, a, b.
    if (highPriority) {
        m_queue.push_front(std::move(item));
    } else {
        m_queue.push_back(std::move(item));
    }
    pumpQueue();
    QCoro::Task<PathResult> waiting = completer.future();
    co_return co_await std::move(waiting);
}

void MediaCacheService::settle(const QueuedDownload& item, const PathResult& result) {
    const QString contentKey = MediaCacheContentKey::compute(item.providerKey, item.remotePath, item.type);
    // The id is compared because the entry may belong to a later request. After a reset, say, item
    // 7 ends late while item 8 is registered under the same key; 8 must stay.
    if (const auto it = m_pendingByStateKey.constFind(item.stateKey);
        it != m_pendingByStateKey.constEnd() && it->id == item.pendingId) {
        m_pendingByStateKey.erase(it);
    }
    if (const auto it = m_pendingByContentKey.constFind(contentKey);
        it != m_pendingByContentKey.constEnd() && it->id == item.pendingId) {
        m_pendingByContentKey.erase(it);
    }
    m_waiters.remove(item.pendingId);
    // Answered last: code woken by the result finds the entries gone and can make a new request
    // instead of joining a finished one.
    Completer<PathResult> completer = item.completer;
    completer.complete(result);
}

void MediaCacheService::pumpQueue() {
    // Fills the free slots and stops: with one attempt running and three items waiting, one starts
    // and two stay queued. It is called after each enqueue and each ended attempt, and by the
    // watchdog.
    while (m_running < kMaxRunning && !m_queue.empty()) {
        QueuedDownload item = std::move(m_queue.front());
        m_queue.pop_front();
        const auto it = m_states.constFind(item.stateKey);
        // The state must still be the one this item set. clearScope removes it and a queue timeout
        // changes its token; in both cases the item is dropped here and its waiter gets none.
        if (it != m_states.constEnd() && it->status == MediaDownloadStatus::downloading &&
            it->token == item.token) {
            // Counted before the attempt starts, as it may end at once and count down again.
            ++m_running;
            // From here the 180 s limit runs in place of the 60 s one; emptying queuedAt ends the
            // waiting time.
            setState(item.stateKey, it->copyWith({.startedAt = std::optional<QDateTime>(now()),
                                                  .queuedAt = std::optional<QDateTime>()}));
            spawnDetached(this, runAttempt(std::move(item), m_generation), kMediaCacheServiceTag);
        } else {
            // Replaced, failed, made ready or cleared while it waited.
            settle(item, std::nullopt);
        }
    }
}

QCoro::Task<> MediaCacheService::runAttempt(QueuedDownload item, quint64 generation) {
    QPointer<MediaCacheService> self(this);
    // Stays none when the download throws, so waiters get an answer on every way out and no
    // exception.
    PathResult result;
    try {
        QCoro::Task<PathResult> downloading = downloadToFile(item, generation);
        result = co_await std::move(downloading);
    } catch (const std::exception& e) {
        logDebug(kMediaCacheServiceTag, QStringLiteral("download failed: %1").arg(QString::fromUtf8(e.what())));
    }
    if (!self) {
        co_return;
    }
    const bool current = generation == m_generation;
    if (current) {
        // A reset has already set the counter to 0, so an outdated attempt must not take a slot
        // from the new session. The floor of 0 covers a count the watchdog corrected in between.
        m_running = std::max(0, m_running - 1);
    }
    // Done for outdated attempts too; the id check in settle keeps them from dropping newer
    // entries.
    settle(item, result);
    if (current) {
        pumpQueue();
    }
}

bool MediaCacheService::ownsState(const QString& stateKey, qint64 token) const {
    const auto it = m_states.constFind(stateKey);
    // A state without a token is owned by nobody, which is how states made ready from the disk
    // keep former attempts from writing over them.
    return it != m_states.constEnd() && it->token && *it->token == token;
}

qint64 MediaCacheService::maxBytesFor(MessageType type) {
    // A body the service sends without end must stop somewhere even before the upload limits are known,
    // and limits from the service are cut to what the client ever stores.
    const qint64 ceiling =
        type == MessageType::image ? TransportLimits::pictureFileBytes : TransportLimits::mediaFileBytes;
    const std::optional<UploadConfig> config = UploadConfig::loadCached();
    if (!config || !config->limits) {
        return ceiling;
    }
    const UploadLimits& limits = *config->limits;
    qint64 limit = 0;
    switch (type) {
    case MessageType::image:
        limit = limits.imageMaxSize;
        break;
    case MessageType::audio:
        // Audio and file limits of 0 or less count as not given and fall back to the video limit.
        // If that is not given either, the client's ceiling applies.
        limit = limits.audioMaxSize > 0 ? limits.audioMaxSize : limits.videoMaxSize;
        break;
    case MessageType::file:
        limit = limits.fileMaxSize > 0 ? limits.fileMaxSize : limits.videoMaxSize;
        break;
    default:
        limit = limits.videoMaxSize;
        break;
    }
    return limit > 0 ? std::min(limit, TransportLimits::mediaFileBytes) : ceiling;
}

bool MediaCacheService::isServiceHostAddress(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    // An address that carries user info is turned down, whatever its host.
    if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty()) {
        return false;
    }
    // Plain http passes only for a loopback host, such as a service on the same machine.
    if (scheme != QLatin1String("https") &&
        !(scheme == QLatin1String("http") && AppConfig::isLoopbackHost(url.host()))) {
        return false;
    }
    const int defaultPort = scheme == QLatin1String("https") ? 443 : 80;
    const AppConfig& config = AppConfig::instance();
    QStringList hosts = config.apiHosts();
    hosts.append(config.mediaHost());
    for (const QString& host : std::as_const(hosts)) {
        // Configured hosts are read as full addresses: an entry without a scheme matches nothing,
        // since the schemes are compared below.
        const QUrl base(host.trimmed(), QUrl::StrictMode);
        // Scheme, host and port must all agree, with missing ports filled in: for https, no port
        // equals 443, while 8443 differs. The path plays no part, unlike in isProviderAddress.
        if (base.isValid() && !base.host().isEmpty() && base.scheme().toLower() == scheme &&
            base.host().compare(url.host(), Qt::CaseInsensitive) == 0 &&
            base.port(defaultPort) == url.port(defaultPort)) {
            return true;
        }
    }
    return false;
}

bool MediaCacheService::mayFetch(const QUrl& url, FetchOrigin origin) {
    // Configured providers and the service's own hosts may be fetched from by any origin. Beyond
    // them, only a user's action may reach other hosts, and then over https or, on loopback, http.
    if (isProviderAddress(url) || isServiceHostAddress(url)) {
        return true;
    }
    if (origin != FetchOrigin::userAction || !url.isValid() || url.host().isEmpty() ||
        !url.userInfo().isEmpty()) {
        return false;
    }
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String("https") ||
           (scheme == QLatin1String("http") && AppConfig::isLoopbackHost(url.host()));
}

QUrl MediaCacheService::mediaUrlFor(const std::optional<QString>& providerKey, const QString& remotePath,
                                    MessageType type) {
    const QString provider = MediaCacheContentKey::effectiveProviderKey(providerKey, remotePath, type);
    const QString address = UploadConfig::resolveMediaUrl(remotePath, provider);
    // An empty or malformed address gives an invalid QUrl, which requestDownload lets pass and
    // downloadToFile turns into a failed state.
    return address.isEmpty() ? QUrl() : QUrl(address, QUrl::StrictMode);
}

bool MediaCacheService::isProviderAddress(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty()) {
        return false;
    }
    if (scheme != QLatin1String("https") &&
        !(scheme == QLatin1String("http") && AppConfig::isLoopbackHost(url.host()))) {
        return false;
    }
    const std::optional<UploadConfig> config = UploadConfig::loadCached();
    // With no configuration cached there are no providers to compare with, so no address counts as
    // one.
    if (!config) {
        return false;
    }
    const QString path = url.path(QUrl::FullyEncoded);
    for (const UploadProvider& provider : config->providers) {
        const QUrl base(provider.publicBaseUrl.trimmed(), QUrl::StrictMode);
        if (!base.isValid() || base.host().isEmpty()) {
            continue;
        }
        QString basePath = base.path(QUrl::FullyEncoded);
        // The closing slash makes the prefix end at a whole folder name: base /media becomes
        // /media/, which matches /media/a.jpg but not /media2/a.jpg. A base without a path becomes
        // / and matches the whole host.
        if (!basePath.endsWith(QLatin1Char('/'))) {
            basePath += QLatin1Char('/');
        }
        if (base.scheme().toLower() == scheme && base.host().compare(url.host(), Qt::CaseInsensitive) == 0 &&
            base.port(scheme == QLatin1String("https") ? 443 : 80) ==
                url.port(scheme == QLatin1String("https") ? 443 : 80) &&
            path.startsWith(basePath) && !path.contains(QLatin1String("/../"))) {
            return true;
        }
    }
    return false;
}

QCoro::Task<MediaCacheService::PathResult> MediaCacheService::downloadToFile(QueuedDownload item,
                                                                             quint64 generation) {
    QPointer<MediaCacheService> self(this);
    const QString stateKey = item.stateKey;
    const qint64 token = item.token;
    // Captures by value, because it is also called from the attempt. self is tested first; the
    // generation and token are read through it only while the service exists.
    auto stillOwned = [self, stateKey, token, generation] {
        return self && generation == self->m_generation && self->ownsState(stateKey, token);
    };
    QString failure;
    try {
        const QString target = item.targetFile;
        makeDir(QFileInfo(target).absolutePath());
        const QUrl url = mediaUrlFor(item.providerKey, item.remotePath, item.type);
        if (!url.isValid()) {
            throw std::runtime_error("Invalid url");
        }
        // Checked again: the configuration may have changed while the item waited.
        if (!mayFetch(url, item.origin)) {
            throw std::runtime_error(kRefusedHost.toStdString());
        }
        MediaDownloadAttempt::Request request;
        request.url = url;
        // Beside the target, so the final move is a rename within one folder and a partial body
        // never stands under the final name.
        request.partPath = target + QStringLiteral(".part");
        request.maxBytes = maxBytesFor(item.type);
        request.stillWanted = stillOwned;
        // Progress from an attempt that lost its state is dropped; otherwise it would turn a
        // failed or newer state back into downloading.
        request.onProgress = [self, stateKey, stillOwned](double progress) {
            if (!stillOwned()) {
                return;
            }
            const MediaDownloadState current = self->m_states.value(stateKey);
            self->setState(
                stateKey,
                current.copyWith({.status = MediaDownloadStatus::downloading, .progress = progress}), true);
        };
        QPointer<MediaDownloadAttempt> attempt = new MediaDownloadAttempt(std::move(request), this);
        // Listed so that resetRuntimeState can cancel it.
        m_attempts.append(attempt);
        QCoro::Task<MediaDownloadAttempt::Outcome> running = attempt->run();
        const MediaDownloadAttempt::Outcome outcome = co_await std::move(running);
        if (attempt) {
            attempt->deleteLater();
        }
        if (!self) {
            co_return std::nullopt;
        }
        m_attempts.removeAll(attempt);
        m_attempts.removeAll(nullptr);
        // Stopped means no longer wanted: whoever stopped it has taken care of the state, so no
        // failure is written.
        if (outcome.end == MediaDownloadAttempt::End::stopped) {
            co_return std::nullopt;
        }
        if (outcome.end == MediaDownloadAttempt::End::failed) {
            // Thrown so that transfer errors, refused addresses and file errors share the handler
            // below, which writes the failed state.
            throw std::runtime_error(outcome.error.toStdString());
        }
        if (generation != m_generation) {
            // Reset while the last bytes arrived: the part file stays for whoever comes next.
            co_return std::nullopt;
        }
        // Read before the old file goes, so the total changes by the difference only: 300 bytes
        // replaced by 500 add 200.
        const qint64 formerSize = fileSizeOr0(target);
        // QFile::rename does not overwrite an existing file, so the old one has to go first.
        if (QFileInfo::exists(target)) {
            QFile::remove(target);
        }
        if (!QFile::rename(target + QStringLiteral(".part"), target)) {
            throw std::runtime_error(
                QStringLiteral("Cannot move the download to %1").arg(target).toStdString());
        }
        // If the state changed hands, it is left alone, but the finished file is still kept and
        // its path returned to the waiters.
        if (stillOwned()) {
            adjustCachedTotalBytes(fileSizeOr0(target) - formerSize);
            MediaDownloadState ready = MediaDownloadState::readyAt(normalizePath(target));
            ready.token = token;
            ready.startedAt = now();
            setState(stateKey, ready);
            spawnDetached(this, persistReadyEntry(target, item.providerKey, item.remotePath, item.type),
                          kMediaCacheServiceTag);
            requestPruneDetached();
        }
        co_return normalizePath(target);
    } catch (const std::exception& e) {
        failure = QString::fromUtf8(e.what());
    }
    if (self && generation == m_generation) {
        const MediaDownloadState current = m_states.value(stateKey, MediaDownloadState::idle());
        // Only the owner may report its failure. After a timeout or a cleared scope the token no
        // longer matches, and the state stays as it was left.
        if (current.token && *current.token == token) {
            setState(stateKey, current.copyWith({.status = MediaDownloadStatus::failed,
                                                 .error = std::optional<QString>(failure),
                                                 .startedAt = std::optional<QDateTime>(),
                                                 .queuedAt = std::optional<QDateTime>()}));
        }
    }
    co_return std::nullopt;
}

void MediaCacheService::tickWatchdog() {
    // Recounts the slots in use from the states themselves, which are what decides whether an
    // attempt still counts as running.
    int runningStates = 0;
    for (const MediaDownloadState& state : std::as_const(m_states)) {
        if (state.status == MediaDownloadStatus::downloading && state.startedAt) {
            ++runningStates;
        }
    }
    // A timed-out download has failed and no longer counts, which frees its slot even if its
    // attempt has not ended: with two such, m_running goes from 2 to 0 and two waiting items can
    // start.
    if (runningStates != m_running) {
        m_running = runningStates;
        pumpQueue();
    }
    const qint64 nowMs = Clock::instance().nowMs();
    bool pump = false;
    // Walks a copy of the keys, since failByWatchdog writes to m_states inside the loop; each
    // state is looked up afresh.
    const QStringList keys = m_states.keys();
    for (const QString& key : keys) {
        const auto it = m_states.constFind(key);
        if (it == m_states.constEnd() || it->status != MediaDownloadStatus::downloading) {
            continue;
        }
        if (!it->startedAt) {
            // Exactly 60,000 ms of waiting is still allowed, 60,001 is not. An item within its
            // time asks for one more pass over the queue after the loop, in case a slot is free.
            if (!it->queuedAt || nowMs - it->queuedAt->toMSecsSinceEpoch() <= kQueueLimitMs) {
                pump = true;
            } else {
                failByWatchdog(key, QStringLiteral("QueueTimeout"));
            }
        } else if (nowMs - it->startedAt->toMSecsSinceEpoch() > kRunLimitMs) {
            failByWatchdog(key, QStringLiteral("Timeout"));
        }
    }
    if (pump) {
        pumpQueue();
    }
}

void MediaCacheService::failByWatchdog(const QString& stateKey, const QString& error) {
    const MediaDownloadState current = m_states.value(stateKey);
    MediaDownloadState failed;
    failed.status = MediaDownloadStatus::failed;
    failed.progress = current.progress;
    failed.localPath = current.localPath;
    failed.error = error;
    // The new token takes the state from its attempt: a running one finds stillWanted false, and a
    // queued one is dropped when pumpQueue reaches it. The times stay empty, so the watchdog
    // leaves this state alone.
    failed.token = newToken();
    setState(stateKey, failed);
    m_pendingByStateKey.remove(stateKey);
}

qint64 MediaCacheService::newToken() {
    // Microseconds, low 31 bits; a running count fills the microseconds the clock does not give, so two
    // attempts made in the same instant still tell their states apart.
    static qint64 count = 0;
    // At 1,000 ms on the clock and a count of 7 the token is 1,000,007. The masked value wraps
    // round after about 36 minutes, so tokens can be compared for equality but not by age.
    count = (count + 1) % 1000;
    return (Clock::instance().nowMs() * 1000 + count) & 0x7fffffff;
}

// ---- States and notification

void MediaCacheService::setState(const QString& stateKey, const MediaDownloadState& state,
                                 bool throttleProgress) {
    const auto previousIt = m_states.constFind(stateKey);
    // Copied before the insert, which overwrites the value the iterator points to.
    const std::optional<MediaDownloadState> previous =
        previousIt != m_states.constEnd() ? std::optional<MediaDownloadState>(*previousIt) : std::nullopt;
    m_states.insert(stateKey, state);
    // Writing an equal state again wakes no listener.
    if (previous && *previous == state) {
        return;
    }
    if (throttleProgress && previous) {
        // Compares the two states with progress left out, so a change of status, path, error or
        // token is reported even when progress is throttled.
        MediaDownloadState sameProgress = state;
        sameProgress.progress = previous->progress;
        if (sameProgress == *previous && std::abs(state.progress - previous->progress) < 0.01 &&
            state.progress > 0.0 && state.progress < 1.0) {
            return;
        }
    }
    notifyListenersSafely();
}

void MediaCacheService::notifyListenersSafely() {
    // Changes made before the queued delivery runs share it: ten states set in one go give one
    // signal.
    if (m_disposed || m_notificationPending) {
        return;
    }
    m_notificationPending = true;
    // One delivery per turn of the event loop, never while a paint is running.
    QMetaObject::invokeMethod(this, &MediaCacheService::deliverNotification, Qt::QueuedConnection);
}

void MediaCacheService::deliverNotification() {
    if (m_disposed) {
        return;
    }
    // Cleared before the signal, so a change made by a listener during it queues a further
    // delivery instead of being lost.
    m_notificationPending = false;
    // An exception from a listener is logged and ends here; it must not pass into the event loop
    // that made this call.
    try {
        Q_EMIT changed();
    } catch (const std::exception& e) {
        logLine(QStringLiteral("[MediaCache] notifyListeners 异常: %1\n").arg(QString::fromUtf8(e.what())));
    } catch (...) {
        logLine(QStringLiteral("[MediaCache] notifyListeners 异常: unknown\n"));
    }
}

// ---- Index

QCoro::Task<> MediaCacheService::persistReadyEntry(QString localPath, std::optional<QString> providerKey,
                                                   QString remotePath, MessageType type) {
    if (!openIndex::exists()) {
        co_return;
    }
    QPointer<MediaCacheService> self(this);
    const quint64 generation = m_generation;
    const QString path = normalizePath(localPath);
    // Read from the disk when the entry is written, so the index holds the size that the capacity
    // pass later adds up.
    const qint64 size = fileSizeOr0(path);
    QCoro::Task<> writing = openIndex::upsertReadyFile(size, path, providerKey, remotePath, type);
    co_await std::move(writing);
    // After a reset the map belongs to another session, and this path must not enter it.
    if (!self || generation != m_generation) {
        co_return;
    }
    m_knownReadyFiles.insert(MediaCacheContentKey::compute(providerKey, remotePath, type), path);
    // The next question for the total measures the folder instead of relying on added differences.
    m_cachedTotalStale = true;
}

QCoro::Task<> MediaCacheService::touchContentAccess(std::optional<QString> providerKey, QString remotePath,
                                                    MessageType type) {
    if (!openIndex::exists()) {
        co_return;
    }
    // Renews the last access time, which the idle pass of pruneInternal compares with its cutoff.
    QCoro::Task<> touching = openIndex::touchAccess(providerKey, remotePath, type);
    co_await std::move(touching);
}

// ---- Local copies

QCoro::Task<> MediaCacheService::registerLocalCopy(QString localPath, std::optional<QString> providerKey,
                                                   QString remotePath, MediaCacheScope scope,
                                                   MessageType type) {
    QPointer<MediaCacheService> self(this);
    QCoro::Task<> initializing = ensureInitialized();
    co_await std::move(initializing);
    if (!self) {
        co_return;
    }
    if (!m_rootDir) {
        throw std::runtime_error("The media cache is bound to no user");
    }
    const QString source = normalizePath(localPath);
    // A source that no longer exists is passed over silently: no state is set, and a later request
    // downloads the media as usual.
    if (!fileExists(source)) {
        co_return;
    }
    const quint64 generation = m_generation;
    // Kept as a copy, because a sign-out during the copying empties m_rootDir and discardLateWrite
    // still needs to know whose folder was written to.
    const QString userRoot = *m_rootDir;
    const QString stateKey = MediaCacheContentKey::stateKey(providerKey, remotePath, scope, type);
    QString failure;
    try {
        const std::optional<QString> target = localFileFor(providerKey, remotePath, type);
        if (!target) {
            throw std::runtime_error("Invalid path");
        }
        const qint64 formerSize = fileSizeOr0(*target);
        makeDir(QFileInfo(*target).absolutePath());
        // The source may already be the cached file; copying would then remove it before the
        // rename. A target that does not exist has an empty canonical path and so differs from any
        // existing source.
        if (QFileInfo(source).canonicalFilePath() != QFileInfo(*target).canonicalFilePath()) {
            // Copied under a temporary name first, so a half-written file is never taken for a
            // ready one.
            const QString temp = *target + QStringLiteral(".tmp_%1").arg(Clock::instance().nowMs() * 1000);
            const QString dest = *target;
            // Copies can be large: done on a worker.
            QFuture<QString> copying = QtConcurrent::run([source, temp, dest]() -> QString {
                QDir().mkpath(QFileInfo(temp).absolutePath());
                QFile::remove(temp);
                if (!QFile::copy(source, temp)) {
                    return QStringLiteral("Cannot copy %1").arg(source);
                }
                // The old file goes only after the new copy is complete, so a failed copy leaves
                // the former one in place.
                if (QFileInfo::exists(dest) && !QFile::remove(dest)) {
                    QFile::remove(temp);
                    return QStringLiteral("Cannot replace %1").arg(dest);
                }
                if (!QFile::rename(temp, dest)) {
                    QFile::remove(temp);
                    return QStringLiteral("Cannot move the copy to %1").arg(dest);
                }
                // An empty text stands for success; errors travel as text and are thrown on the
                // service's side.
                return QString();
            });
            // Finished copies are dropped whenever a new one is added, which keeps the list short.
            // wipeForUser waits for those still in it.
            m_localCopies.removeIf([](const QFuture<QString>& copy) { return copy.isFinished(); });
            m_localCopies.append(copying);
            const QString copyError = co_await std::move(copying);
            if (!self) {
                co_return;
            }
            if (generation != m_generation) {
                // Signed out or switched user meanwhile: the copy is nobody's now.
                discardLateWrite(copyError.isEmpty() ? QStringList{dest, temp} : QStringList{temp}, userRoot);
                co_return;
            }
            if (!copyError.isEmpty()) {
                throw std::runtime_error(copyError.toStdString());
            }
            adjustCachedTotalBytes(fileSizeOr0(dest) - formerSize);
        }
        // Also reached without copying, when the source already was the target; state and index
        // are brought up to date all the same.
        setState(stateKey, MediaDownloadState::readyAt(*target));
        spawnDetached(this, persistReadyEntry(*target, providerKey, remotePath, type), kMediaCacheServiceTag);
        requestPruneDetached();
        co_return;
    } catch (const std::exception& e) {
        failure = QString::fromUtf8(e.what());
    }
    if (self && generation == m_generation) {
        MediaDownloadState failed;
        failed.status = MediaDownloadStatus::failed;
        failed.error = failure;
        setState(stateKey, failed);
    }
}

void MediaCacheService::discardLateWrite(const QStringList& files, const QString& userRoot) const {
    // The files go in any case; the check that follows only decides whether emptied folders may go
    // as well.
    for (const QString& file : files) {
        QFile::remove(file);
    }
    if (m_rootDir && QDir::cleanPath(*m_rootDir) == QDir::cleanPath(userRoot)) {
        // Bound to that user again: the folders are in use.
        return;
    }
    const QString root = QDir::cleanPath(userRoot);
    for (const QString& file : files) {
        // Up to and including the user's root, as long as each folder is empty (rmdir refuses otherwise).
        QString dir = QDir::cleanPath(QFileInfo(file).absolutePath());
        // For /r/content/image/a.jpg under root /r this tries /r/content/image, /r/content and /r,
        // and stops at the first that is not empty. The slash in the comparison keeps root user_1
        // from matching user_12.
        while ((dir == root || dir.startsWith(root + QLatin1Char('/'))) && QDir().rmdir(dir)) {
            // Without this stop the next round would still end, but only after working out a
            // folder above the user's own.
            if (dir == root) {
                break;
            }
            dir = QDir::cleanPath(QFileInfo(dir).absolutePath());
        }
    }
}

// ---- Prefetching

std::optional<QString> MediaCacheService::resolveVideoThumbnailRemotePath(const MessageMedia& media) {
    // The message's own poster goes first, then its thumbnail; only with neither is a path derived
    // from the video's.
    if (!isBlank(media.posterPath)) {
        return media.posterPath->trimmed();
    }
    if (!isBlank(media.thumbnailPath)) {
        return media.thumbnailPath->trimmed();
    }
    if (media.path.trimmed().isEmpty()) {
        return std::nullopt;
    }
    // The same derivation the stored references use, so a prefetched poster is a referenced one.
    return MessageMediaRefs::deriveVideoPosterPath(media.path);
}

QCoro::Task<> MediaCacheService::prefetchMessage(ChatMessage message, MediaCacheScope scope) {
    if (message.type == MessageType::text || message.type == MessageType::linkCard ||
        message.type == MessageType::redPacket || !message.media) {
        co_return;
    }
    const MessageMedia& media = *message.media;
    const QString path = media.path.trimmed();
    if (path.isEmpty() || !MediaCacheContentKey::isLikelyRemotePath(path) ||
        (media.bytes && !media.bytes->isEmpty())) {
        co_return;
    }
    // Automatic work fetches only from the configured providers; anything else waits for the user.
    auto automaticAllowed = [&media](const QString& remote, MessageType type) {
        return mayFetch(mediaUrlFor(media.providerKey, remote, type), FetchOrigin::automatic);
    };
    // Only idle media is requested: ready or running media needs nothing, and a failed one is not
    // tried again automatically. The request goes to the back of the queue, behind what the user
    // is waiting for.
    if (getState(media.providerKey, path, scope, message.type).status == MediaDownloadStatus::idle &&
        automaticAllowed(path, message.type)) {
        spawnDetached(this,
                      discardResult(requestDownload(media.providerKey, path, scope, message.type, false,
                                                    FetchOrigin::automatic)),
                      kMediaCacheServiceTag);
    }
    if (message.type != MessageType::video) {
        co_return;
    }
    // A video brings a second request for its poster, with its own state of type image, so the
    // poster may be ready long before the video or be allowed when the video is not.
    const std::optional<QString> poster = resolveVideoThumbnailRemotePath(media);
    if (poster &&
        getState(media.providerKey, *poster, scope, MessageType::image).status == MediaDownloadStatus::idle &&
        automaticAllowed(*poster, MessageType::image)) {
        spawnDetached(this,
                      discardResult(requestDownload(media.providerKey, *poster, scope, MessageType::image,
                                                    false, FetchOrigin::automatic)),
                      kMediaCacheServiceTag);
    }
}

QCoro::Task<> MediaCacheService::prefetchMessages(QList<ChatMessage> messages, MediaCacheScope scope) {
    QPointer<MediaCacheService> self(this);
    QCoro::Task<> initializing = ensureInitialized();
    co_await std::move(initializing);
    for (const ChatMessage& message : messages) {
        // Checked for each message, as the service may be reset between two of them; without a
        // folder each request would throw.
        if (!self || !m_rootDir) {
            co_return;
        }
        QCoro::Task<> prefetching = prefetchMessage(message, scope);
        co_await std::move(prefetching);
    }
}

// ---- Capacity and pruning

int MediaCacheService::capacityGb() const {
    // Clamped on reading as well as on writing, so a stored 0 acts as 1 and a stored 50 as 10.
    return std::clamp(SettingsService::instance().getValue<int>(kCapacityKey, kDefaultCapacityGb), 1, 10);
}

QCoro::Task<> MediaCacheService::setCapacityGb(int gb) {
    QPointer<MediaCacheService> self(this);
    QCoro::Task<> storing = SettingsService::instance().setValue(kCapacityKey, std::clamp(gb, 1, 10));
    co_await std::move(storing);
    if (!self) {
        co_return;
    }
    QCoro::Task<> initializing = ensureInitialized();
    co_await std::move(initializing);
    if (!self) {
        co_return;
    }
    // A smaller capacity takes effect at once instead of waiting for the next download to ask for
    // a prune.
    QCoro::Task<> pruning = prune();
    co_await std::move(pruning);
    if (self) {
        notifyListenersSafely();
    }
}

void MediaCacheService::requestPruneDetached() {
    spawnDetached(this, prune(), kMediaCacheServiceTag);
}

QCoro::Task<> MediaCacheService::prune() {
    QPointer<MediaCacheService> self(this);
    QCoro::Task<> initializing = ensureInitialized();
    co_await std::move(initializing);
    if (!self) {
        co_return;
    }
    const quint64 generation = m_generation;
    // The flag asks for a run that starts after this moment. Requests made during a run cannot
    // rely on it, but they share one further run: three of them lead to one more, not three.
    m_pruneRequested = true;
    while (self && generation == m_generation && m_pruneRequested) {
        if (!m_runningPrune) {
            // Cleared before the run starts, so a request that comes during it sets the flag again
            // and is not lost.
            m_pruneRequested = false;
            Completer<void> running;
            m_runningPrune = running;
            std::exception_ptr error;
            try {
                QCoro::Task<> pruning = pruneInternal();
                co_await std::move(pruning);
            } catch (...) {
                error = std::current_exception();
            }
            if (self && generation == m_generation) {
                // Emptied before the waiters are answered; they would otherwise find a finished
                // run and join it again. After a reset the member may hold a newer run and is left
                // alone.
                m_runningPrune.reset();
            }
            if (error) {
                // Joined callers are answered before the exception leaves, or they would wait for
                // a run that has ended.
                running.fail(error);
                std::rethrow_exception(error);
            }
            running.complete();
        } else {
            Completer<void> running = *m_runningPrune;
            // Its starter reports a failure to its own caller; this request still gets its own run.
            QCoro::Task<bool> joined = bestEffort(running.future(), kMediaCacheServiceTag, QStringLiteral("joined prune"));
            co_await std::move(joined);
        }
    }
}

QCoro::Task<> MediaCacheService::pruneInternal() {
    if (!m_rootDir) {
        co_return;
    }
    // Without the index nobody can tell which files are still referenced, so nothing is deleted.
    if (!openIndex::exists()) {
        m_cachedTotalStale = true;
        co_return;
    }
    QPointer<MediaCacheService> self(this);
    const quint64 generation = m_generation;
    // Tested after each wait: a reset in between means that the folder and index now belong to
    // another session.
    auto gone = [&] { return !self || generation != m_generation; };
    const qint64 capacityBytes = qint64(capacityGb()) * kGiB;
    const qint64 cutoff = Clock::instance().nowMs() - kIdleMs;

    // Idle pass: unreferenced files unused for a week.
    QCoro::Task<std::vector<MediaCacheEntry>> listing = openIndex::listEntries(true);
    std::vector<MediaCacheEntry> entries = co_await std::move(listing);
    for (const MediaCacheEntry& entry : entries) {
        if (gone()) {
            co_return;
        }
        // Counted right before the decision, since a message may have gained a reference after the
        // list was read. A referenced file stays however long it has been unused.
        QCoro::Task<qint64> counting = openIndex::refCount(entry.contentKey);
        const qint64 refs = co_await std::move(counting);
        if (gone()) {
            co_return;
        }
        if (refs < 1 && entry.lastAccessAtMs < cutoff) {
            QCoro::Task<> deleting = deleteIndexedEntry(entry);
            co_await std::move(deleting);
        }
    }
    if (gone()) {
        co_return;
    }

    // Capacity pass: least recently used unreferenced files while the index exceeds the capacity.
    QCoro::Task<std::vector<MediaCacheEntry>> relisting = openIndex::listEntries(true);
    entries = co_await std::move(relisting);
    qint64 sum = 0;
    for (const MediaCacheEntry& entry : entries) {
        sum += entry.fileSize;
    }
    while (sum > capacityBytes) {
        if (gone()) {
            co_return;
        }
        std::optional<MediaCacheEntry> victim;
        // The first unreferenced entry in the order the index lists them is the one to go.
        for (const MediaCacheEntry& entry : entries) {
            QCoro::Task<qint64> counting = openIndex::refCount(entry.contentKey);
            const qint64 refs = co_await std::move(counting);
            if (gone()) {
                co_return;
            }
            if (refs < 1) {
                victim = entry;
                break;
            }
        }
        // Everything left is referenced, so the cache stays above its capacity; without this exit
        // the loop would not end.
        if (!victim) {
            break;
        }
        QCoro::Task<> deleting = deleteIndexedEntry(*victim);
        co_await std::move(deleting);
        if (gone()) {
            co_return;
        }
        // With 6 GiB indexed, a capacity of 5 and a victim of 2, the sum drops to 4 and the loop
        // ends after one deletion.
        sum -= victim->fileSize;
        QCoro::Task<std::vector<MediaCacheEntry>> again = openIndex::listEntries(true);
        entries = co_await std::move(again);
    }
    if (gone()) {
        co_return;
    }
    // Besides the log line, this measurement renews the cached total that getUsedBytes returns.
    QCoro::Task<qint64> measuring = dirSizeBytes(contentDir());
    const qint64 total = co_await std::move(measuring);
    logDebug(kMediaCacheServiceTag, QStringLiteral("prune done: %1 bytes in the cache").arg(total));
}

QCoro::Task<> MediaCacheService::deleteIndexedEntry(MediaCacheEntry entry) {
    const QString path = normalizePath(entry.localPath);
    // Only files of this cache: an edited index never steers a deletion elsewhere.
    if (!path.isEmpty() && m_rootDir && MediaCacheIndex::liesInside(path, *m_rootDir) && fileExists(path)) {
        QFile::remove(path);
    }
    m_knownReadyFiles.remove(entry.contentKey);
    // The row goes even when its file was missing or outside the folder, so a stale entry cannot
    // be chosen again and again.
    QCoro::Task<> deleting = openIndex::deleteEntry(entry.contentKey);
    co_await std::move(deleting);
}

QCoro::Task<qint64> MediaCacheService::dirSizeBytes(QString directory) {
    QPointer<MediaCacheService> self(this);
    const quint64 generation = m_generation;
    QFuture<qint64> walking = QtConcurrent::run([directory]() -> qint64 {
        if (!QFileInfo(directory).isDir()) {
            return 0;
        }
        qint64 total = 0;
        // Counts what lies on the disk, hidden and part files included, so the result can be
        // larger than the sum of the index. Links are skipped, as their targets are not part of
        // this folder's use.
        QDirIterator it(directory, QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            it.next();
            const QFileInfo info = it.fileInfo();
            if (info.isSymLink() || !info.isFile()) {
                continue;
            }
            total += std::max<qint64>(0, info.size());
        }
        return total;
    });
    const qint64 total = co_await std::move(walking);
    // Kept as the cached total only if it measured the current content folder in the same session.
    if (self && generation == m_generation && m_rootDir && directory == contentDir()) {
        m_cachedTotalBytes = total;
        m_cachedTotalStale = false;
    }
    co_return total;
}

void MediaCacheService::adjustCachedTotalBytes(qint64 delta) {
    // A stale total is measured anew when next asked for, so adding a difference to it would be of
    // no use.
    if (m_cachedTotalStale) {
        return;
    }
    m_cachedTotalBytes = std::max<qint64>(0, m_cachedTotalBytes + delta);
}

QCoro::Task<> MediaCacheService::clearScope(MediaCacheScope scope) {
    QPointer<MediaCacheService> self(this);
    QCoro::Task<> initializing = ensureInitialized();
    co_await std::move(initializing);
    if (!self || !m_rootDir) {
        co_return;
    }
    // Drops the references of the scope, not its files. Those go through prune, once they are idle
    // for a week or the capacity requires it, and only if no other scope refers to them.
    QCoro::Task<> dropping = openIndex::removeScopeRefs(scope);
    co_await std::move(dropping);
    if (!self) {
        co_return;
    }
    // State keys begin with the scope's name and a bar, so the prefix finds exactly the states of
    // this scope.
    const QString prefix = mediaCacheScopeName(scope) + QLatin1Char('|');
    for (auto it = m_states.begin(); it != m_states.end();) {
        // Removing the state of a download in progress also takes it from its attempt: ownsState
        // finds nothing, and a queued item is dropped by pumpQueue.
        it = it.key().startsWith(prefix) ? m_states.erase(it) : std::next(it);
    }
    QCoro::Task<> pruning = prune();
    co_await std::move(pruning);
    if (self) {
        notifyListenersSafely();
    }
}

QCoro::Task<qint64> MediaCacheService::getUsedBytes(std::optional<MediaCacheScope> scope) {
    QPointer<MediaCacheService> self(this);
    QCoro::Task<> initializing = ensureInitialized();
    co_await std::move(initializing);
    if (!self || !m_rootDir) {
        co_return 0;
    }
    // For one scope the index adds up the sizes; the folder cannot tell scopes apart, as they
    // share files.
    if (scope) {
        QCoro::Task<qint64> summing = openIndex::usedBytesForScope(*scope);
        co_return co_await std::move(summing);
    }
    // The total without a scope comes from memory while it is up to date; otherwise the folder is
    // walked once on a worker and the result kept.
    if (!m_cachedTotalStale) {
        co_return m_cachedTotalBytes;
    }
    QCoro::Task<qint64> measuring = dirSizeBytes(contentDir());
    co_return co_await std::move(measuring);
}
