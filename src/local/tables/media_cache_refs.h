/*
 * Declares the link row in full and partial form, along with the shared schema object that both
 * are written against.
 */
#pragma once

#include "local/tables/table_info.h"

#include <QHashFunctions>

// Table media_cache_refs: which stored message shows which cached content; nothing ties a row to an entry.
class MediaCacheRefs final : public TableInfo {
public:
    static const MediaCacheRefs& instance();

private:
    MediaCacheRefs();
};

struct MediaCacheRef {
    QString contentKey;
    QString roomKey;
    qint64 messageId = 0;

    static MediaCacheRef fromRow(const SQLite::Statement& row);
    ColumnMap toColumns() const;
    bool operator==(const MediaCacheRef&) const = default;
};

size_t qHash(const MediaCacheRef& row, size_t seed = 0);

// Inserts need all three fields, since no column has a default; a smaller set can still name part
// of a link.
struct MediaCacheRefsCompanion {
    ColumnValue<QString> contentKey;
    ColumnValue<QString> roomKey;
    ColumnValue<qint64> messageId;

    static const TableInfo& table() { return MediaCacheRefs::instance(); }
    ColumnMap toColumns() const;
    bool operator==(const MediaCacheRefsCompanion&) const = default;
};
