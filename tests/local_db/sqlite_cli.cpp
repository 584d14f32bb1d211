/*
 * Feeds SQL to a sqlite3 child process on standard input and blocks for its output, so that
 * building, querying and describing a database share one path that throws on failure.
 */
#include "sqlite_cli.h"

#include <QFile>
#include <QProcess>

#include <stdexcept>

namespace {

QString runCli(const QStringList& arguments, const QByteArray& input) {
    QProcess process;
    process.start(QStringLiteral("sqlite3"), arguments);
    if (!process.waitForStarted(5000)) {
        throw std::runtime_error("sqlite3 did not start (install the sqlite3 package)");
    }
    process.write(input);
    // Ends the input; without it sqlite3 would wait for more SQL until the 20-second limit.
    process.closeWriteChannel();
    if (!process.waitForFinished(20000) || process.exitCode() != 0) {
        throw std::runtime_error("sqlite3 failed: " + process.readAllStandardError().toStdString());
    }
    return QString::fromUtf8(process.readAllStandardOutput());
}

} // namespace

QString sqliteCli(const QString& databasePath, const QString& sql) {
    return runCli({QStringLiteral("-batch"), databasePath}, sql.toUtf8());
}

void buildFixtureDatabase(const QString& scriptPath, const QString& databasePath) {
    QFile script(scriptPath);
    if (!script.open(QIODevice::ReadOnly)) {
        throw std::runtime_error("no fixture " + scriptPath.toStdString());
    }
    // With -bail the script stops at its first failing statement instead of running the rest.
    runCli({QStringLiteral("-batch"), QStringLiteral("-bail"), databasePath}, script.readAll());
}

QString describeSchema(const QString& databasePath) {
    // The column position cid is part of the text, so schemas differ even when only their column
    // order does.
    return sqliteCli(
        databasePath,
        QStringLiteral("SELECT m.name, p.cid, p.name, p.type, p.\"notnull\", p.dflt_value, p.pk "
                       "FROM sqlite_master m, pragma_table_info(m.name) p WHERE m.type = 'table' "
                       "ORDER BY m.name, p.cid;\n"
                       "SELECT type, name FROM sqlite_master WHERE type <> 'table' ORDER BY name;"));
}
