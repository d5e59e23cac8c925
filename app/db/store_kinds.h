// The kinds of store, in one table: what each is called, how a `--db`
// argument names it, how it opens, how its password is masked, its
// dialect, and the schema its sample database is written with. OpenStore,
// KindOf, MaskPassword, `sample-db` and the tests' list of stores all read
// this table; a new store is one store file, one dialect and one row here.
//
// A `--db` argument is recognised in three steps:
//   1. an explicit prefix: `sqlite:PATH`, `postgresql://...` or
//      `postgres://...`, `odbc:CONNECTION STRING`;
//   2. an existing file: SQLite (so a file named `dbname=s.db` is a file);
//   3. a keyword form: `host=... dbname=...` as libpq reads it is
//      PostgreSQL;
// anything else is taken for an SQLite file (which then is not found).
#pragma once
#include <array>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "app/db/store.h"

namespace db {

class Dialect;

struct StoreKindRow {
  StoreKind kind;
  std::string_view name;  // as messages and tests name it: "SQLite"
  // Step 1: the explicit prefixes ("" for none), and whether the prefix is
  // part of the store's own address (a URI's scheme) or only says the kind.
  std::array<std::string_view, 2> prefixes;
  bool prefixInAddress;
  bool claimsFiles;                                  // step 2
  bool (*keywordForm)(std::string_view where);       // step 3; null: none
  std::unique_ptr<Store> (*open)(const std::string& address, const StoreOptions& options);
  std::string (*mask)(std::string_view address);     // the password as "***"
  // The dialect the store's SQL is written in; null when the store asks the
  // database it reaches (ODBC).
  const Dialect* (*dialect)();
  // db/<schema>/schema.sql: the schema `sample-db` writes; empty: no sample
  // can be written to this kind.
  std::string_view schema;
};

// Every kind, in the order recognition tries them.
std::span<const StoreKindRow> StoreKinds();
const StoreKindRow& KindRow(StoreKind kind);

// The kind `where` names and the store's own address in it (an explicit
// prefix that only says the kind taken off).
struct Recognised {
  const StoreKindRow* row;
  std::string address;
};
Recognised Recognise(std::string_view where);

}  // namespace db
