#include "app/db/store_kinds.h"

#include <sys/stat.h>

#include "app/db/odbc_store.h"
#include "app/db/postgresql_store.h"
#include "app/db/sql_translate.h"
#include "app/db/sqlite_store.h"

namespace db {
namespace {

std::string Unmasked(std::string_view address) { return std::string(address); }

const StoreKindRow kRows[] = {
    {StoreKind::Sqlite, "SQLite", {"sqlite:", ""}, false, true, nullptr,
     [](const std::string& path, const StoreOptions& o) -> std::unique_ptr<Store> {
       return std::make_unique<SqliteStore>(path, SqliteStore::Mode::ReadOnly, o);
     },
     Unmasked, [] { return &SqliteDialect(); }, "sqlite"},
    {StoreKind::PostgreSql, "PostgreSQL", {"postgresql://", "postgres://"}, true, false, IsPostgreSqlKeywordString,
     [](const std::string& where, const StoreOptions& o) -> std::unique_ptr<Store> {
       return std::make_unique<PostgreSqlStore>(where, o);
     },
     MaskPostgreSqlPassword, [] { return &PostgreSqlDialect(); }, "postgresql"},
    {StoreKind::Odbc, "ODBC", {"odbc:", ""}, false, false, nullptr,
     [](const std::string& connection, const StoreOptions& o) -> std::unique_ptr<Store> {
       return std::make_unique<OdbcStore>(connection, o);
     },
     MaskOdbcPassword, nullptr, ""},
};

bool IsFile(std::string_view where) {
  struct stat st {};
  return ::stat(std::string(where).c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

}  // namespace

std::span<const StoreKindRow> StoreKinds() { return kRows; }

const StoreKindRow& KindRow(StoreKind kind) {
  for (const StoreKindRow& row : kRows)
    if (row.kind == kind) return row;
  throw DbError("no such kind of store");
}

Recognised Recognise(std::string_view where) {
  for (const StoreKindRow& row : kRows)
    for (std::string_view prefix : row.prefixes)
      if (!prefix.empty() && where.starts_with(prefix))
        return {&row, std::string(row.prefixInAddress ? where : where.substr(prefix.size()))};
  const StoreKindRow* files = nullptr;
  for (const StoreKindRow& row : kRows)
    if (row.claimsFiles) files = &row;
  if (IsFile(where)) return {files, std::string(where)};
  for (const StoreKindRow& row : kRows)
    if (row.keywordForm && row.keywordForm(where)) return {&row, std::string(where)};
  return {files, std::string(where)};
}

StoreKind KindOf(std::string_view where) { return Recognise(where).row->kind; }

std::string MaskPassword(std::string_view where) {
  const Recognised r = Recognise(where);
  const std::string masked = r.row->mask(r.address);
  // The prefix that only said the kind comes back in front.
  return std::string(where.substr(0, where.size() - r.address.size())) + masked;
}

std::unique_ptr<Store> OpenStore(const std::string& where, const StoreOptions& options) {
  const Recognised r = Recognise(where);
  return r.row->open(r.address, options);
}

}  // namespace db
