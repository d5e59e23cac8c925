// Translation of the plug-in's SQL Server queries into a store's dialect.
//
// The plug-in speaks SQL Server; each store speaks its own dialect. The
// translation knows only the constructs the plug-in uses and the ones the
// dialects share with the same meaning, and writes each through the target
// dialect (the Dialect below):
//
//   construct                    SQLite                  PostgreSQL
//   TOP n                        LIMIT n at the end of that SELECT
//   ISNULL(a, b)                 IFNULL(a, b)            COALESCE(a, b)
//   CONVERT(varchar(n), x, 120)  substr(x, 1, n)         left(to_char(x, 'YYYY-MM-DD HH24:MI:SS'), n)
//   N'...'                       '...'                   '...'
//   NUL in a literal             char(0) joined in       refused (its text cannot hold NUL)
//   NUL in a name                refused                 refused
//   [name], bare names           "name", as written      "name" for every name, spelled as the
//                                                        database does (NameCatalogue)
//   x LIKE 'p' [ESCAPE 'e']      as written, run by the  x ~ 'regex' (each character a class of
//                                store's own like()      all that fold as it does); NOT LIKE: !~
//   ORDER BY k                   k COLLATE zh            k NULLS FIRST (DESC: NULLS LAST)
//   comments                     a blank
//
// Date-times compare with 'yyyy-mm-dd[ hh:mm:ss[.fff]]' literals as SQL
// Server's do in both: SQLite keeps them as SQL Server's canonical text, so
// style 120 is a prefix of it; PostgreSQL reads the literal as a timestamp.
//
// A top-level ORDER BY gets the select list's columns appended by position
// as further keys: SQL Server leaves the order of ties open, and this makes
// every store (and every run) return ties in one order. Text orders by
// pinyin: the SQLite store registers the collation zh; on PostgreSQL the
// store (libpq's or ODBC's) names its server's ICU collation for Chinese on
// the result's text columns (ResultCollation), whatever collation the
// database was created with.
//
// Everything else it does not know (GETDATE(), DATEADD, CAST, other CONVERT
// styles, TOP (n) / PERCENT / WITH TIES, batches, EXEC, variables, '+' on
// text ...) throws UnsupportedSql naming the construct and the store: a
// query is either translated with its meaning kept or refused, never
// quietly changed.
//
// Differences that remain: text '=' is exact, where SQL Server's
// case-insensitive collation also ignores case and trailing blanks (the
// report's agency code comes from the lookup, so it matches exactly anyway);
// PostgreSQL's names keep their case, so a store that has read its
// database's names (NameCatalogue) has each written as the database spells
// it, whatever case the query uses; without one a name goes as written;
// date literals must be written 'yyyy-mm-dd[ hh:mm:ss[.fff]]' (SQL
// Server's 'yyyymmdd' would compare as a number in SQLite); '+' next to a
// column of text cannot be told from addition, so only '+' beside a literal
// is refused.
#pragma once
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app/db/like_pattern.h"
#include "app/db/sql_lexer.h"
#include "app/db/store.h"

