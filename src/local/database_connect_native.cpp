#include "local/database_connect_native.h"

#include "local/database_connection.h"
#include "local/sqlite_library.h"
#include "utils/lazy_library.h"

#include <QCoro/QCoroFuture>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QtConcurrent/QtConcurrentRun>

#include <stdexcept>

namespace {

QString& documentsOverride() {
    static QString directory;
    return directory;
}

} // namespace

void setDocumentsDirectoryOverride(const QString& directory) {
    documentsOverride() = directory;
}

QString chatDatabaseDirectory() {
    QString documents = documentsOverride();
    if (documents.isEmpty()) {
        documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    }
    if (documents.isEmpty()) {
        throw std::runtime_error("no documents directory");
    }
    return QDir(documents).filePath(QStringLiteral("chat_db"));
}

QString chatDatabasePath(qint64 uid) {
    return QDir(chatDatabaseDirectory()).filePath(QStringLiteral("messages_%1.db").arg(uid));
}

QCoro::Task<std::shared_ptr<DatabaseConnection>> createExecutorForUser(qint64 uid) {
    const QString directory = chatDatabaseDirectory();
    const QString path = chatDatabasePath(uid);
    // Disk work stays off the calling thread; failures come back as text (exceptions do not cross).
    QFuture<QString> made = QtConcurrent::run([directory]() -> QString {
        // SQLite loads here, off the calling thread; without it the user's folder is not even made.
        QString missing;
        if (!sqliteLibrary().ensureLoaded(&missing)) {
            return missing;
        }
        return QDir().mkpath(directory) ? QString() : QStringLiteral("could not create ") + directory;
    });
    const QString error = co_await std::move(made);
    if (!error.isEmpty()) {
        throw std::runtime_error(error.toStdString());
    }
    co_return std::make_shared<DatabaseConnection>(path);
}

QCoro::Task<> deleteAppDatabaseFile(qint64 uid) {
    const QString path = chatDatabasePath(uid);
    QFuture<QString> deleted = QtConcurrent::run([path]() -> QString {
        // A journal left by a crash would be replayed into the next file of that name.
        for (const char* suffix : {"", "-journal", "-wal", "-shm"}) {
            const QString file = path + QLatin1String(suffix);
            if (QFile::exists(file) && !QFile::remove(file)) {
                return QStringLiteral("could not delete ") + file;
            }
        }
        return {};
    });
    const QString error = co_await std::move(deleted);
    if (!error.isEmpty()) {
        throw std::runtime_error(error.toStdString());
    }
}
