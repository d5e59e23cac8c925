// The host's embedded database: a SQLite file read with the plug-in's SQL
// Server queries, translated by sql_translate.h.
//
// LIKE follows SQL Server's patterns, not SQLite's: the store replaces
// SQLite's like() with one where % and _ keep their meaning, [abc], [a-f]
// and [^abc] are character classes (so [[], [%] and [_] are the literal
// characters), an unclosed [ matches nothing, and ESCAPE works as usual.
// Letters compare without case for ASCII only, as SQLite's own LIKE does;
// SQL Server's case-insensitive collations also fold other scripts' letters
// (full-width Latin, Greek ...), which the sample data never needs.
//
// Columns become dataset fields by declared type (INT... -> ftInteger;
// REAL, FLOAT, DOUBLE, DECIMAL, NUMERIC, MONEY -> ftFloat; DATE... ->
// ftDateTime; anything else ftString) and, for computed columns, by the
// storage class of their first non-NULL value.
#pragma once
#include <memory>
#include <string>
#include <string_view>

#include "app/db/sql_translate.h"
#include "platform/dataset.h"

struct sqlite3;

namespace db {

// A source of datasets: the embedded SQLite store, or a real SQL Server.
class Store {
 public:
  virtual ~Store() = default;
  // Runs one SQL Server SELECT and returns all its rows, open on the first.
  virtual vcl::Owned<vcl::TDataSet> OpenDataSet(std::string_view sql) = 0;
};

class SqliteStore : public Store {
 public:
  enum class Mode { ReadOnly, ReadWrite };
  // Opens an existing database file; never creates one. Throws DbError for a
  // missing, empty or unreadable file and for one that is no SQLite database.
  explicit SqliteStore(const std::string& path, Mode mode = Mode::ReadOnly);
  ~SqliteStore() override;
  SqliteStore(const SqliteStore&) = delete;
  SqliteStore& operator=(const SqliteStore&) = delete;

  // Translates, runs and materialises the query. Throws UnsupportedSql,
  // SqlSyntaxError, or DbError with SQLite's message and the SQL's start.
  vcl::Owned<vcl::TDataSet> OpenDataSet(std::string_view sql) override;

  // The same for SQL already in SQLite's dialect.
  vcl::Owned<vcl::TDataSet> OpenSqliteDataSet(std::string_view sqliteSql, std::string_view shownSql);

  const std::string& Path() const { return path_; }
  sqlite3* Handle() const { return db_; }

 private:
  std::string path_;
  sqlite3* db_ = nullptr;
};

// SQL Server's LIKE: does `value` match `pattern`? `escape` is 0 for none.
// Exposed for tests; the store uses it as SQLite's like().
bool SqlServerLike(std::string_view value, std::string_view pattern, char32_t escape = 0);

}  // namespace db
