/*
 * Stores one acknowledged clear revision for each room key and converts it between SQLite and C++.
 * The number is carried unchanged: no check here stops a lower revision from replacing a higher
 * one, so that order rests with the callers.
 */
#include "local/tables/room_clear_rev_acks.h"

namespace {
const char* const kRoomClearRevAcksTable = "room_clear_rev_acks";
}

// An insert that gives only room_key starts the acknowledgement at 0.
RoomClearRevAcks::RoomClearRevAcks()
    : TableInfo(kRoomClearRevAcksTable,
                {
                    {"room_key", ColumnType::text, false, nullptr, true},
                    {"message_clear_rev_ack", ColumnType::integer, false, "0", false},
                },
                {"room_key"}) {}

const RoomClearRevAcks& RoomClearRevAcks::instance() {
    static const RoomClearRevAcks table;
    return table;
}

RoomClearRevAck RoomClearRevAck::fromRow(const SQLite::Statement& row) {
    RoomClearRevAck out;
    out.roomKey = readText(row, kRoomClearRevAcksTable, "room_key");
    out.messageClearRevAck = readInteger(row, kRoomClearRevAcksTable, "message_clear_rev_ack");
    return out;
}

ColumnMap RoomClearRevAck::toColumns() const {
    ColumnMap out;
    addField(out, "room_key", roomKey);
    addField(out, "message_clear_rev_ack", messageClearRevAck);
    return out;
}

size_t qHash(const RoomClearRevAck& r, size_t seed) {
    return qHashMulti(seed, r.roomKey, r.messageClearRevAck);
}

// Unlike the full row, this can leave out message_clear_rev_ack, so that an insert takes the
// column's default.
ColumnMap RoomClearRevAcksCompanion::toColumns() const {
    ColumnMap out;
    addIfPresent(out, "room_key", roomKey);
    addIfPresent(out, "message_clear_rev_ack", messageClearRevAck);
    return out;
}
