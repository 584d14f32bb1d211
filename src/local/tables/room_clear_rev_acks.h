/*
 * Pairs one table's schema object with a full row struct and a partial one. Writes start from a
 * ColumnMap, which TableInfo::validate checks against the schema before any SQL is built from it.
 */
#pragma once

#include "local/tables/table_info.h"

#include <QHashFunctions>

// Table room_clear_rev_acks: the message-clear revision each room has applied locally.
class RoomClearRevAcks final : public TableInfo {
public:
    static const RoomClearRevAcks& instance();

private:
    RoomClearRevAcks();
};

struct RoomClearRevAck {
    QString roomKey;
    qint64 messageClearRevAck = 0;

    static RoomClearRevAck fromRow(const SQLite::Statement& row);
    ColumnMap toColumns() const;
    bool operator==(const RoomClearRevAck&) const = default;
};

// Rows that compare equal must hash alike, so this may depend only on fields the defaulted
// operator== compares.
size_t qHash(const RoomClearRevAck& row, size_t seed = 0);

struct RoomClearRevAcksCompanion {
    ColumnValue<QString> roomKey;
    ColumnValue<qint64> messageClearRevAck;

    static const TableInfo& table() { return RoomClearRevAcks::instance(); }
    ColumnMap toColumns() const;
    bool operator==(const RoomClearRevAcksCompanion&) const = default;
};
