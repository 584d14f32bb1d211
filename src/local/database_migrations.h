#pragma once

class DatabaseSession;

// Upgrade steps beyond creating tables, run last in every upgrade on the worker, inside the opening's
// transaction. None exist at version 7.
void runDatabaseMigrations(DatabaseSession& session, int from, int to);
