// A loadable SQLite extension with the store's collation zh and SQL
// Server's LIKE, so that the sqlite3 program (`.load libsqlite_zh`) and the
// SQLite ODBC driver (LoadExt=) run the very SQL the store runs, with the
// same rows in the same order.
#include <sqlite3ext.h>
SQLITE_EXTENSION_INIT1

#include "app/db/sqlite_store.h"

extern "C" __attribute__((visibility("default"))) int sqlite3_extension_init(sqlite3* db, char**,
                                                                             const sqlite3_api_routines* api) {
  SQLITE_EXTENSION_INIT2(api);
  const int rc = db::InstallPinyinCollation(db);
  return rc != SQLITE_OK ? rc : db::InstallSqlServerLike(db);
}
