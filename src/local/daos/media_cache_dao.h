#pragma once

#include "local/tables/media_cache_entries.h"
#include "local/tables/media_cache_refs.h"

#include <QCoro/QCoroTask>
#include <QStringList>

#include <memory>
#include <vector>

class DatabaseConnection;
class DatabaseSession;

// Reads and writes of the media index tables: media_cache_entries and media_cache_refs. Every operation is
// one request to the database's worker; errors go to the caller.
class MediaCacheDao {
public:
    explicit MediaCacheDao(std::shared_ptr<DatabaseConnection> connection);

    QCoro::Task<std::vector<MediaCacheEntry>> listEntries();
    // Least recently used first.
    QCoro::Task<std::vector<MediaCacheEntry>> listEntriesOrderedByAccess();
    // Insert, or replace every column of the entry with the same content key.
    QCoro::Task<> upsertEntry(MediaCacheEntry entry);
    QCoro::Task<> touchAccess(QString contentKey, qint64 timeMs);
    QCoro::Task<> deleteEntry(QString contentKey);
    QCoro::Task<qint64> refCount(QString contentKey);
    // In one transaction: the message's references become exactly `contentKeys`.
    QCoro::Task<> replaceMessageRefs(QStringList contentKeys, qint64 messageId, QString roomKey);
    QCoro::Task<> removeRefsForMessage(qint64 messageId, QString roomKey);
    QCoro::Task<> removeRefsForRoom(QString roomKey);
    // References whose room key begins with `prefix` (matched literally).
    QCoro::Task<> removeRefsForScopePrefix(QString prefix);
    // Sizes of the distinct entries that rooms with the prefix refer to, each counted once.
    QCoro::Task<qint64> sumUsedBytesForScopePrefix(QString prefix);
    // References of stored messages older than the cut-off; found through the message rows, so it must
    // run before they are deleted. Gives the number deleted.
    QCoro::Task<int> deleteRefsForMessagesBefore(qint64 cutoffMs);
    // References, then entries.
    QCoro::Task<> wipeAll();
    static void wipeAllIn(DatabaseSession& session);

private:
    std::shared_ptr<DatabaseConnection> m_connection;
};
