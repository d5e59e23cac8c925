// Any text into the SQL Server translation, for every dialect: it
// translates or refuses with a DbError, never anything else.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "app/db/sql_translate.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  try {
    db::TranslateToSqlite(std::string_view(reinterpret_cast<const char*>(data), size));
  } catch (const db::DbError&) {
  }
  try {
    db::TranslateToPostgreSql(std::string_view(reinterpret_cast<const char*>(data), size));
  } catch (const db::DbError&) {
  }
  return 0;
}
