/*
 * Works out where a user's message database lies and creates, deletes or sets aside its files.
 * Paths are computed on the calling thread, then the disk work runs through QtConcurrent on copies
 * of them. A job reports failure as text, which the awaiting coroutine turns into an exception
 * once it resumes. Set-aside files share a per-user name prefix, which is how they are found again
 * for deletion.
 */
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

// The database file and the journal files SQLite may leave beside it.
const char* const kJournalSuffixes[] = {"", "-journal", "-wal", "-shm"};

// A function-local static is built at first use, so it does not depend on the initialisation order
// of other files. It has no lock; the background jobs get finished paths and do not read it.
QString& documentsOverride() {
    static QString directory;
    return directory;
}

} // namespace

void setDocumentsDirectoryOverride(const QString& directory) {
    documentsOverride() = directory;
}

// Only computes the path; createExecutorForUser makes the folder. A changed override affects later
// calls, while existing connections keep the path they were given.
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
    // Built after the await and not in the job, because a QObject belongs to the thread that
    // creates it and the connection's close() posts its reply to that thread.
    co_return std::make_shared<DatabaseConnection>(path);
}

// Close the user's connection first. Windows refuses to remove an open file, and elsewhere SQLite
// would go on writing to a file that no longer has a name.
QCoro::Task<> deleteAppDatabaseFile(qint64 uid) {
    const QString path = chatDatabasePath(uid);
    QFuture<QString> deleted = QtConcurrent::run([path]() -> QString {
        // A journal left by a crash would be replayed into the next file of that name.
        for (const char* suffix : kJournalSuffixes) {
            const QString file = path + QLatin1String(suffix);
            // A missing file counts as done, so repeating the call is harmless. The empty suffix
            // comes first, so if the database itself cannot be deleted, its journals stay with it.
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

namespace {

QString setAsidePrefix(qint64 uid) {
    return QStringLiteral("messages_%1.unreadable-").arg(uid);
}

} // namespace

QCoro::Task<QString> setAsideAppDatabaseFile(qint64 uid, QDateTime at) {
    const QString path = chatDatabasePath(uid);
    const QDir folder(chatDatabaseDirectory());
    const QString stem = setAsidePrefix(uid) + at.toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QFuture<QString> moved = QtConcurrent::run([path, folder, stem]() -> QString {
        // A second one within the same second gets a number rather than replacing the first.
        QString name = stem + QStringLiteral(".db");
        // Numbering starts at 2: the first file has no number, the next of that second ends in
        // -2.db, then -3.db.
        for (int n = 2; QFile::exists(folder.filePath(name)); ++n) {
            name = stem + QStringLiteral("-%1.db").arg(n);
        }
        const QString target = folder.filePath(name);
        for (const char* suffix : kJournalSuffixes) {
            const QString file = path + QLatin1String(suffix);
            // The suffix goes after the complete new name, giving for example a .db-wal beside the
            // .db, so SQLite still finds the journal if the moved file is opened.
            if (QFile::exists(file) && !QFile::rename(file, target + QLatin1String(suffix))) {
                return QStringLiteral("!could not move ") + file;
            }
        }
        return name;
    });
    const QString result = co_await std::move(moved);
    // The job's one string carries either a name or an error. A name begins with "messages_", so a
    // leading exclamation mark can only mean an error, and mid(1) strips it.
    if (result.startsWith(u'!')) {
        throw std::runtime_error(result.mid(1).toStdString());
    }
    co_return result;
}

QCoro::Task<> deleteSetAsideDatabaseFiles(qint64 uid) {
    const QString folder = chatDatabaseDirectory();
    // The dot after the uid in the prefix keeps users apart: the pattern for 4 does not match
    // files of 42. It does not match the live database either, but does take in the moved
    // journals.
    const QString pattern = setAsidePrefix(uid) + u'*';
    QFuture<QString> deleted = QtConcurrent::run([folder, pattern]() -> QString {
        const QDir dir(folder);
        for (const QString& name : dir.entryList({pattern}, QDir::Files | QDir::Hidden)) {
            if (!QFile::remove(dir.filePath(name))) {
                return QStringLiteral("could not delete ") + dir.filePath(name);
            }
        }
        return {};
    });
    const QString error = co_await std::move(deleted);
    if (!error.isEmpty()) {
        throw std::runtime_error(error.toStdString());
    }
}
