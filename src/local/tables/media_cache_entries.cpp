/*
 * Defines the table of cached media files and moves its rows between SQLite and C++. Reading goes
 * through fromRow into a MediaCacheEntry; writing goes through a ColumnMap built from that entry
 * or from a companion. Only database values are handled: no file is opened, measured or removed
 * here, so keeping local_path and file_size true to the disk is up to the callers.
 */
#include "local/tables/media_cache_entries.h"

namespace {
const char* const kMediaCacheEntriesTable = "media_cache_entries";
}

// provider_key and file_size fall back to an empty string and 0 when an insert omits them. Both
// times lack a default, so a new row must state last_access_at_ms as well as created_at_ms. With
// content_key alone as primary key, a second row for the same content conflicts even if its remote
// path differs.
MediaCacheEntries::MediaCacheEntries()
    : TableInfo(kMediaCacheEntriesTable,
                {
                    {"content_key", ColumnType::text, false, nullptr, true},
                    {"message_type", ColumnType::text, false, nullptr, true},
                    {"remote_path", ColumnType::text, false, nullptr, true},
                    {"provider_key", ColumnType::text, false, "''", false},
                    {"local_path", ColumnType::text, false, nullptr, true},
                    {"file_size", ColumnType::integer, false, "0", false},
                    {"last_access_at_ms", ColumnType::integer, false, nullptr, true},
                    {"created_at_ms", ColumnType::integer, false, nullptr, true},
                },
                {"content_key"}) {}

const MediaCacheEntries& MediaCacheEntries::instance() {
    static const MediaCacheEntries table;
    return table;
}

MediaCacheEntry MediaCacheEntry::fromRow(const SQLite::Statement& row) {
    MediaCacheEntry out;
    out.contentKey = readText(row, kMediaCacheEntriesTable, "content_key");
    out.messageType = readText(row, kMediaCacheEntriesTable, "message_type");
    out.remotePath = readText(row, kMediaCacheEntriesTable, "remote_path");
    out.providerKey = readText(row, kMediaCacheEntriesTable, "provider_key");
    out.localPath = readText(row, kMediaCacheEntriesTable, "local_path");
    out.fileSize = readInteger(row, kMediaCacheEntriesTable, "file_size");
    out.lastAccessAtMs = readInteger(row, kMediaCacheEntriesTable, "last_access_at_ms");
    out.createdAtMs = readInteger(row, kMediaCacheEntriesTable, "created_at_ms");
    return out;
}

// Emits all eight columns, so an update built from this map also rewrites created_at_ms; a
// companion can carry last_access_at_ms alone.
ColumnMap MediaCacheEntry::toColumns() const {
    ColumnMap out;
    addField(out, "content_key", contentKey);
    addField(out, "message_type", messageType);
    addField(out, "remote_path", remotePath);
    addField(out, "provider_key", providerKey);
    addField(out, "local_path", localPath);
    addField(out, "file_size", fileSize);
    addField(out, "last_access_at_ms", lastAccessAtMs);
    addField(out, "created_at_ms", createdAtMs);
    return out;
}

size_t qHash(const MediaCacheEntry& r, size_t seed) {
    return qHashMulti(seed, r.contentKey, r.messageType, r.remotePath, r.providerKey, r.localPath, r.fileSize,
                      r.lastAccessAtMs, r.createdAtMs);
}

ColumnMap MediaCacheEntriesCompanion::toColumns() const {
    ColumnMap out;
    addIfPresent(out, "content_key", contentKey);
    addIfPresent(out, "message_type", messageType);
    addIfPresent(out, "remote_path", remotePath);
    addIfPresent(out, "provider_key", providerKey);
    addIfPresent(out, "local_path", localPath);
    addIfPresent(out, "file_size", fileSize);
    addIfPresent(out, "last_access_at_ms", lastAccessAtMs);
    addIfPresent(out, "created_at_ms", createdAtMs);
    return out;
}
