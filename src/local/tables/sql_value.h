#pragma once

#include <QString>

#include <QtGlobal>

#include <optional>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

// One value bound to or read from a statement: NULL, an integer (booleans as 0/1) or a text.
using SqlValue = std::variant<std::monostate, qint64, QString>;

// One column of a columns map. Names are the static column names of the table declarations.
struct SqlColumn {
    const char* name;
    SqlValue value;
};

// Column name to value, in the table's column order.
using ColumnMap = std::vector<SqlColumn>;

// A column of a partial row: absent, or present with a value. A nullable column is a
// ColumnValue<std::optional<...>>, so "present with null" and "absent" stay apart.
template <typename T> class ColumnValue {
public:
    ColumnValue() = default;
    ColumnValue(T value)
        : m_value(std::move(value)) {}

    static ColumnValue absent() { return {}; }

    bool present() const { return m_value.has_value(); }
    const T& value() const { return *m_value; }

    bool operator==(const ColumnValue&) const = default;

private:
    std::optional<T> m_value;
};

namespace sql_value_detail {

inline SqlValue toSql(qint64 v) {
    return v;
}
inline SqlValue toSql(bool v) {
    return qint64(v ? 1 : 0);
}
inline SqlValue toSql(const QString& v) {
    return v;
}
inline SqlValue toSql(const std::optional<QString>& v) {
    return v ? SqlValue(*v) : SqlValue(std::monostate{});
}

} // namespace sql_value_detail

// Adds `column` to `out` when it is present.
template <typename T> void addIfPresent(ColumnMap& out, const char* name, const ColumnValue<T>& column) {
    if (column.present()) {
        out.push_back({name, sql_value_detail::toSql(column.value())});
    }
}

// Adds a row field to `out`; a null nullable field is left out.
template <typename T> void addField(ColumnMap& out, const char* name, const T& field) {
    if constexpr (std::is_same_v<T, std::optional<QString>>) {
        if (!field) {
            return;
        }
    }
    out.push_back({name, sql_value_detail::toSql(field)});
}
