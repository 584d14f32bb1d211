#pragma once

#include <QString>

// The sqlite3 command line, an implementation we did not write, reading or preparing a database file.
// Returns its standard output; throws when it fails.
QString sqliteCli(const QString& databasePath, const QString& sql);
// Builds a database file from a fixture script with the command line.
void buildFixtureDatabase(const QString& scriptPath, const QString& databasePath);
// Each table's columns as the command line reports them (name, type, not null, default, key position).
QString describeSchema(const QString& databasePath);
