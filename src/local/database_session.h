#pragma once

#include "local/tables/table_info.h"

#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <unordered_map>

namespace SQLite {
class Database;
class Statement;
} // namespace SQLite

// The worker side of one connection: the SQLite handle and its prepared statements. Lives on the
// connection's worker thread and is touched only there.
class DatabaseSession {
public:
    // How long a statement waits for another connection's lock on the file before it fails.
    static constexpr int busyTimeoutMs = 5000;

    explicit DatabaseSession(QString path);
    ~DatabaseSession();

    DatabaseSession(const DatabaseSession&) = delete;
    DatabaseSession& operator=(const DatabaseSession&) = delete;

    const QString& path() const { return m_path; }
    bool isOpen() const { return bool(m_db); }

    // Opens the file (creating it when missing) and runs the opener once; a failing opener closes the
    // handle again, so the next statement repeats the opening.
    void ensureOpen(const std::function<void(DatabaseSession&)>& opener);
    // Drops the statements and the handle.
    void closeHandle();
    // Closes the handle, deletes the file and its journals, and opens an empty file in its place.
    void recreateFile();

    SQLite::Database& db();
    // The cached statement for `sql`, reset and with its bindings cleared.
    SQLite::Statement& prepared(const std::string& sql);
    // Runs a statement without results; returns the rows it changed.
    int execute(const std::string& sql);
    // Writes one partial row; returns the rows changed. Throws InvalidRowError for a row the table
    // refuses, before anything is written.
    int write(WriteMode mode, const TableInfo& table, const ColumnMap& columns);

    // Runs `work` inside BEGIN/COMMIT; rolls back and rethrows when it throws.
    void transaction(const std::function<void()>& work);

private:
    struct WriteShape {
        SQLite::Statement* statement = nullptr; // null: an update that changes nothing
        std::vector<int> parameterColumns;
    };

    QString m_path;
    std::unique_ptr<SQLite::Database> m_db;
    std::unordered_map<std::string, std::unique_ptr<SQLite::Statement>> m_statements;
    // Write statements by table, mode and set of present columns, so a batch of like rows finds its
    // statement without building or hashing SQL text.
    std::map<std::tuple<const TableInfo*, int, quint64>, WriteShape> m_writeShapes;
};
