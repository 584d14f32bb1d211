// The client does not link libsqlite3, so that it is not loaded (and its symbols looked up) before the first
// screen. SQLiteCpp's objects call the functions below instead, which load the library on their first call
// and forward to it. The list is what the linked SQLiteCpp objects reference; a function missing here fails
// the link. The store checks the library before it opens a handle (database_connect_native,
// database_session), so no stub runs without it.

#include "local/sqlite_library.h"

#include "utils/lazy_library.h"

#include <sqlite3.h>

#include <cstdarg>

// The soname of the library the build found (src/CMakeLists.txt).
LazyLibrary& sqliteLibrary() {
    static LazyLibrary& library =
        LazyLibrary::make({QStringLiteral(PELORA_SQLITE_SONAME)}, QStringLiteral("SQLite"));
    return library;
}

#define SQLITE_REAL(name) PELORA_FORWARD_TO(sqliteLibrary(), name)

// clang-format off

// Library version.
const char* sqlite3_libversion(void) { return SQLITE_REAL(sqlite3_libversion)(); }
int sqlite3_libversion_number(void) { return SQLITE_REAL(sqlite3_libversion_number)(); }

// Connections.
int sqlite3_close(sqlite3* db) { return SQLITE_REAL(sqlite3_close)(db); }
int sqlite3_exec(sqlite3* db, const char* sql, int (*callback)(void*, int, char**, char**), void* argument,
                 char** errmsg) {
    return SQLITE_REAL(sqlite3_exec)(db, sql, callback, argument, errmsg);
}

// Variadic: only the on/off settings are forwarded (an int, then an int* that receives the setting's state
// or is null), the form SQLiteCpp uses to enable extension loading. The two settings that take other
// arguments (the main schema's name, the lookaside memory) are refused: nothing here uses them.
int sqlite3_db_config(sqlite3* db, int op, ...) {
    if (op < SQLITE_DBCONFIG_ENABLE_FKEY || op > SQLITE_DBCONFIG_MAX) {
        return SQLITE_MISUSE;
    }
    va_list arguments;
    va_start(arguments, op);
    const int value = va_arg(arguments, int);
    int* const state = va_arg(arguments, int*);
    va_end(arguments);
    return SQLITE_REAL(sqlite3_db_config)(db, op, value, state);
}

sqlite3_int64 sqlite3_last_insert_rowid(sqlite3* db) { return SQLITE_REAL(sqlite3_last_insert_rowid)(db); }
int sqlite3_changes(sqlite3* db) { return SQLITE_REAL(sqlite3_changes)(db); }
int sqlite3_total_changes(sqlite3* db) { return SQLITE_REAL(sqlite3_total_changes)(db); }
int sqlite3_busy_timeout(sqlite3* db, int ms) { return SQLITE_REAL(sqlite3_busy_timeout)(db, ms); }

// Memory.
void sqlite3_free(void* memory) { SQLITE_REAL(sqlite3_free)(memory); }

// Opening.
int sqlite3_open_v2(const char* filename, sqlite3** ppDb, int flags, const char* zVfs) {
    return SQLITE_REAL(sqlite3_open_v2)(filename, ppDb, flags, zVfs);
}

// Errors.
int sqlite3_errcode(sqlite3* db) { return SQLITE_REAL(sqlite3_errcode)(db); }
int sqlite3_extended_errcode(sqlite3* db) { return SQLITE_REAL(sqlite3_extended_errcode)(db); }
const char* sqlite3_errmsg(sqlite3* db) { return SQLITE_REAL(sqlite3_errmsg)(db); }
const char* sqlite3_errstr(int code) { return SQLITE_REAL(sqlite3_errstr)(code); }

// Statements: preparing.
int sqlite3_prepare_v2(sqlite3* db, const char* zSql, int nByte, sqlite3_stmt** ppStmt, const char** pzTail) {
    return SQLITE_REAL(sqlite3_prepare_v2)(db, zSql, nByte, ppStmt, pzTail);
}
char* sqlite3_expanded_sql(sqlite3_stmt* pStmt) { return SQLITE_REAL(sqlite3_expanded_sql)(pStmt); }

// Statements: binding parameters.
int sqlite3_bind_blob(sqlite3_stmt* pStmt, int index, const void* value, int n, void (*destructor)(void*)) {
    return SQLITE_REAL(sqlite3_bind_blob)(pStmt, index, value, n, destructor);
}
int sqlite3_bind_double(sqlite3_stmt* pStmt, int index, double value) {
    return SQLITE_REAL(sqlite3_bind_double)(pStmt, index, value);
}
int sqlite3_bind_int(sqlite3_stmt* pStmt, int index, int value) {
    return SQLITE_REAL(sqlite3_bind_int)(pStmt, index, value);
}
int sqlite3_bind_int64(sqlite3_stmt* pStmt, int index, sqlite3_int64 value) {
    return SQLITE_REAL(sqlite3_bind_int64)(pStmt, index, value);
}
int sqlite3_bind_null(sqlite3_stmt* pStmt, int index) { return SQLITE_REAL(sqlite3_bind_null)(pStmt, index); }
int sqlite3_bind_text(sqlite3_stmt* pStmt, int index, const char* value, int n, void (*destructor)(void*)) {
    return SQLITE_REAL(sqlite3_bind_text)(pStmt, index, value, n, destructor);
}
int sqlite3_bind_parameter_count(sqlite3_stmt* pStmt) {
    return SQLITE_REAL(sqlite3_bind_parameter_count)(pStmt);
}
int sqlite3_bind_parameter_index(sqlite3_stmt* pStmt, const char* zName) {
    return SQLITE_REAL(sqlite3_bind_parameter_index)(pStmt, zName);
}
int sqlite3_clear_bindings(sqlite3_stmt* pStmt) { return SQLITE_REAL(sqlite3_clear_bindings)(pStmt); }

