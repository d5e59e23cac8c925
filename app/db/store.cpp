#include "app/db/store.h"

#include <libpq-fe.h>

#include "app/db/postgresql_store.h"
#include "app/db/sqlite_store.h"

namespace db {

namespace {

bool IsUri(std::string_view where) { return where.starts_with("postgresql://") || where.starts_with("postgres://"); }

// A libpq keyword string: "key = value ..." that libpq itself reads.
bool IsKeywordString(std::string_view where) {
  if (where.find('=') == std::string_view::npos) return false;
  char* err = nullptr;
  PQconninfoOption* options = PQconninfoParse(std::string(where).c_str(), &err);
  PQfreemem(err);
  if (!options) return false;
  PQconninfoFree(options);
  return true;
}

}  // namespace

StoreKind KindOf(std::string_view where) {
  return IsUri(where) || IsKeywordString(where) ? StoreKind::PostgreSql : StoreKind::Sqlite;
}

std::string MaskPassword(std::string_view where) {
  std::string s(where);
  if (IsUri(s)) {
    // postgresql://user:password@host/db?password=...
    size_t start = s.find("://") + 3;
    size_t end = s.find_first_of("/?", start);
    if (end == std::string::npos) end = s.size();
    size_t at = s.rfind('@', end);
    if (at != std::string::npos && at >= start) {
      size_t colon = s.find(':', start);
      if (colon != std::string::npos && colon < at) s.replace(colon + 1, at - colon - 1, "***");
    }
    for (size_t q = s.find('?'); q != std::string::npos && q < s.size();) {
      size_t next = s.find('&', q + 1);
      size_t stop = next == std::string::npos ? s.size() : next;
      if (s.compare(q + 1, 9, "password=") == 0) s.replace(q + 10, stop - q - 10, "***");
      q = s.find('&', q + 1);
    }
    return s;
  }
  if (!IsKeywordString(s)) return s;
  // key = value pairs; a value is a word or '...' with \' and \\ inside.
  std::string out;
  size_t i = 0;
  while (i < s.size()) {
    size_t keyStart = i;
    while (i < s.size() && s[i] != '=' && s[i] != ' ') ++i;
    std::string key = s.substr(keyStart, i - keyStart);
    while (i < s.size() && s[i] == ' ') ++i;
    if (i >= s.size() || s[i] != '=') {
      out += s.substr(keyStart, i - keyStart);
      continue;
    }
    ++i;
    while (i < s.size() && s[i] == ' ') ++i;
    size_t valueStart = i;
    if (i < s.size() && s[i] == '\'') {
      for (++i; i < s.size() && s[i] != '\''; ++i)
        if (s[i] == '\\') ++i;
      if (i < s.size()) ++i;
    } else {
      while (i < s.size() && s[i] != ' ') ++i;
    }
    out += key + "=" + (key == "password" ? std::string("***") : s.substr(valueStart, i - valueStart));
    while (i < s.size() && s[i] == ' ') out += s[i++];
  }
  return out;
}

std::unique_ptr<Store> OpenStore(const std::string& where, const StoreOptions& options) {
  if (KindOf(where) == StoreKind::PostgreSql) return std::make_unique<PostgreSqlStore>(where, options);
  return std::make_unique<SqliteStore>(where, SqliteStore::Mode::ReadOnly, options);
}

}  // namespace db
