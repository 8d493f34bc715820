// SPDX-License-Identifier: GPL-3.0-or-later
// The log's SQL functions as a loadable extension, so that the sqlite3 shell can check and
// change a log file: .load libkavrin_obslog_sqlite
#include "sqlfunctions.h"

#include <sqlite3ext.h>
SQLITE_EXTENSION_INIT1

extern "C" __attribute__((visibility("default"))) int sqlite3_kavrinobslogsqlite_init(sqlite3 *db, char **, const sqlite3_api_routines *api)
{
    SQLITE_EXTENSION_INIT2(api);
    return obslog::RegisterSqlFunctions(db);
}
