// The host's embedded database: a SQLite file read with the plug-in's SQL
// Server queries, translated by sql_translate.h.
//
// LIKE follows SQL Server's patterns (like_pattern.h): the store replaces
// SQLite's like() with SqlServerLike. The collation zh orders text by
// pinyin (ICU's zh, ties by bytes); the translation puts it on every ORDER
// BY key. A writer holding the file makes the open and a query wait up to
// 5 s (busy timeout) rather than fail. A WAL database in a folder this user
// may not write is read as immutable when nothing can change it (its folder
// takes no -wal file) and refused, saying why, otherwise.
//
// Nothing is sorted on disk (temp_store = MEMORY). A top-level ORDER BY
// whose keys are result columns by zh (what the translation writes) is
// taken off the SQL and sorted by the store: SQLite reads the rows
// unsorted, and when they come in the order of the first key (the
// report's dates, read by their index) the store holds one run of equal
// first keys at a time and sorts it on a thread beside SQLite's reading;
// otherwise SQLite sorts. Either way a query's sort holds at most the sort
// budget, past which the result is too large (DbError).
//
// Columns become dataset fields by declared type (INT... -> ftInteger;
// REAL, FLOAT, DOUBLE, DECIMAL, NUMERIC, MONEY -> ftFloat; DATE... ->
// ftDateTime; anything else ftString) and, for computed columns, by the
// storage class of their first non-NULL value.
#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "app/db/like_pattern.h"
#include "app/db/running_query.h"
#include "app/db/sql_translate.h"
#include "app/db/store.h"
#include "platform/dataset.h"

struct sqlite3;

namespace db {

class SqliteStore : public Store {
 public:
  enum class Mode { ReadOnly, ReadWrite };
  // Opens an existing database file; never creates one. Throws DbError for a
  // missing, empty or unreadable file and for one that is no SQLite database.
  explicit SqliteStore(const std::string& path, Mode mode = Mode::ReadOnly, const StoreOptions& options = {});
  ~SqliteStore() override;
  SqliteStore(const SqliteStore&) = delete;
  SqliteStore& operator=(const SqliteStore&) = delete;

  // Translates, runs and materialises the query. Throws UnsupportedSql,
  // SqlSyntaxError, or DbError with SQLite's message and the SQL's start.
  vcl::Owned<vcl::TDataSet> OpenDataSet(std::string_view sql) override;
  std::string Shown() const override { return path_; }
  // sqlite3_interrupt on the running query.
  void Cancel() override;

  // The same for SQL already in SQLite's dialect.
  vcl::Owned<vcl::TDataSet> OpenSqliteDataSet(std::string_view sqliteSql, std::string_view shownSql);

  const std::string& Path() const { return path_; }
  sqlite3* Handle() const { return db_; }

  static constexpr int kBusyTimeoutMs = 5000;
  // What a query's sort may hold in memory: the store's own (the rows
  // it holds to sort) and SQLite's (what SQLite allocates while the query
  // runs). Past it the query fails with DbError saying the result is too
  // large; nothing is ever sorted on disk.
  static constexpr size_t kSortBudgetBytes = size_t{256} << 20;
  void SetSortBudget(size_t bytes) { sortBudget_ = bytes; }

 private:
  [[noreturn]] void Fail(std::string_view sql) const;
  // What SQLite holds beside its page cache: what a query's sorts and
  // temporary tables take from it.
  int64_t SortMemory() const;

  std::string path_;
  sqlite3* db_ = nullptr;
  std::chrono::milliseconds timeout_;
  std::chrono::steady_clock::time_point deadline_;
  RunningQuery running_;
  size_t sortBudget_ = kSortBudgetBytes;
  int64_t memoryAtStart_ = 0;  // SortMemory() when the query started
  bool overBudget_ = false;
};

// Registers the collation zh (pinyin order, ties by bytes) on a connection,
// for programs that open the file themselves; SQLite's result code.
int InstallPinyinCollation(sqlite3* db);
// Replaces SQLite's like() with SQL Server's patterns (like_pattern.h).
int InstallSqlServerLike(sqlite3* db);

}  // namespace db
