/*
 * Declares the media cache table with its full row, for reading and comparing, and its companion,
 * for writing chosen columns. Both use the column set of the shared MediaCacheEntries instance.
 */
#pragma once

#include "local/tables/table_info.h"

#include <QHashFunctions>

// Table media_cache_entries: one row per cached media file, keyed by its content key.
class MediaCacheEntries final : public TableInfo {
public:
    static const MediaCacheEntries& instance();

private:
    MediaCacheEntries();
};

struct MediaCacheEntry {
    QString contentKey;
    QString messageType;
    QString remotePath;
    QString providerKey;
    QString localPath;
    // The zeros here and below are only C++ starting values; toColumns writes them like any other
    // value, so set the times before storing an entry.
    qint64 fileSize = 0;
    qint64 lastAccessAtMs = 0;
    qint64 createdAtMs = 0;

    static MediaCacheEntry fromRow(const SQLite::Statement& row);
    ColumnMap toColumns() const;
    bool operator==(const MediaCacheEntry&) const = default;
};

size_t qHash(const MediaCacheEntry& row, size_t seed = 0);

struct MediaCacheEntriesCompanion {
    ColumnValue<QString> contentKey;
    ColumnValue<QString> messageType;
    ColumnValue<QString> remotePath;
    ColumnValue<QString> providerKey;
    ColumnValue<QString> localPath;
    ColumnValue<qint64> fileSize;
    ColumnValue<qint64> lastAccessAtMs;
    ColumnValue<qint64> createdAtMs;

    static const TableInfo& table() { return MediaCacheEntries::instance(); }
    ColumnMap toColumns() const;
    bool operator==(const MediaCacheEntriesCompanion&) const = default;
};
