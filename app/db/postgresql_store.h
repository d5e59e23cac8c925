// The server database: PostgreSQL through libpq, read with the plug-in's
// SQL Server queries translated by sql_translate.h.
//
// `where` is a `postgresql://` URI or a libpq keyword string; the password,
// when one is needed, comes from libpq's own sources (~/.pgpass,
// PGPASSFILE, PGPASSWORD) or from `where` itself, and is only ever shown
// masked. The session reads only (default_transaction_read_only), writes
// text as UTF-8 and honours the statement timeout on the server, and the
// client gives up 2 s after it (a frozen server, a network gone): it asks
// the server to cancel, closes the connection and throws QueryTimeout; TCP
// keepalives are on unless `where` says otherwise. Its settings are made
// again on every reconnect. Text orders by the server's ICU collation for
// Chinese, named in each ordered query, whatever the database's own. At connect the store reads
// the names of the search path's tables and columns, and writes every name
// of a query as the database spells it (lower case as unquoted DDL made
// it, or any case kept by quoting).
//
// Rows come through COPY ... TO STDOUT in text form: one stream, no result
// held twice. Fields take their type from the column's (int2/4/8, oid,
// bool -> ftInteger; float4/8 -> ftFloat; numeric -> ftFMTBcd, its decimal
// text exactly, never through a double (NaN, infinities and more than 38
// digits refused naming the column); date, timestamp[tz] -> ftDateTime;
// anything else ftString).
#pragma once
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/db/running_query.h"
#include "app/db/sql_translate.h"
#include "app/db/store.h"

struct pg_conn;

namespace db {

// A libpq keyword string ("host=... dbname=..."), as libpq itself reads it.
bool IsPostgreSqlKeywordString(std::string_view where);
// A URI or keyword string with its password replaced by "***".
std::string MaskPostgreSqlPassword(std::string_view where);

struct PgFinish {
  void operator()(pg_conn* c) const;
};
using PgConnection = std::unique_ptr<pg_conn, PgFinish>;

// Connects to `where` (with `database` in place of its database when not
// empty). Throws DbError naming the masked connection string and libpq's reason.
PgConnection ConnectPostgreSql(const std::string& where, const std::string& database = "");
// Runs statements that return no rows; throws DbError with the server's
// message.
void PgExec(pg_conn* c, const std::string& sql);
// The server's message of the last failure, on one line.
std::string PgMessage(pg_conn* c);

class PostgreSqlStore : public Store {
 public:
  explicit PostgreSqlStore(const std::string& where, const StoreOptions& options = {});
  ~PostgreSqlStore() override;

  vcl::Owned<vcl::TDataSet> OpenDataSet(std::string_view sql) override;
  std::string Shown() const override;
  // PQcancel on the running query.
  void Cancel() override;
  // The same for SQL already in PostgreSQL's dialect.
  vcl::Owned<vcl::TDataSet> OpenNativeDataSet(const std::string& sql, std::string_view shownSql);

 private:
  void SetUpSession();
  // PQreset, then the session set up again. Throws DbError when the server
  // does not answer.
  void Reconnect();
  // The statement to run once the result's columns are known, by the text
  // type of each (empty for no text; see ResultCollation).
  using Collate = std::function<std::string(const std::vector<std::string>& textTypes)>;
  vcl::Owned<vcl::TDataSet> Open(const std::string& sql, std::string_view shownSql, const Collate& collate);
  vcl::Owned<vcl::TDataSet> Run(const std::string& sql, std::string_view shownSql, bool mayReconnect, const Collate& collate);

  std::string where_;
  StoreOptions options_;
  PgConnection conn_;
  NameCatalogue names_;
  std::string collation_;  // pinyin order's collation as written after COLLATE, or empty
  RunningQuery running_;
};

}  // namespace db
