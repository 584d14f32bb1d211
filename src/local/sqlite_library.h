#pragma once

class LazyLibrary;

// SQLite, loaded the first time a user's database is opened rather than at start. Its functions are
// defined in sqlite_library.cpp under their own names and forward to the loaded library.
LazyLibrary& sqliteLibrary();
