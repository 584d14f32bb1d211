#pragma once

#include "local/tables/media_cache_entries.h"
#include "models/message_model.h"
#include "utils/media_cache_scope.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

class AppDatabase;
class MediaCacheDao;

// The media index of one user's database: which files the cache holds, and which stored messages show
// them. A thin front over MediaCacheDao that adds the content-key rules; made anew for each use, over the
// open store's database. Database errors go to the caller.
class MediaCacheIndex {
public:
    explicit MediaCacheIndex(std::shared_ptr<AppDatabase> database);

    QCoro::Task<std::vector<MediaCacheEntry>> listEntries();
    // Least recently used first.
    QCoro::Task<std::vector<MediaCacheEntry>> listEntriesForPrune();
    // Records a ready file; a second write of the same content replaces the whole entry.
    QCoro::Task<> upsertReadyFile(qint64 fileSize, QString localPath, std::optional<QString> providerKey,
                                  QString remotePath, MessageType type);
    QCoro::Task<> touchAccess(std::optional<QString> providerKey, QString remotePath, MessageType type);
    QCoro::Task<qint64> refCount(QString contentKey);
    // The entry row only; its references stay.
    QCoro::Task<> deleteEntry(QString contentKey);
    // Deletes the entry and, when its recorded path canonically lies inside `cacheRoot`, the file there.
    // A path that leads anywhere else (an edited database, a link out of the folder) is never deleted.
    // True when a file was deleted.
    [[nodiscard]] QCoro::Task<bool> removeEntryAndFile(MediaCacheEntry entry, QString cacheRoot);
    // The message's references become exactly those of its media (and a video's poster).
    QCoro::Task<> syncMessageRefs(ChatMessage message, qint64 messageId, QString roomKey);
    QCoro::Task<> removeMessageRefs(qint64 messageId, QString roomKey);
    QCoro::Task<> removeRoomRefs(QString roomKey);
    QCoro::Task<> removeScopeRefs(MediaCacheScope scope);
    QCoro::Task<qint64> usedBytesForScope(MediaCacheScope scope);

    // Whether `path`, with links resolved, is `folder` itself or below it; false when either is missing.
    [[nodiscard]] static bool liesInside(const QString& path, const QString& folder);

private:
    MediaCacheDao& dao();

    std::shared_ptr<AppDatabase> m_database;
};
