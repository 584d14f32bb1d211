#pragma once

#include "models/media_download_state.h"
#include "models/message_model.h"
#include "utils/async/completer.h"
#include "utils/media_cache_scope.h"

#include <QCoro/QCoroTask>
#include <QFuture>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <deque>
#include <memory>
#include <optional>

class ClockTimer;
class MediaDownloadAttempt;
class QUrl;
struct MediaCacheEntry;

// The signed-in user's media files on disk: downloads them through one small queue, tells the message
// views item by item whether a file is idle, downloading, ready or failed, keeps the disk use under the
// chosen capacity and evicts files that no stored message shows. One instance for the whole application,
// bound to one user at a time; everything it knows in memory goes when the bound user changes.
class MediaCacheService : public QObject {
    Q_OBJECT
public:
    using PathResult = std::optional<QString>;

    explicit MediaCacheService(QObject* parent = nullptr);
    ~MediaCacheService() override;

    // 0 while bound to no user.
    qint64 boundUserId() const { return m_boundUserId; }
    // documents / "media_cache" / "user_<id>", below the documents folder the message databases use.
    // Throws when that folder is unknown.
    static QString userRootDirFor(qint64 userId);

    // Binds and initialises; the bound id again does nothing, another id drops everything first.
    QCoro::Task<> bindUser(qint64 userId);
    // The bound user's one shared initialisation; completes at once while unbound.
    QCoro::Task<> ensureInitialized();
    // Deletes that user's cache folder; unbinds and resets when that user is bound.
    QCoro::Task<> wipeForUser(qint64 userId);
    // Sign-out: stops everything under way, completes every waiter with no path and leaves the service
    // unbound. Deletes nothing on disk.
    void resetForSignOut();
    // No more notifications, no watchdog.
    void dispose();

    MediaDownloadState getState(const std::optional<QString>& providerKey, const QString& remotePath,
                                MediaCacheScope scope, MessageType type) const;
    PathResult getLocalPathIfReady(const std::optional<QString>& providerKey, const QString& remotePath,
                                   MediaCacheScope scope, MessageType type) const;
    PathResult peekLocalPathFast(const std::optional<QString>& providerKey, const QString& remotePath,
                                 MessageType type) const;

    // Who wants a file fetched: the message views on their own (drawing a bubble, prefetching), or the
    // user (a tap on a failed item, opening or saving the file).
    enum class FetchOrigin { automatic, userAction };

    // True when automatic work may fetch this address: https (or loopback) below a configured provider's
    // public base address.
    static bool isProviderAddress(const QUrl& url);
    // Whether `url` is on one of the configured service hosts (an API host or the media host), same origin.
    static bool isServiceHostAddress(const QUrl& url);
    // Providers and the service's hosts for everyone; any https host (or this machine) only for the user's
    // own action.
    static bool mayFetch(const QUrl& url, FetchOrigin origin);

    // The item's local path once downloaded, or none (the state then carries the error). Automatic
    // fetches go only to the configured providers' public addresses; a user's action may also fetch
    // from another https host.
    QCoro::Task<PathResult> ensureDownloaded(std::optional<QString> providerKey, QString remotePath,
                                             MediaCacheScope scope, MessageType type,
                                             bool highPriority = false,
                                             FetchOrigin origin = FetchOrigin::automatic);
    // Puts a copy of a local file into the cache as the ready file of the remote item.
    QCoro::Task<> registerLocalCopy(QString localPath, std::optional<QString> providerKey, QString remotePath,
                                    MediaCacheScope scope, MessageType type);

    // Requests the message's media file (and a video's poster) when idle; never waits for the download.
    QCoro::Task<> prefetchMessage(ChatMessage message, MediaCacheScope scope);
    virtual QCoro::Task<> prefetchMessages(QList<ChatMessage> messages, MediaCacheScope scope);

    // ---- Capacity and pruning
    int capacityGb() const;
    QCoro::Task<> setCapacityGb(int gb);
    // Runs a prune, or joins the running one; a request during a run causes one more run after it.
    virtual QCoro::Task<> prune();
    // Drops the scope's references and states, then prunes.
    QCoro::Task<> clearScope(MediaCacheScope scope);
    // With a scope: the recorded sizes of the files the scope's stored messages show. Without: the bytes
    // below the content folder.
    QCoro::Task<qint64> getUsedBytes(std::optional<MediaCacheScope> scope = std::nullopt);

    // Counters for tests and diagnostics.
    int runningDownloads() const { return m_running; }
    int queuedDownloads() const { return int(m_queue.size()); }

