#pragma once

class LazyLibrary;

// SQLite, loaded the first time a user's database is opened rather than at start. Its functions are
// defined in sqlite_library.cpp under their own names and forward to the loaded library.
LazyLibrary& sqliteLibrary();

// Loads SQLite if needed; throws std::runtime_error "SQLite is not available: <reason>" when it cannot be,
// so the caller fails like any other database error instead of a stub ending the process.
void ensureSqliteLoaded();
