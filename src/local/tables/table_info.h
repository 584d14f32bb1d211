#pragma once

#include "local/tables/sql_value.h"

#include <QString>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace SQLite {
class Statement;
}

enum class ColumnType { text, integer, boolean };

struct ColumnInfo {
    const char* name;
    ColumnType type;
    bool nullable = false;
    // SQL text of the default, none when the column has no default.
    const char* defaultSql = nullptr;
    // An inserting partial row must carry it (NOT NULL, no default, not the rowid).
    bool required = false;
};

// A partial row that the table cannot take: a required column absent, a NULL in a non-nullable column,
// a key column missing for an update, a column the table does not have.
class InvalidRowError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A NULL read from a column that does not allow it.
class NullColumnError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum class WriteMode {
    insert, // present columns stored, absent ones take their defaults
    update, // the row named by the key columns; only present columns change
    upsert, // insert, or on a key conflict update only the present columns
};

// The declaration of one table: its columns in order and its primary key.
class TableInfo {
public:
    TableInfo(const char* name, std::vector<ColumnInfo> columns, std::vector<const char*> primaryKey);

    const char* name() const { return m_name; }
    const std::vector<ColumnInfo>& columns() const { return m_columns; }
    const std::vector<const char*>& primaryKey() const { return m_primaryKey; }

    // CREATE TABLE IF NOT EXISTS with every column, default and check, then the key constraint.
    std::string createSql() const;

    // Index of the column, or -1.
    int columnIndex(const char* column) const;
    bool isKeyColumn(const char* column) const;

    // Throws InvalidRowError when `columns` cannot be written with `mode`. Otherwise returns the set of
    // present columns (bit i for column i) and fills `positions[i]` with the entry of column i in
    // `columns` (-1 when absent); `positions` holds one slot per column of the table.
    quint64 validate(const ColumnMap& columns, WriteMode mode, int* positions) const;
    // The statement writing the columns of `present`, and the columns its parameters take, in order: for
    // an update the changed columns first, then the key columns. An update changing nothing gives an
    // empty text.
    std::string writeSql(quint64 present, WriteMode mode) const;
    std::vector<int> parameterColumns(quint64 present, WriteMode mode) const;

private:
    const char* m_name;
    std::vector<ColumnInfo> m_columns;
    std::vector<const char*> m_primaryKey;
};

// Readers of one result column by its SQL name; a NULL where the column does not allow it throws
// NullColumnError naming table and column.
qint64 readInteger(const SQLite::Statement& row, const char* table, const char* column);
bool readBool(const SQLite::Statement& row, const char* table, const char* column);
QString readText(const SQLite::Statement& row, const char* table, const char* column);
std::optional<QString> readNullableText(const SQLite::Statement& row, const char* column);

// Binds `value` to the 1-based parameter `index`.
void bindValue(SQLite::Statement& statement, int index, const SqlValue& value);
inline void bindText(SQLite::Statement& statement, int index, const QString& text) {
    bindValue(statement, index, SqlValue(text));
}
