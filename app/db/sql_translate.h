// Translation of the plug-in's SQL Server queries into SQLite's dialect.
//
// The plug-in speaks SQL Server. The embedded store is SQLite, so its SQL
// goes through this translation first. It knows only the constructs the
// plug-in uses and the ones both dialects share with the same meaning:
//
//   TOP n                       -> LIMIT n at the end of that SELECT
//   ISNULL(a, b)                -> IFNULL(a, b)
//   CONVERT(varchar(n), x, 120) -> substr(x, 1, n)   (n at most 19)
//   N'...'                      -> '...'
//   [name]                      -> "name"
//   comments                    -> a blank
//
// Date-times are stored as SQL Server's canonical text
// 'yyyy-mm-dd hh:mm:ss[.fff]', so style 120 is a prefix of the stored text
// and comparisons with 'yyyy-mm-dd' literals order as SQL Server's do.
//
// Everything else it does not know (GETDATE(), DATEADD, CAST, other CONVERT
// styles, TOP (n) / PERCENT / WITH TIES, batches, EXEC, variables, '+' on
// text ...) throws UnsupportedSql naming the construct: a query is either
// translated with its meaning kept or refused, never quietly changed.
//
// LIKE passes through unchanged; the SQLite store installs its own like()
// with SQL Server's pattern rules (see sqlite_store.h).
//
// Differences that remain: text '=' is exact in SQLite, where SQL Server's
// case-insensitive collation also ignores case and trailing blanks (the
// report's agency code comes from the lookup, so it matches exactly anyway);
// date literals must be written 'yyyy-mm-dd[ hh:mm:ss[.fff]]' (SQL Server's
// 'yyyymmdd' would compare as a number); '+' next to a column of text cannot
// be told from addition, so only '+' beside a literal is refused.
#pragma once
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace db {

// Every failure of the database layer.
class DbError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The SQL is not well formed (unterminated literal, comment or identifier).
class SqlSyntaxError : public DbError {
 public:
  using DbError::DbError;
};

// The SQL uses a SQL Server construct the translation does not know.
class UnsupportedSql : public DbError {
 public:
  UnsupportedSql(std::string construct, std::string_view sql);
  // The construct as named in the message, e.g. "function GETDATE()".
  const std::string& Construct() const { return construct_; }

 private:
  std::string construct_;
};

enum class TokenKind {
  Space,       // blanks and line breaks
  Comment,     // -- to the line's end, or /* */ (nested, as SQL Server has it)
  Word,        // keyword or bare identifier
  Quoted,      // [bracketed] or "quoted" identifier; text is the name
  String,      // '...' literal; text is the value, quotes undoubled
  Number,      // 12, 1.5, .5, 1e3
  Punct,       // ( ) , . * + - / % = < > <= >= <> != ;
};

struct Token {
  TokenKind kind;
  std::string_view source;  // the token as written
  std::string text;         // identifier name / literal value / source
  bool national = false;    // String written N'...'
};

// Splits SQL Server text into tokens; throws SqlSyntaxError on an
// unterminated literal, identifier or comment.
std::vector<Token> Tokenize(std::string_view sql);

// The start of a statement for error messages (cut on a character boundary).
std::string SqlExcerpt(std::string_view sql);

// Quotes a value as a SQL literal, every single quote doubled.
std::string QuoteLiteral(std::string_view value);

// The SQLite form of one SQL Server SELECT statement (a single trailing ';'
// is allowed and dropped). Throws UnsupportedSql or SqlSyntaxError.
std::string TranslateToSqlite(std::string_view sql);

}  // namespace db
