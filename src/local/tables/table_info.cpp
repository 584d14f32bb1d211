/*
 * Turns a table declaration into SQL text and moves values between SQLite statements and Qt types.
 * A write starts with validate, which checks a ColumnMap and reduces it to a bit mask of present
 * columns. That mask goes with the same WriteMode to writeSql for the text and to parameterColumns
 * for the binding order, and bindValue then fills the parameters. The two must agree on order,
 * since the placeholders are plain question marks.
 */
#include "local/tables/table_info.h"

#include <SQLiteCpp/Column.h>
#include <SQLiteCpp/Statement.h>

#include <algorithm>
#include <cstring>

namespace {

// The name is wrapped as it stands, without escaping, so a declared name must not contain a double
// quote.
std::string quoted(const char* name) {
    return std::string("\"") + name + "\"";
}

// A boolean is stored as INTEGER; the CHECK added by createSql is what restricts it to 0 and 1.
const char* typeSql(ColumnType type) {
    return type == ColumnType::text ? "TEXT" : "INTEGER";
}

} // namespace

TableInfo::TableInfo(const char* name, std::vector<ColumnInfo> columns, std::vector<const char*> primaryKey)
    : m_name(name)
    , m_columns(std::move(columns))
    , m_primaryKey(std::move(primaryKey)) {}

std::string TableInfo::createSql() const {
    std::string sql = "CREATE TABLE IF NOT EXISTS " + quoted(m_name) + " (";
    for (const ColumnInfo& c : m_columns) {
        sql += quoted(c.name) + " " + typeSql(c.type);
        sql += c.nullable ? " NULL" : " NOT NULL";
        if (c.defaultSql) {
            sql += std::string(" DEFAULT ") + c.defaultSql;
        }
        if (c.type == ColumnType::boolean) {
            sql += " CHECK (" + quoted(c.name) + " IN (0, 1))";
        }
        sql += ", ";
    }
    sql += "PRIMARY KEY (";
    for (size_t i = 0; i < m_primaryKey.size(); ++i) {
        sql += (i ? ", " : "") + quoted(m_primaryKey[i]);
    }
    sql += "))";
    return sql;
}

int TableInfo::columnIndex(const char* column) const {
    for (size_t i = 0; i < m_columns.size(); ++i) {
        if (std::strcmp(m_columns[i].name, column) == 0) {
            return int(i);
        }
    }
    return -1;
}

bool TableInfo::isKeyColumn(const char* column) const {
    for (const char* key : m_primaryKey) {
        if (std::strcmp(key, column) == 0) {
            return true;
        }
    }
    return false;
}

// Works in two passes: the first maps each given entry to its column and rejects unknown, repeated
// or NULL ones, the second looks for columns the mode needs but did not get.
quint64 TableInfo::validate(const ColumnMap& columns, WriteMode mode, int* positions) const {
    auto fail = [&](const std::string& what) { throw InvalidRowError(std::string(m_name) + ": " + what); };
    // The mask has one bit per column in a quint64, and a shift by 64 or more would be undefined.
    if (m_columns.size() > 64) {
        fail("too many columns");
    }
    std::fill(positions, positions + m_columns.size(), -1);
    quint64 present = 0;
    for (size_t i = 0; i < columns.size(); ++i) {
        const SqlColumn& c = columns[i];
        const int index = columnIndex(c.name);
        if (index < 0) {
            fail(std::string("no column ") + c.name);
        }
        if (present & (quint64(1) << index)) {
            fail(std::string("column given twice: ") + c.name);
        }
        // For room_sync_states, giving room_key (column 0) and total_remote (column 6) yields 1 +
        // 64 = 65.
        present |= quint64(1) << index;
        positions[index] = int(i);
        if (std::holds_alternative<std::monostate>(c.value) && !m_columns[size_t(index)].nullable) {
            fail(std::string("NULL in non-nullable column ") + c.name);
        }
    }
    for (size_t i = 0; i < m_columns.size(); ++i) {
        const bool isPresent = present & (quint64(1) << i);
        // An update needs every key column to find its row but no other required one. An upsert is
        // checked like an insert, because it may have to create the row.
        if (mode == WriteMode::update) {
            if (isKeyColumn(m_columns[i].name) && !isPresent) {
                fail(std::string("an update needs the key column ") + m_columns[i].name);
            }
        } else if (m_columns[i].required && !isPresent) {
            fail(std::string("required column ") + m_columns[i].name + " is absent");
        }
    }
    return present;
}

