#include "local/tables/table_info.h"

#include <SQLiteCpp/Column.h>
#include <SQLiteCpp/Statement.h>

#include <cstring>

namespace {

std::string quoted(const char* name) {
    return std::string("\"") + name + "\"";
}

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

void TableInfo::validate(const ColumnMap& columns, WriteMode mode) const {
    auto fail = [&](const std::string& what) { throw InvalidRowError(std::string(m_name) + ": " + what); };
    std::vector<bool> present(m_columns.size(), false);
    for (const SqlColumn& c : columns) {
        const int index = columnIndex(c.name);
        if (index < 0) {
            fail(std::string("no column ") + c.name);
        }
        present[size_t(index)] = true;
        if (std::holds_alternative<std::monostate>(c.value) && !m_columns[size_t(index)].nullable) {
            fail(std::string("NULL in non-nullable column ") + c.name);
        }
    }
    if (mode == WriteMode::update) {
        for (const char* key : m_primaryKey) {
            if (!present[size_t(columnIndex(key))]) {
                fail(std::string("an update needs the key column ") + key);
            }
        }
        return;
    }
    for (size_t i = 0; i < m_columns.size(); ++i) {
        if (m_columns[i].required && !present[i]) {
            fail(std::string("required column ") + m_columns[i].name + " is absent");
        }
    }
}

std::vector<int> TableInfo::bindOrder(const ColumnMap& columns, WriteMode mode) const {
    std::vector<int> order;
    if (mode != WriteMode::update) {
        for (size_t i = 0; i < columns.size(); ++i) {
            order.push_back(int(i));
        }
        return order;
    }
    for (size_t i = 0; i < columns.size(); ++i) {
        if (!isKeyColumn(columns[i].name)) {
            order.push_back(int(i));
        }
    }
    for (const char* key : m_primaryKey) {
        for (size_t i = 0; i < columns.size(); ++i) {
            if (std::strcmp(columns[i].name, key) == 0) {
                order.push_back(int(i));
            }
        }
    }
    return order;
}

std::string TableInfo::writeSql(const ColumnMap& columns, WriteMode mode) const {
    if (mode == WriteMode::update) {
        std::string set;
        for (const SqlColumn& c : columns) {
            if (!isKeyColumn(c.name)) {
                set += (set.empty() ? "" : ", ") + quoted(c.name) + " = ?";
            }
        }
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
    if (columns.empty()) {
        sql += " DEFAULT VALUES";
    } else {
        std::string names;
        std::string params;
        for (const SqlColumn& c : columns) {
            names += (names.empty() ? "" : ", ") + quoted(c.name);
            params += params.empty() ? "?" : ", ?";
        }
        sql += " (" + names + ") VALUES (" + params + ")";
    }
    if (mode == WriteMode::upsert) {
        std::string key;
        for (const char* k : m_primaryKey) {
            key += (key.empty() ? "" : ", ") + quoted(k);
        }
        std::string set;
        for (const SqlColumn& c : columns) {
            if (!isKeyColumn(c.name)) {
                set += (set.empty() ? "" : ", ") + quoted(c.name) + " = excluded." + quoted(c.name);
            }
        }
        // "DO UPDATE" needs something to set; a row of key columns alone only has to exist.
        sql += " ON CONFLICT (" + key + ") DO " + (set.empty() ? std::string("NOTHING") : "UPDATE SET " + set);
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
        const QByteArray utf8 = s->toUtf8();
        statement.bind(index, std::string(utf8.constData(), size_t(utf8.size())));
    } else {
        statement.bind(index);
    }
}
