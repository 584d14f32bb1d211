/*
 * Holds the schema of one table and the conversions between its rows and C++ structs. A result row
 * enters through RoomSyncState::fromRow. On the way out, a full row or a companion becomes a
 * ColumnMap, which TableInfo validates and turns into SQL. The column names are spelled out in the
 * schema and again in each conversion, so a renamed or added column has to be changed in all of
 * them together.
 */
#include "local/tables/room_sync_states.h"

namespace {
const char* const kRoomSyncStatesTable = "room_sync_states";
}

// Each entry gives name, type, nullable, default and required. Only room_key is required, so an
// insert carrying nothing else passes validation and the other seven columns take 0.
RoomSyncStates::RoomSyncStates()
    : TableInfo(kRoomSyncStatesTable,
                {
                    {"room_key", ColumnType::text, false, nullptr, true},
                    {"max_loaded_page", ColumnType::integer, false, "0", false},
                    {"newest_message_id", ColumnType::integer, false, "0", false},
                    {"peer_last_read_message_id", ColumnType::integer, false, "0", false},
                    {"my_last_read_message_id", ColumnType::integer, false, "0", false},
                    {"last_remote_sync_at_ms", ColumnType::integer, false, "0", false},
                    {"total_remote", ColumnType::integer, false, "0", false},
                    {"total_pages_remote", ColumnType::integer, false, "0", false},
                },
                {"room_key"}) {}

const RoomSyncStates& RoomSyncStates::instance() {
    static const RoomSyncStates table;
    return table;
}

RoomSyncState RoomSyncState::fromRow(const SQLite::Statement& row) {
    RoomSyncState out;
    // Columns are found by name, so their order in the SELECT does not matter, but a NULL in any
    // of them throws NullColumnError.
    out.roomKey = readText(row, kRoomSyncStatesTable, "room_key");
    out.maxLoadedPage = readInteger(row, kRoomSyncStatesTable, "max_loaded_page");
    out.newestMessageId = readInteger(row, kRoomSyncStatesTable, "newest_message_id");
    out.peerLastReadMessageId = readInteger(row, kRoomSyncStatesTable, "peer_last_read_message_id");
    out.myLastReadMessageId = readInteger(row, kRoomSyncStatesTable, "my_last_read_message_id");
    out.lastRemoteSyncAtMs = readInteger(row, kRoomSyncStatesTable, "last_remote_sync_at_ms");
    out.totalRemote = readInteger(row, kRoomSyncStatesTable, "total_remote");
    out.totalPagesRemote = readInteger(row, kRoomSyncStatesTable, "total_pages_remote");
    return out;
}

// Puts in every field, zeros included, so an upsert from a full row overwrites all non-key columns
// of an existing one.
ColumnMap RoomSyncState::toColumns() const {
    ColumnMap out;
    addField(out, "room_key", roomKey);
    addField(out, "max_loaded_page", maxLoadedPage);
    addField(out, "newest_message_id", newestMessageId);
    addField(out, "peer_last_read_message_id", peerLastReadMessageId);
    addField(out, "my_last_read_message_id", myLastReadMessageId);
    addField(out, "last_remote_sync_at_ms", lastRemoteSyncAtMs);
    addField(out, "total_remote", totalRemote);
    addField(out, "total_pages_remote", totalPagesRemote);
    return out;
}

size_t qHash(const RoomSyncState& r, size_t seed) {
    return qHashMulti(seed, r.roomKey, r.maxLoadedPage, r.newestMessageId, r.peerLastReadMessageId,
                      r.myLastReadMessageId, r.lastRemoteSyncAtMs, r.totalRemote, r.totalPagesRemote);
}

// Puts in only the fields that were set: with roomKey and totalRemote = 5 the map has two entries,
// and an update leaves the other six columns untouched.
ColumnMap RoomSyncStatesCompanion::toColumns() const {
    ColumnMap out;
    addIfPresent(out, "room_key", roomKey);
    addIfPresent(out, "max_loaded_page", maxLoadedPage);
    addIfPresent(out, "newest_message_id", newestMessageId);
    addIfPresent(out, "peer_last_read_message_id", peerLastReadMessageId);
    addIfPresent(out, "my_last_read_message_id", myLastReadMessageId);
    addIfPresent(out, "last_remote_sync_at_ms", lastRemoteSyncAtMs);
    addIfPresent(out, "total_remote", totalRemote);
    addIfPresent(out, "total_pages_remote", totalPagesRemote);
    return out;
}
