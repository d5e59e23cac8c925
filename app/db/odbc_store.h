// Any database an ODBC driver reaches, through unixODBC: `--db
// "odbc:CONNECTION STRING"` (`odbc:DSN=NAME`, or `odbc:DRIVER={...};...`).
//
// At connect the store asks the driver what it talks to (SQL_DBMS_NAME) and
// speaks that database's dialect: Microsoft SQL Server gets the plug-in's
// T-SQL exactly as written, PostgreSQL and SQLite get it translated by
// sql_translate.h; any other database is refused. On PostgreSQL names match
// as SQL Server matches them, whatever their case, and are written as the
// database spells them, as the PostgreSQL store writes them (its tables
// read at connect, a table's columns when a query first names one); text
// orders by the server's ICU collation for Chinese whatever the database's
// own, as the PostgreSQL store orders it: on a database not made with ICU's
// Chinese each query is prepared first, and the statement run names that
// collation on its result's text columns. The SQLite driver runs SQLite in this
// process: the store has it load the host's SQLite extension (libsqlite_zh,
// beside the platform library) for the collation zh and SQL Server's LIKE,
// as the SQLite store registers them.
//
// SQL travels as UTF-16 (the W calls). Result text arrives as UTF-8
// (SQL_C_CHAR) when the driver hands it over so, which the store asks at
// connect with a text no other character set holds (psqlODBC in a UTF-8
// locale, SQLite's driver), else as UTF-16 (SQL_C_WCHAR), so any text
// round-trips whatever the driver's own character set. Columns become
// fields by their ODBC type: whole numbers ftInteger, floating point
// ftFloat, decimals ftFMTBcd (their exact text), date-times ftDateTime, anything else
// ftString; NULL stays NULL. Rows arrive in blocks into bound buffers; a
// text longer than the driver declared is read again whole.
//
// psqlODBC reads the whole result into a cache of its own before the first
// fetch. Its cursor mode (`UseDeclareFetch=1`) would not, but PostgreSQL
// plans no cursor in parallel, which makes the report's sort twice as
// long; so the store leaves the driver's settings as the string gives them.
// Fetching blocks on a second thread beside the reading of the one before
// was measured slower, not faster: the driver's fetches slow down as soon
// as another thread reads beside them. So each block is read into the
// dataset on the thread that fetched it.
//
// The statement timeout is the driver's SQL_ATTR_QUERY_TIMEOUT, backed by a
// deadline of the store's own (the timeout plus a grace) that cancels the
// running statement with SQLCancel from a watcher thread; either gives
// QueryTimeout. SQLCancel asks the server over a connection of its own, so
// it goes on a thread of its own, one at a time: a canceller never waits
// for it. The driver's calls, and the reading of the rows they bring, run
// on a thread of the query's own; once the query is stopped (its deadline,
// a cancel) and the driver still waits a grace later, as it does for a
// frozen server or a network gone, the store leaves that connection to the
// thread, which frees it whenever the driver returns, ends the query as a
// timeout or a cancel, and connects anew for the next query. Errors carry
// the driver's SQLSTATE and message; the connection string is only ever
// shown with its passwords masked.
#pragma once
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "app/db/sql_translate.h"
#include "app/db/store.h"

namespace db {

// An ODBC connection string with the value of every PWD and Password key
// (any case, braced or not) replaced by "***".
std::string MaskOdbcPassword(std::string_view connection);

class OdbcStore : public Store {
 public:
  // `connection` without the "odbc:" prefix. Throws DbError with the
  // driver's SQLSTATE and message, the connection string masked.
  explicit OdbcStore(const std::string& connection, const StoreOptions& options = {});
  ~OdbcStore() override;
  OdbcStore(const OdbcStore&) = delete;
  OdbcStore& operator=(const OdbcStore&) = delete;

  vcl::Owned<vcl::TDataSet> OpenDataSet(std::string_view sql) override;
  std::string Shown() const override;
  // The same for SQL already in the database's own dialect.
  vcl::Owned<vcl::TDataSet> OpenNativeDataSet(const std::string& sql, std::string_view shownSql);

  // Stops the query running now (SQLCancel from the calling thread); the
  // query ends with QueryCancelled. Nothing when no query runs.
  void Cancel() override;

  // What the driver says it talks to: "Microsoft SQL Server", "PostgreSQL", "SQLite" ...
  const std::string& DbmsName() const { return dbms_; }

  // How long past the statement timeout the store's own deadline waits for
  // the driver to give up by itself.
  static constexpr std::chrono::milliseconds kDeadlineGrace{2000};

 private:
  class Deadline;
  class DriverThread;
  struct RunningStatement;
  void Connect(const std::string& connection);
  void Disconnect();
  // Stops the statement running now (from any thread): SQLCancel on its
  // handle, and the fetch loop stops at its next block.
  void StopRunning();
  [[noreturn]] void ThrowStatementError(void* stmt, std::string_view shownSql);
  // The plug-in's SQL in the database's dialect (with `collation`, its text
  // columns named in it).
  std::string NativeSql(std::string_view sql, const ResultCollation* collation = nullptr) const;
  // The statement to run once the result's columns are known, by the text
  // type of each (see ResultCollation); null: `sql` as it is.
  using Collate = std::function<std::string(const std::vector<std::string>& textTypes)>;
  vcl::Owned<vcl::TDataSet> Open(const std::string& sql, std::string_view shownSql, const Collate& collate);
  // Whether the driver hands text asked for as SQL_C_CHAR over as UTF-8.
  bool TextArrivesAsUtf8();

  std::string connection_;
  std::string connected_;  // what the driver was given: connection_ and what the store adds
  StoreOptions options_;
  void* env_ = nullptr;
  void* dbc_ = nullptr;
  std::string dbms_;
  const Dialect* dialect_ = nullptr;  // null: SQL Server's, the SQL as written
  short textType_ = 0;                // how bound text is asked for: SQL_C_CHAR (UTF-8) or SQL_C_WCHAR
  std::string collation_;  // PostgreSQL's for pinyin order, as written after COLLATE, or empty
  NameCatalogue names_;    // PostgreSQL's tables and columns as it spells them
  // The statement being run and fetched, for StopRunning.
  std::mutex runningMutex_;
  std::shared_ptr<RunningStatement> running_;
  std::atomic<bool> stopped_{false};
  std::atomic<std::chrono::steady_clock::rep> stoppedAt_{0};
  std::atomic<bool> cancelled_{false};  // stopped by Cancel, not by the deadline
};

}  // namespace db
