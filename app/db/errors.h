// The failures of the database layer: every one is a DbError whose message
// says what went wrong (the database's own message, the SQL's start, the
// connection string with its password masked).
#pragma once
#include <stdexcept>
#include <string>
#include <string_view>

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

// The SQL uses a SQL Server construct the store's translation does not know.
class UnsupportedSql : public DbError {
 public:
  // `store` names the target ("SQLite"); empty when no target is involved.
  UnsupportedSql(std::string construct, std::string_view sql, std::string_view store);
  // The construct as named in the message, e.g. "function GETDATE()".
  const std::string& Construct() const { return construct_; }

 private:
  std::string construct_;
};

// The query ran past the statement timeout and was cancelled.
class QueryTimeout : public DbError {
 public:
  using DbError::DbError;
};

// The query was stopped by Store::Cancel (the user's cancel, not a timeout).
class QueryCancelled : public DbError {
 public:
  using DbError::DbError;
};

}  // namespace db
