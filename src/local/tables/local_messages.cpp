/*
 * Holds the schema of stored messages and the mapping between rows and C++ values. fromRow builds
 * a complete LocalMessage from a query result; the two toColumns methods go the other way, one
 * with the whole row and one with selected columns. The payload text passes through as it is:
 * nothing here seals, opens or parses it.
 */
#include "local/tables/local_messages.h"

namespace {
const char* const kLocalMessagesTable = "local_messages";
}

// The flags start at 0 when an insert omits them, and client_message_id may be null; the remaining
// columns have no default and must be supplied. The key is the pair, so message 5 can exist under
// both "group:3" and "direct:3", but only once in each.
LocalMessages::LocalMessages()
    : TableInfo(kLocalMessagesTable,
                {
                    {"room_key", ColumnType::text, false, nullptr, true},
                    {"message_id", ColumnType::integer, false, nullptr, true},
                    {"client_message_id", ColumnType::text, true, nullptr, false},
                    {"sender_id", ColumnType::integer, false, nullptr, true},
                    {"timestamp_ms", ColumnType::integer, false, nullptr, true},
                    {"is_deleted", ColumnType::boolean, false, "0", false},
                    {"is_recalled", ColumnType::boolean, false, "0", false},
                    {"payload_json", ColumnType::text, false, nullptr, true},
                    {"updated_at_ms", ColumnType::integer, false, nullptr, true},
                },
                {"room_key", "message_id"}) {}

const LocalMessages& LocalMessages::instance() {
    static const LocalMessages table;
    return table;
}

// Columns are looked up by name, so their order in the SELECT does not matter, but the statement
// must be on a row and yield all nine. Only client_message_id is read as nullable.
LocalMessage LocalMessage::fromRow(const SQLite::Statement& row) {
    LocalMessage out;
    out.roomKey = readText(row, kLocalMessagesTable, "room_key");
    out.messageId = readInteger(row, kLocalMessagesTable, "message_id");
    out.clientMessageId = readNullableText(row, "client_message_id");
    out.senderId = readInteger(row, kLocalMessagesTable, "sender_id");
    out.timestampMs = readInteger(row, kLocalMessagesTable, "timestamp_ms");
    out.isDeleted = readBool(row, kLocalMessagesTable, "is_deleted");
    out.isRecalled = readBool(row, kLocalMessagesTable, "is_recalled");
    out.payloadJson = readText(row, kLocalMessagesTable, "payload_json");
    out.updatedAtMs = readInteger(row, kLocalMessagesTable, "updated_at_ms");
    return out;
}

ColumnMap LocalMessage::toColumns() const {
    ColumnMap out;
    addField(out, "room_key", roomKey);
    addField(out, "message_id", messageId);
    addField(out, "client_message_id", clientMessageId);
    addField(out, "sender_id", senderId);
    addField(out, "timestamp_ms", timestampMs);
    addField(out, "is_deleted", isDeleted);
    addField(out, "is_recalled", isRecalled);
    addField(out, "payload_json", payloadJson);
    addField(out, "updated_at_ms", updatedAtMs);
    return out;
}

// Covers the same fields as the defaulted operator==, so equal rows hash equally; a field added to
// the struct belongs here too. The has_value flag separates a null client id from an empty one.
size_t qHash(const LocalMessage& r, size_t seed) {
    return qHashMulti(seed, r.roomKey, r.messageId, r.clientMessageId.has_value(),
                      r.clientMessageId.value_or(QString()), r.senderId, r.timestampMs, r.isDeleted,
                      r.isRecalled, r.payloadJson, r.updatedAtMs);
}

ColumnMap LocalMessagesCompanion::toColumns() const {
    ColumnMap out;
    addIfPresent(out, "room_key", roomKey);
    addIfPresent(out, "message_id", messageId);
    addIfPresent(out, "client_message_id", clientMessageId);
    addIfPresent(out, "sender_id", senderId);
    addIfPresent(out, "timestamp_ms", timestampMs);
    addIfPresent(out, "is_deleted", isDeleted);
    addIfPresent(out, "is_recalled", isRecalled);
    addIfPresent(out, "payload_json", payloadJson);
    addIfPresent(out, "updated_at_ms", updatedAtMs);
    return out;
}
