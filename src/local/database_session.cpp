/*
 * Holds one SQLite handle, opened on demand by ensureOpen, and the statements prepared on it.
 * Statements are cached by SQL text, and write adds a second lookup by table, mode and present
 * columns that points into the first. Both caches belong to the handle and are dropped before it.
 * Preparing a statement goes through db(), which throws while nothing is open.
 */
#include "local/database_session.h"

#include "local/sqlite_library.h"
#include "utils/lazy_library.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <QFile>

DatabaseSession::DatabaseSession(QString path)
    : m_path(std::move(path)) {}

DatabaseSession::~DatabaseSession() {
    closeHandle();
}

void DatabaseSession::ensureOpen(const std::function<void(DatabaseSession&)>& opener) {
    if (m_db) {
        return;
    }
    // A missing library fails this request like an unreadable file would; a stub would end the process.
    sqliteLibrary().require();
    // Set before the opener runs, because the opener's own statements reach the handle through
    // db().
    m_db = std::make_unique<SQLite::Database>(m_path.toStdString(),
                                              SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE, busyTimeoutMs);
    try {
        if (opener) {
            opener(*this);
        }
    } catch (...) {
        closeHandle();
        throw;
    }
}

void DatabaseSession::closeHandle() {
    // Statements first: a handle with live statements cannot close.
    m_writeShapes.clear();
    // The shapes just cleared hold raw pointers into this map, so the two are always emptied
    // together.
    m_statements.clear();
    m_db.reset();
}

// A missing file is skipped; one that cannot be removed throws and leaves the session closed. The
// new handle opens without an opener, so creating the tables is up to the caller.
void DatabaseSession::recreateFile() {
    closeHandle();
    for (const char* suffix : {"", "-journal", "-wal", "-shm"}) {
        const QString file = m_path + QLatin1String(suffix);
        if (QFile::exists(file) && !QFile::remove(file)) {
            throw std::runtime_error("could not delete " + file.toStdString());
        }
    }
    m_db = std::make_unique<SQLite::Database>(m_path.toStdString(),
                                              SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE, busyTimeoutMs);
}

SQLite::Database& DatabaseSession::db() {
    if (!m_db) {
        throw std::runtime_error("the database is not open");
    }
    return *m_db;
}

SQLite::Statement& DatabaseSession::prepared(const std::string& sql) {
    auto it = m_statements.find(sql);
    if (it == m_statements.end()) {
        // SQL that fails to compile throws before anything is inserted. Callers with the same text
        // share one statement, so a second call resets a cursor the first may still be reading.
        it = m_statements.emplace(sql, std::make_unique<SQLite::Statement>(db(), sql)).first;
    } else {
        // tryReset: reset() raises the statement's last failure again, which its own caller already got;
        // the next use would fail with it.
        it->second->tryReset();
        it->second->clearBindings();
    }
    return *it->second;
}

int DatabaseSession::execute(const std::string& sql) {
    SQLite::Statement& statement = prepared(sql);
    return statement.exec();
}

int DatabaseSession::write(WriteMode mode, const TableInfo& table, const ColumnMap& columns) {
    int positions[64];
    const quint64 present = table.validate(columns, mode, positions);
    // The key holds the table's address, so a TableInfo must stay in place as long as the session
    // uses it.
    auto it = m_writeShapes.find({&table, int(mode), present});
    if (it == m_writeShapes.end()) {
        WriteShape shape;
        const std::string sql = table.writeSql(present, mode);
        if (!sql.empty()) {
            shape.statement = &prepared(sql);
            shape.parameterColumns = table.parameterColumns(present, mode);
        }
        it = m_writeShapes.emplace(std::make_tuple(&table, int(mode), present), std::move(shape)).first;
    }
    const WriteShape& shape = it->second;
    if (!shape.statement) {
        return 0;
    }
    SQLite::Statement& statement = *shape.statement;
    statement.tryReset();
    // SQLite numbers parameters from 1. With parameterColumns {2, 0}, parameter 1 takes the value
    // at positions[2] and parameter 2 the one at positions[0].
    int index = 1;
    for (const int column : shape.parameterColumns) {
        bindValue(statement, index++, columns[size_t(positions[column])].value);
    }
    return statement.exec();
}

void DatabaseSession::transaction(const std::function<void()>& work) {
    // Outside the try: SQLite refuses a BEGIN within a transaction, and rolling back then would
    // undo the outer work.
    execute("BEGIN");
    try {
        work();
        execute("COMMIT");
    } catch (...) {
        // Also after a failed COMMIT: a transaction left open would refuse every later BEGIN.
        db().tryExec("ROLLBACK");
        throw;
    }
}
