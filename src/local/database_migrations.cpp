/*
 * Does nothing: all three arguments are discarded and the session stays untouched.
 */
#include "local/database_migrations.h"

void runDatabaseMigrations(DatabaseSession& session, int from, int to) {
    (void)session;
    (void)from;
    (void)to;
}
