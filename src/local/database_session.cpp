#include "local/database_session.h"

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
    m_db = std::make_unique<SQLite::Database>(m_path.toStdString(),
                                              SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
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
    m_statements.clear();
    m_db.reset();
}

void DatabaseSession::recreateFile() {
    closeHandle();
    for (const char* suffix : {"", "-journal", "-wal", "-shm"}) {
        const QString file = m_path + QLatin1String(suffix);
        if (QFile::exists(file) && !QFile::remove(file)) {
            throw std::runtime_error("could not delete " + file.toStdString());
        }
    }
    m_db = std::make_unique<SQLite::Database>(m_path.toStdString(),
                                              SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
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
        it = m_statements.emplace(sql, std::make_unique<SQLite::Statement>(db(), sql)).first;
    } else {
        it->second->reset();
        it->second->clearBindings();
    }
    return *it->second;
}

int DatabaseSession::execute(const std::string& sql) {
    SQLite::Statement& statement = prepared(sql);
    return statement.exec();
}

SQLite::Statement& DatabaseSession::writeStatement(WriteMode mode, const TableInfo& table,
                                                   const ColumnMap& columns, std::vector<int>** order) {
    std::string shapeKey = std::string(table.name()) + '/' + char('0' + int(mode)) + '/';
    for (const SqlColumn& c : columns) {
        shapeKey += c.name;
        shapeKey += ',';
    }
    auto it = m_writeShapes.find(shapeKey);
    if (it == m_writeShapes.end()) {
        it = m_writeShapes.emplace(shapeKey, WriteShape{table.writeSql(columns, mode), table.bindOrder(columns, mode)})
                 .first;
    }
    *order = &it->second.order;
    return prepared(it->second.sql);
}

int DatabaseSession::write(WriteMode mode, const TableInfo& table, const ColumnMap& columns) {
    // The shape cache only vouches for which columns are present; NULLs are checked per row.
    table.validate(columns, mode);
    std::vector<int>* order = nullptr;
    if (mode == WriteMode::update) {
        bool changesSomething = false;
        for (const SqlColumn& c : columns) {
            changesSomething = changesSomething || !table.isKeyColumn(c.name);
        }
        if (!changesSomething) {
            return 0;
        }
    }
    SQLite::Statement& statement = writeStatement(mode, table, columns, &order);
    int index = 1;
    for (int i : *order) {
        bindValue(statement, index++, columns[size_t(i)].value);
    }
    return statement.exec();
}

void DatabaseSession::transaction(const std::function<void()>& work) {
    execute("BEGIN");
    try {
        work();
    } catch (...) {
        db().tryExec("ROLLBACK");
        throw;
    }
    execute("COMMIT");
}