namespace db {

// How one target writes each place where the dialects differ. `sql` is the
// SQL Server text, for refusals (UnsupportedSql naming Name()).
class Dialect {
 public:
  virtual ~Dialect() = default;
  virtual std::string_view Name() const = 0;
  virtual std::string_view NullReplacement() const = 0;  // ISNULL(a, b) -> NAME(a, b)
  // CONVERT(varchar(length), value, 120); length is at most 19.
  virtual std::string Style120(const std::string& value, long length) const = 0;
  virtual std::string RowLimit(std::string_view n) const = 0;  // appended to a SELECT
  // A bare (as written) or bracketed/quoted name.
  virtual std::string Identifier(std::string_view name, bool quoted, std::string_view source) const = 0;
  virtual std::string Literal(const Token& literal, std::string_view sql) const = 0;
  // Whether LIKE with a literal pattern is rewritten by Like(); otherwise it
  // stays as written and the store matches SQL Server's patterns itself.
  virtual bool RewritesLike() const = 0;
  virtual std::string Like(const std::vector<LikeItem>& pattern, bool negated, std::string_view sql) const = 0;
  // Written after an ORDER BY key (before ASC/DESC), and after its direction.
  virtual std::string_view OrderCollation() const = 0;
  virtual std::string_view OrderNulls(bool descending) const = 0;
};

const Dialect& SqliteDialect();
const Dialect& PostgreSqlDialect();

// The tables and columns of a database as it spells them, for matching the
// names of a query as SQL Server does: without regard to case. Tables come
// in the order the database's search path finds them; a table of an earlier
// schema hides one of the same name (case aside) in a later schema.
class NameCatalogue {
 public:
  struct Table {
    std::string name;
    int schemaRank;  // its schema's place in the search path
    mutable std::vector<std::string> columns;
    // Not empty: the columns are read by the catalogue's ColumnReader the
    // first time one is looked up (a site's database may hold thousands of
    // tables the report never reads).
    std::string id;
    mutable bool columnsRead = false;
  };
  using ColumnReader = std::function<std::vector<std::string>(const std::string& id)>;
  explicit NameCatalogue(ColumnReader reader = {}) : reader_(std::move(reader)) {}
  void AddTable(Table table);
  // The table `name` stands for, or null. Throws DbError naming both when
  // the first schema that has it has two spellings of it.
  const Table* FindTable(std::string_view name) const;
  // The spelling of column `name` of `table`, or empty. Throws DbError
  // naming both when the table has two spellings of it.
  std::string FindColumn(const Table& table, std::string_view name) const;

 private:
  std::vector<Table> tables_;
  ColumnReader reader_;
};

// Text ordered by a collation the query names, for a database whose own
// collation is not pinyin: in a statement whose top level has an ORDER BY,
// each item of its (first) select list that `textTypes` gives a type
// becomes "CAST(item AS type) COLLATE collation", so every key that names
// a column of the result, by name or by position, sorts by it. The cast to
// a type without a length ("text" for text and varchar, "bpchar" keeps a
// char(n)'s blanks) leaves the values as they are and lets the planner
// match the keys it sorts below with the result's. `textTypes` has one
// entry per column of the result, empty for one that is no text; a list of
// another length (a * in it) is left as it is. Keys that are expressions
// over the tables keep the database's collation.
struct ResultCollation {
  std::string collation;  // as written after COLLATE
  std::vector<std::string> textTypes;
};

// The collation a PostgreSQL database's text is ordered by pinyin with
// (ResultCollation::collation): ICU's Chinese of those the server has,
// zh-x-icu first. Empty for a database made with ICU's Chinese, which
// orders so as it is, and for a server without ICU, of which a warning
// naming `shown` goes to stderr. `query` runs a catalogue's query on the
// store's connection (shown in its errors as `shownSql`) and returns its rows.
using NativeQuery = std::function<vcl::Owned<vcl::TDataSet>(const std::string& sql, std::string_view shownSql)>;
std::string PostgreSqlPinyinCollation(const NativeQuery& query, std::string_view shown);

// A PostgreSQL database's names: every table, view and foreign table of the
// search path's schemas, read now by `query`; a table's columns read by it
// when a query first names one. What `query` runs on must outlive the
// catalogue.
NameCatalogue PostgreSqlNames(const NativeQuery& query);

// The target's form of one SQL Server SELECT statement (a single trailing
// ';' is allowed and dropped). Throws UnsupportedSql or SqlSyntaxError.
// With `names`, every table and column is spelled as that database does:
// a qualified column as its table's, a bare one as the query's tables'
// (two tables spelling it differently make it ambiguous), a bare ORDER BY
// key that names a select-list alias as the alias; a name it does not know
// goes as written.
std::string Translate(std::string_view sql, const Dialect& target, const NameCatalogue* names = nullptr,
                      const ResultCollation* collation = nullptr);
inline std::string TranslateToSqlite(std::string_view sql) { return Translate(sql, SqliteDialect()); }
inline std::string TranslateToPostgreSql(std::string_view sql) { return Translate(sql, PostgreSqlDialect()); }

// "name" with every '"' doubled.
std::string QuoteIdentifier(std::string_view name);

}  // namespace db