// Must list columns in the order writeSql emits its placeholders. For mask 65 on room_sync_states
// an insert gives {0, 6}, while an update gives {6, 0}: total_remote in SET first, then room_key
// in WHERE.
std::vector<int> TableInfo::parameterColumns(quint64 present, WriteMode mode) const {
    std::vector<int> order;
    for (size_t i = 0; i < m_columns.size(); ++i) {
        if ((present & (quint64(1) << i)) && (mode != WriteMode::update || !isKeyColumn(m_columns[i].name))) {
            order.push_back(int(i));
        }
    }
    if (mode == WriteMode::update) {
        for (const char* key : m_primaryKey) {
            order.push_back(columnIndex(key));
        }
    }
    return order;
}

std::string TableInfo::writeSql(quint64 present, WriteMode mode) const {
    std::vector<const char*> names;
    for (size_t i = 0; i < m_columns.size(); ++i) {
        if (present & (quint64(1) << i)) {
            names.push_back(m_columns[i].name);
        }
    }
    if (mode == WriteMode::update) {
        std::string set;
        for (const char* name : names) {
            if (!isKeyColumn(name)) {
                set += (set.empty() ? "" : ", ") + quoted(name) + " = ?";
            }
        }
        // Only key columns were present, so there is nothing to change; the caller has to test for
        // the empty text before preparing a statement.
        if (set.empty()) {
            return {};
        }
        std::string where;
        for (const char* key : m_primaryKey) {
            where += (where.empty() ? "" : " AND ") + quoted(key) + " = ?";
        }
        return "UPDATE " + quoted(m_name) + " SET " + set + " WHERE " + where;
    }
    std::string sql = "INSERT INTO " + quoted(m_name);
    if (names.empty()) {
        sql += " DEFAULT VALUES";
    } else {
        std::string columnList;
        std::string params;
        for (const char* name : names) {
            columnList += (columnList.empty() ? "" : ", ") + quoted(name);
            params += params.empty() ? "?" : ", ?";
        }
        sql += " (" + columnList + ") VALUES (" + params + ")";
    }
    if (mode == WriteMode::upsert) {
        std::string key;
        for (const char* k : m_primaryKey) {
            key += (key.empty() ? "" : ", ") + quoted(k);
        }
        std::string set;
        for (const char* name : names) {
            if (!isKeyColumn(name)) {
                // The excluded prefix names the value the insert tried to store, so the conflict
                // branch adds no placeholders and an upsert binds exactly like an insert.
                set += (set.empty() ? "" : ", ") + quoted(name) + " = excluded." + quoted(name);
            }
        }
        // "DO UPDATE" needs something to set; a row of key columns alone only has to exist.
        sql +=
            " ON CONFLICT (" + key + ") DO " + (set.empty() ? std::string("NOTHING") : "UPDATE SET " + set);
    }
    return sql;
}

namespace {

SQLite::Column column(const SQLite::Statement& row, const char* table, const char* name, bool nullable) {
    SQLite::Column c = row.getColumn(name);
    if (!nullable && c.isNull()) {
        throw NullColumnError(std::string("NULL in non-nullable column ") + table + "." + name);
    }
    return c;
}

} // namespace

qint64 readInteger(const SQLite::Statement& row, const char* table, const char* name) {
    return column(row, table, name, false).getInt64();
}

bool readBool(const SQLite::Statement& row, const char* table, const char* name) {
    return column(row, table, name, false).getInt64() != 0;
}

QString readText(const SQLite::Statement& row, const char* table, const char* name) {
    SQLite::Column c = column(row, table, name, false);
    // The byte count is passed along, so a text containing U+0000 is not cut at that character.
    return QString::fromUtf8(c.getText(), c.getBytes());
}

std::optional<QString> readNullableText(const SQLite::Statement& row, const char* name) {
    SQLite::Column c = row.getColumn(name);
    if (c.isNull()) {
        return std::nullopt;
    }
    return QString::fromUtf8(c.getText(), c.getBytes());
}

void bindValue(SQLite::Statement& statement, int index, const SqlValue& value) {
    if (const auto* i = std::get_if<qint64>(&value)) {
        statement.bind(index, int64_t(*i));
    } else if (const auto* s = std::get_if<QString>(&value)) {
        // This buffer dies on return, which is fine because SQLiteCpp's bind copies the text. A
        // null QString becomes an empty text here, not NULL.
        const QByteArray utf8 = s->toUtf8();
        if (utf8.contains('\0')) {
            // Bound with its length, so a text holding U+0000 is kept whole.
            statement.bind(index, std::string(utf8.constData(), size_t(utf8.size())));
        } else {
            // This overload measures the text up to its first zero byte, which is why texts
            // containing one take the branch above.
            statement.bind(index, utf8.constData());
        }
    } else {
        // Binding an index without a value binds NULL; only std::monostate gets here.
        statement.bind(index);
    }
}
