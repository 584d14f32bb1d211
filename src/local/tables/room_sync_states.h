/*
 * Declares the schema singleton of one table with its full and partial row structs. The full
 * struct serves for reading and for writing whole rows, the companion for writes that touch chosen
 * columns.
 */
#pragma once

#include "local/tables/table_info.h"

#include <QHashFunctions>

// Table room_sync_states: one row per room with its paging and read bookkeeping; all but the key default to
// 0.
class RoomSyncStates final : public TableInfo {
public:
    static const RoomSyncStates& instance();

private:
    RoomSyncStates();
};

struct RoomSyncState {
    QString roomKey;
    // The zero initialisers match the SQL defaults, so a row struct with just its key set equals
    // what an insert of that key alone stores.
    qint64 maxLoadedPage = 0;
    qint64 newestMessageId = 0;
    qint64 peerLastReadMessageId = 0;
    qint64 myLastReadMessageId = 0;
    qint64 lastRemoteSyncAtMs = 0;
    qint64 totalRemote = 0;
    qint64 totalPagesRemote = 0;

    static RoomSyncState fromRow(const SQLite::Statement& row);
    ColumnMap toColumns() const;
    bool operator==(const RoomSyncState&) const = default;
};

size_t qHash(const RoomSyncState& row, size_t seed = 0);

struct RoomSyncStatesCompanion {
    ColumnValue<QString> roomKey;
    // Unset differs from 0 here: an unset column is skipped by the write, a column set to 0 is
    // stored as 0.
    ColumnValue<qint64> maxLoadedPage;
    ColumnValue<qint64> newestMessageId;
    ColumnValue<qint64> peerLastReadMessageId;
    ColumnValue<qint64> myLastReadMessageId;
    ColumnValue<qint64> lastRemoteSyncAtMs;
    ColumnValue<qint64> totalRemote;
    ColumnValue<qint64> totalPagesRemote;

    static const TableInfo& table() { return RoomSyncStates::instance(); }
    ColumnMap toColumns() const;
    bool operator==(const RoomSyncStatesCompanion&) const = default;
};
