// A loadable SQLite extension with the store's collation zh, so that the
// sqlite3 program runs the very SQL the store runs, in the same order
// (`.load libsqlite_zh`).
#include <sqlite3ext.h>
SQLITE_EXTENSION_INIT1

#include "app/db/sqlite_store.h"

extern "C" __attribute__((visibility("default"))) int sqlite3_extension_init(sqlite3* db, char**,
                                                                             const sqlite3_api_routines* api) {
  SQLITE_EXTENSION_INIT2(api);
  return db::InstallPinyinCollation(db);
}
