// The host's databases behind one contract. Every store runs the plug-in's
// SQL Server queries (translated for its own dialect by sql_translate.h)
// and returns all rows as an open dataset on its first record; every
// failure is a DbError whose message says what went wrong, never a silent
// change of the query.
//
// The stores agree on what a query returns: the same rows, the same field
// types (whole numbers ftInteger, floating point ftFloat, a database's exact
// decimals ftFMTBcd, date-times ftDateTime, text ftString), text ordered by pinyin (ICU's zh collation), NULLs first
// in an ascending order, and rows that tie on the ORDER BY keys in one
// order (the remaining output columns break the tie), so that the same
// report from any store is the same rows in the same order.
#pragma once
#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "app/db/errors.h"
#include "platform/dataset.h"

namespace db {

struct StoreOptions {
  // A query running longer is cancelled with QueryTimeout; 0: no limit.
  std::chrono::milliseconds statementTimeout{0};
};

// A source of datasets.
class Store {
 public:
  virtual ~Store() = default;
  // Runs one SQL Server SELECT and returns all its rows, open on the first.
  virtual vcl::Owned<vcl::TDataSet> OpenDataSet(std::string_view sql) = 0;
  // Stops the OpenDataSet running on another thread, which then throws
  // QueryCancelled; the store stays usable. Safe from any thread. A no-op
  // when no query runs: a query that starts after it is not stopped, so a
  // caller that cannot know whether its query has started yet repeats the
  // call until OpenDataSet returns.
  virtual void Cancel() = 0;
  // The database as it may be shown: a file path, or a connection string
  // with its password masked.
  virtual std::string Shown() const = 0;
};

enum class StoreKind { Sqlite, PostgreSql, Odbc };

// The kind of store `where` names (store_kinds.h: an explicit prefix, an
// existing file, a keyword form, in that order).
StoreKind KindOf(std::string_view where);

// `where` with any password replaced by "***", for messages and logs.
std::string MaskPassword(std::string_view where);

// Opens the store `where` names. Throws DbError (a missing file, a server
// that does not answer, a wrong database or user ...).
std::unique_ptr<Store> OpenStore(const std::string& where, const StoreOptions& options = {});

}  // namespace db
