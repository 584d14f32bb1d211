/*
 * Maps the links between cached content and messages. The row is nothing but its key, so a link is
 * either present or absent and has no further state to update.
 */
#include "local/tables/media_cache_refs.h"

namespace {
const char* const kMediaCacheRefsTable = "media_cache_refs";
}

// All three columns form the key: content "k" shown by messages 7 and 9 of "group:3" takes two
// rows, while recording message 7 twice conflicts.
MediaCacheRefs::MediaCacheRefs()
    : TableInfo(kMediaCacheRefsTable,
                {
                    {"content_key", ColumnType::text, false, nullptr, true},
                    {"room_key", ColumnType::text, false, nullptr, true},
                    {"message_id", ColumnType::integer, false, nullptr, true},
                },
                {"content_key", "room_key", "message_id"}) {}

const MediaCacheRefs& MediaCacheRefs::instance() {
    static const MediaCacheRefs table;
    return table;
}

MediaCacheRef MediaCacheRef::fromRow(const SQLite::Statement& row) {
    MediaCacheRef out;
    out.contentKey = readText(row, kMediaCacheRefsTable, "content_key");
    out.roomKey = readText(row, kMediaCacheRefsTable, "room_key");
    out.messageId = readInteger(row, kMediaCacheRefsTable, "message_id");
    return out;
}

ColumnMap MediaCacheRef::toColumns() const {
    ColumnMap out;
    addField(out, "content_key", contentKey);
    addField(out, "room_key", roomKey);
    addField(out, "message_id", messageId);
    return out;
}

size_t qHash(const MediaCacheRef& r, size_t seed) {
    return qHashMulti(seed, r.contentKey, r.roomKey, r.messageId);
}

ColumnMap MediaCacheRefsCompanion::toColumns() const {
    ColumnMap out;
    addIfPresent(out, "content_key", contentKey);
    addIfPresent(out, "room_key", roomKey);
    addIfPresent(out, "message_id", messageId);
    return out;
}
