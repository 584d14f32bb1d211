/*
 * Declares one stored message in two forms, complete and partial, beside the shared schema object
 * that names its table. The complete form can be compared and hashed, so rows can serve as
 * elements of Qt hash containers.
 */
#pragma once

#include "local/tables/table_info.h"

#include <QHashFunctions>

// Table local_messages: one row per stored message, keyed by room key and server message id.
class LocalMessages final : public TableInfo {
public:
    static const LocalMessages& instance();

private:
    LocalMessages();
};

// A full row. Equality takes in every field, updatedAtMs too, so two copies of a message that
// differ only in that time are unequal.
struct LocalMessage {
    QString roomKey;
    qint64 messageId = 0;
    std::optional<QString> clientMessageId;
    qint64 senderId = 0;
    qint64 timestampMs = 0;
    bool isDeleted = false;
    bool isRecalled = false;
    QString payloadJson;
    qint64 updatedAtMs = 0;

    static LocalMessage fromRow(const SQLite::Statement& row);
    ColumnMap toColumns() const;
    bool operator==(const LocalMessage&) const = default;
};

size_t qHash(const LocalMessage& row, size_t seed = 0);

struct LocalMessagesCompanion {
    ColumnValue<QString> roomKey;
    ColumnValue<qint64> messageId;
    ColumnValue<std::optional<QString>> clientMessageId;
    ColumnValue<qint64> senderId;
    ColumnValue<qint64> timestampMs;
    ColumnValue<bool> isDeleted;
    ColumnValue<bool> isRecalled;
    ColumnValue<QString> payloadJson;
    ColumnValue<qint64> updatedAtMs;

    static const TableInfo& table() { return LocalMessages::instance(); }
    ColumnMap toColumns() const;
    bool operator==(const LocalMessagesCompanion&) const = default;
};