// Statements: result columns.
int sqlite3_column_count(sqlite3_stmt* pStmt) { return SQLITE_REAL(sqlite3_column_count)(pStmt); }
const char* sqlite3_column_name(sqlite3_stmt* pStmt, int N) {
    return SQLITE_REAL(sqlite3_column_name)(pStmt, N);
}
const char* sqlite3_column_origin_name(sqlite3_stmt* pStmt, int iCol) {
    return SQLITE_REAL(sqlite3_column_origin_name)(pStmt, iCol);
}
const char* sqlite3_column_decltype(sqlite3_stmt* pStmt, int iCol) {
    return SQLITE_REAL(sqlite3_column_decltype)(pStmt, iCol);
}

// Statements: evaluating.
int sqlite3_step(sqlite3_stmt* pStmt) { return SQLITE_REAL(sqlite3_step)(pStmt); }

// Statements: result values.
const void* sqlite3_column_blob(sqlite3_stmt* pStmt, int iCol) {
    return SQLITE_REAL(sqlite3_column_blob)(pStmt, iCol);
}
double sqlite3_column_double(sqlite3_stmt* pStmt, int iCol) {
    return SQLITE_REAL(sqlite3_column_double)(pStmt, iCol);
}
int sqlite3_column_int(sqlite3_stmt* pStmt, int iCol) { return SQLITE_REAL(sqlite3_column_int)(pStmt, iCol); }
sqlite3_int64 sqlite3_column_int64(sqlite3_stmt* pStmt, int iCol) {
    return SQLITE_REAL(sqlite3_column_int64)(pStmt, iCol);
}
const unsigned char* sqlite3_column_text(sqlite3_stmt* pStmt, int iCol) {
    return SQLITE_REAL(sqlite3_column_text)(pStmt, iCol);
}
int sqlite3_column_bytes(sqlite3_stmt* pStmt, int iCol) {
    return SQLITE_REAL(sqlite3_column_bytes)(pStmt, iCol);
}
int sqlite3_column_type(sqlite3_stmt* pStmt, int iCol) {
    return SQLITE_REAL(sqlite3_column_type)(pStmt, iCol);
}

// Statements: finishing.
int sqlite3_finalize(sqlite3_stmt* pStmt) { return SQLITE_REAL(sqlite3_finalize)(pStmt); }
int sqlite3_reset(sqlite3_stmt* pStmt) { return SQLITE_REAL(sqlite3_reset)(pStmt); }

// Application-defined functions.
int sqlite3_create_function_v2(sqlite3* db, const char* zFunctionName, int nArg, int eTextRep, void* pApp,
                               void (*xFunc)(sqlite3_context*, int, sqlite3_value**),
                               void (*xStep)(sqlite3_context*, int, sqlite3_value**),
                               void (*xFinal)(sqlite3_context*), void (*xDestroy)(void*)) {
    return SQLITE_REAL(sqlite3_create_function_v2)(db, zFunctionName, nArg, eTextRep, pApp, xFunc, xStep,
                                                   xFinal, xDestroy);
}

// Extensions.
int sqlite3_load_extension(sqlite3* db, const char* zFile, const char* zProc, char** pzErrMsg) {
    return SQLITE_REAL(sqlite3_load_extension)(db, zFile, zProc, pzErrMsg);
}

// Online backup.
sqlite3_backup* sqlite3_backup_init(sqlite3* pDest, const char* zDestName, sqlite3* pSource,
                                    const char* zSourceName) {
    return SQLITE_REAL(sqlite3_backup_init)(pDest, zDestName, pSource, zSourceName);
}
int sqlite3_backup_step(sqlite3_backup* p, int nPage) { return SQLITE_REAL(sqlite3_backup_step)(p, nPage); }
int sqlite3_backup_finish(sqlite3_backup* p) { return SQLITE_REAL(sqlite3_backup_finish)(p); }
int sqlite3_backup_remaining(sqlite3_backup* p) { return SQLITE_REAL(sqlite3_backup_remaining)(p); }
int sqlite3_backup_pagecount(sqlite3_backup* p) { return SQLITE_REAL(sqlite3_backup_pagecount)(p); }

// clang-format on