    // "\\?\UNC\" and "\\?\" prefixes dropped as the platform expects; otherwise only trimmed.
    static QString normalizePath(const QString& path);
    // Where a video's poster lives: its poster, else its thumbnail, else "<path>_poster.jpg".
    static std::optional<QString> resolveVideoThumbnailRemotePath(const MessageMedia& media);

Q_SIGNALS:
    void changed();

private:
    struct QueuedDownload {
        QString stateKey;
        MediaCacheScope scope;
        MessageType type;
        QString remotePath;
        std::optional<QString> providerKey;
        QString targetFile;
        qint64 token = 0;
        FetchOrigin origin = FetchOrigin::automatic;
        quint64 pendingId = 0;
        Completer<PathResult> completer;
    };
    struct Pending {
        quint64 id = 0;
        Completer<PathResult> completer;
    };
    QCoro::Task<PathResult> requestDownload(std::optional<QString> providerKey, QString remotePath,
                                            MediaCacheScope scope, MessageType type, bool highPriority,
                                            FetchOrigin origin);
    QCoro::Task<> runInit(Completer<void> done, quint64 generation);
    QCoro::Task<> init(quint64 generation);
    void ensureContentDirs() const;
    QCoro::Task<> hydrateFromIndex();
    void resetRuntimeState(bool notify = true);
    void completeAllWaiters();
    void settle(const QueuedDownload& item, const PathResult& result);

    std::optional<QString> localFileFor(const std::optional<QString>& providerKey, const QString& remotePath,
                                        MessageType type) const;
    std::optional<QString> resolveReadyLocalPath(const std::optional<QString>& providerKey,
                                                 const QString& remotePath, MessageType type) const;
    QString contentDir() const;

    void pumpQueue();
    QCoro::Task<> runAttempt(QueuedDownload item, quint64 generation);
    QCoro::Task<PathResult> downloadToFile(QueuedDownload item, quint64 generation);
    bool ownsState(const QString& stateKey, qint64 token) const;
    void failOwnedState(const QString& stateKey, qint64 token, const QString& error);
    void tickWatchdog();
    void failByWatchdog(const QString& stateKey, const QString& error);
    static qint64 newToken();

    void setState(const QString& stateKey, const MediaDownloadState& state, bool throttleProgress = false);
    void notifyListenersSafely();
    void deliverNotification();

    QCoro::Task<> persistReadyEntry(QString localPath, std::optional<QString> providerKey, QString remotePath,
                                    MessageType type);
    QCoro::Task<> touchContentAccess(std::optional<QString> providerKey, QString remotePath,
                                     MessageType type);
    void requestPruneDetached();

    QCoro::Task<> pruneInternal();
    QCoro::Task<> deleteIndexedEntry(MediaCacheEntry entry);
    // Off the UI thread: the bytes of the regular files below `directory`, links not followed.
    QCoro::Task<qint64> dirSizeBytes(QString directory);
    static qint64 maxBytesFor(MessageType type);
    void adjustCachedTotalBytes(qint64 delta);

    static QUrl mediaUrlFor(const std::optional<QString>& providerKey, const QString& remotePath,
                            MessageType type);
    // A write that landed after a reset: its file goes, and so do the folders it left empty when its
    // user is no longer bound (a sign-out wipe may already have run).
    void discardLateWrite(const QStringList& files, const QString& userRoot) const;

    QHash<QString, MediaDownloadState> m_states;
    QHash<QString, Pending> m_pendingByStateKey;
    QHash<QString, Pending> m_pendingByContentKey;
    QHash<QString, QString> m_knownReadyFiles;
    // Every request not yet answered, by pending id, so a reset can answer them all.
    QHash<quint64, Completer<PathResult>> m_waiters;
    QList<QPointer<MediaDownloadAttempt>> m_attempts;
    // Copies into the cache under way on workers; a wipe waits for them so none lands after it. Kept
    // across resets: a sign-out resets first and wipes later.
    QList<QFuture<QString>> m_localCopies;
    std::deque<QueuedDownload> m_queue;
    int m_running = 0;
    ClockTimer* m_watchdog = nullptr;
    bool m_disposed = false;
    bool m_notificationPending = false;
    qint64 m_cachedTotalBytes = 0;
    bool m_cachedTotalStale = true;
    std::optional<Completer<void>> m_runningPrune;
    bool m_pruneRequested = false;
    std::optional<QString> m_rootDir;
    qint64 m_boundUserId = 0;
    bool m_initStarted = false;
    std::optional<Completer<void>> m_init;
    // Bumped by every reset: work begun before it sees a newer generation and leaves the counters alone.
    quint64 m_generation = 0;
    quint64 m_nextPendingId = 0;
};
