#pragma once

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QString>

#include <memory>

class DatabaseConnection;

// The folder "chat_db" below the documents directory, where every user's message database lies.
QString chatDatabaseDirectory();
// The file of one user: "messages_<uid>.db" in that folder.
QString chatDatabasePath(qint64 uid);

// Makes sure the folder exists and returns a connection to the user's file; its worker starts at once, the
// file opens at the first statement. Throws when SQLite cannot be loaded ("SQLite is not available: ..."),
// the documents directory is unknown or the folder cannot be made.
QCoro::Task<std::shared_ptr<DatabaseConnection>> createExecutorForUser(qint64 uid);

// Deletes the user's file (and the journal files SQLite may have left beside it) if it exists; nothing
// else. Throws when a file exists but cannot be deleted.
QCoro::Task<> deleteAppDatabaseFile(qint64 uid);

// Moves the user's file (and its journal files) aside to "messages_<uid>.unreadable-<yyyyMMdd-HHmmss>.db" in
// the same folder, the time being `at` (local); returns that file name. Throws when a file cannot be moved.
QCoro::Task<QString> setAsideAppDatabaseFile(qint64 uid, QDateTime at);
// Deletes every file the user's database was set aside to.
QCoro::Task<> deleteSetAsideDatabaseFiles(qint64 uid);

// Tests point the documents directory somewhere of their own; an empty text goes back to the platform's.
void setDocumentsDirectoryOverride(const QString& directory);
