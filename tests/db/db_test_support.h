// Shared by the database tests: a plain SQLite connection for independent
// answers, a sample database made once per test program, the PostgreSQL
// server of the suite with the same sample, and the stores the contract
// tests run over.
#pragma once
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include "app/db/odbc_store.h"
#include "app/db/postgresql_store.h"
#include "app/db/sqlite_store.h"
#include "app/db/store.h"
#include "report/Queries.h"
#include "tools/sampledb.h"

namespace dbtest {

// The plug-in's report query; `end` is the day after the last one shown.
inline std::string ReportSql(const std::string& begin, const std::string& end, const std::string& clientCode) {
  return report::BuildReportQuery(begin, end, clientCode);
}

// A plain SQLite connection: the answers tests compare against, with values
// bound as parameters rather than spelled into the SQL.
class RawDb {
 public:
  explicit RawDb(const std::string& path) {
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) ADD_FAILURE() << "open " << path;
  }
  ~RawDb() { sqlite3_close(db_); }

  // Rows of text (NULL as "") for `sql` with text parameters ?1, ?2 ...
  std::vector<std::vector<std::string>> Rows(const std::string& sql, const std::vector<std::string>& params = {}) const {
    std::vector<std::vector<std::string>> rows;
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
      ADD_FAILURE() << sqlite3_errmsg(db_) << " in " << sql;
      return rows;
    }
    for (size_t i = 0; i < params.size(); ++i)
      sqlite3_bind_text(st, static_cast<int>(i + 1), params[i].data(), static_cast<int>(params[i].size()), SQLITE_TRANSIENT);
    while (sqlite3_step(st) == SQLITE_ROW) {
      std::vector<std::string> row;
      for (int c = 0; c < sqlite3_column_count(st); ++c) {
        const char* p = reinterpret_cast<const char*>(sqlite3_column_text(st, c));
        row.emplace_back(p ? std::string(p, static_cast<size_t>(sqlite3_column_bytes(st, c))) : std::string());
      }
      rows.push_back(std::move(row));
    }
    sqlite3_finalize(st);
    return rows;
  }
  int64_t Count(const std::string& sql, const std::vector<std::string>& params = {}) const {
    auto rows = Rows(sql, params);
    return rows.empty() ? -1 : std::stoll(rows[0][0]);
  }

 private:
  sqlite3* db_ = nullptr;
};

// The report's filter over plain tables: detail lines of the period that are
// neither refunds nor voids, of trades whose client type is known and not
// walk-in. ?1 begin, ?2 end (exclusive), ?3 client code or ''.
inline const char* kReportLines =
    " FROM Tkt_TradeDetail d JOIN Tkt_TradeMain m ON m.TradeID = d.TradeID"
    " WHERE d.TradeType IS NOT NULL AND d.TradeType NOT IN ('04', '07')"
    " AND m.ClientType IS NOT NULL AND m.ClientType <> '01'"
    " AND m.TradeDate >= ?1 AND m.TradeDate < ?2 AND (?3 = '' OR m.ClientCode = ?3)";

// One sample database per test program, made on first use and removed at exit.
inline const std::string& SamplePath() {
  struct Sample {
    std::string path;
    Sample() {
      path = (std::filesystem::path(testing::TempDir()) / ("combosale_sample_" + std::to_string(::getpid()) + ".db")).string();
      sampledb::SampleOptions o;
      o.lines = 3000;
      o.seed = 7;
      o.replace = true;  // a file an earlier process of the same id left
      sampledb::CreateSampleDatabase(path, o);
    }
    ~Sample() { std::filesystem::remove(path); }
  };
  static const Sample sample;
  return sample.path;
}

// yyyy-mm-dd of the day after `day` (dates of the sample year only).
inline std::string NextDay(const std::string& day) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  int y = std::stoi(day.substr(0, 4)), m = std::stoi(day.substr(5, 2)), d = std::stoi(day.substr(8, 2)) + 1;
  if (d > kDays[m - 1]) {
    d = 1;
    if (++m > 12) {
      m = 1;
      ++y;
    }
  }
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", y, m, d);
  return buf;
}

// Letters compared as SQL Server's Chinese case-insensitive collations
// (_CI_AS) compare them in LIKE: without case in every script, forms of
// every width as one, accents kept. Every store answers these as
// db::SqlServerLike does.
struct LikeFolding {
  const char* value;
  const char* pattern;
  bool match;
};
inline constexpr LikeFolding kLikeFoldings[] = {
    {"Élan", "%élan%", true},   {"élan", "ÉLAN", true},       {"elan", "élan", false},    {"Élan", "elan", false},
    {"ÄPFEL", "äpf_l", true},   {"ΑΘΗΝΑ", "αθηνα", true},     {"ΟΔΟΣ", "οδος", true},    {"МОСКВА", "москва", true},
    {"Ёлка", "ёЛКА", true},     {"abc旅行社", "ＡＢＣ%", true}, {"ＡＢＣ旅行社", "%abc%", true}, {"ｶﾞｲﾄﾞ", "ｶ%", true},
    {"ｶ", "カ", true},          {"Ä", "[à-å]", true},         {"50％", "50[%]", true},  {"50x", "50％", false},
    {"50%", "50％", true},     {"ß", "ss", false},           {"K", "k", true},           {"Ｋｅｌｖｉｎ", "[j-l]ELVIN", true},
    {"Ｘ", "[^a-w]", true},     {"ｘ", "[^X]", false},        {"Ǆ", "ǆ", true},           {"𐐀", "𐐨", true},
};

// ---- PostgreSQL ----

constexpr int kPgPort = 54329;  // on a Unix socket in the server's folder only

// The folder of the suite's server: the one the CTest fixture started
// (COMBOSALE_PG_DIR), else one this program starts and stops itself.
inline const std::string& PgDir() {
  struct Server {
    std::string dir;
    bool own = false;
    Server() {
      if (const char* d = std::getenv("COMBOSALE_PG_DIR"); d && *d) {
        dir = d;
        return;
      }
      dir = "/tmp/combosale-pg-" + std::to_string(::getpid());
      own = true;
      std::string cmd = "bash " SOURCE_DIR "/tests/db/pg_server.sh start " + dir;
      if (std::system(cmd.c_str()) != 0) ADD_FAILURE() << "cannot start PostgreSQL: " << cmd;
    }
    ~Server() {
      if (own) std::system(("bash " SOURCE_DIR "/tests/db/pg_server.sh stop " + dir).c_str());
    }
  };
  static const Server server;
  return server.dir;
}

// A libpq keyword string for `database` on the suite's server.
inline std::string PgSpec(const std::string& database, const std::string& user = "postgres") {
  return "host=" + PgDir() + " port=" + std::to_string(kPgPort) + " user=" + user + " dbname=" + database;
}

// A database name no other test uses.
inline std::string FreshDatabase(const std::string& tag) {
  static std::atomic<int> n{0};
  return "t_" + tag + "_" + std::to_string(::getpid()) + "_" + std::to_string(n++);
}

// The sample of SamplePath() (3000 lines, seed 7) on the server, loaded once
// for the whole suite: the first test to need it loads it under a lock.
inline const std::string& PgSamplePath() {
  static const std::string where = [] {
    const std::string name = "sample_3000_7";
    db::PgConnection c = db::ConnectPostgreSql(PgSpec("postgres"));
    db::PgExec(c.get(), "SELECT pg_advisory_lock(9)");
    db::PostgreSqlStore probe(PgSpec("postgres"));
    auto ds = probe.OpenNativeDataSet("SELECT datname FROM pg_database WHERE datname = '" + name + "'", "probe");
    if (ds->RecordCount() == 0) {
      sampledb::SampleOptions o;
      o.lines = 3000;
      o.seed = 7;
      sampledb::CreateSampleDatabase(PgSpec(name), o);
    }
    db::PgExec(c.get(), "SELECT pg_advisory_unlock(9)");
    return PgSpec(name);
  }();
  return where;
}

// ---- ODBC ----

// The drivers under the names their packages give them ("PostgreSQL
// Unicode", "SQLite3"), registered in an odbcinst.ini of this program's
// own (ODBCSYSINI), so that nothing under /etc is read or needed.
inline void RegisterOdbcDrivers() {
  static const bool registered = [] {
    const std::filesystem::path dir =
        std::filesystem::path(testing::TempDir()) / ("combosale_odbc_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "odbcinst.ini") << "[PostgreSQL Unicode]\nDriver=" ODBC_POSTGRESQL_DRIVER "\n\n"
                                        << "[SQLite3]\nDriver=" ODBC_SQLITE_DRIVER "\n";
    std::ofstream(dir / "odbc.ini") << "";
    ::setenv("ODBCSYSINI", dir.c_str(), 1);
    ::setenv("ODBCINSTINI", "odbcinst.ini", 1);
    return true;
  }();
  (void)registered;
}

// "odbc:..." for the suite's PostgreSQL database `database`.
inline std::string OdbcPgWhere(const std::string& database) {
  RegisterOdbcDrivers();
  return "odbc:DRIVER={PostgreSQL Unicode};Servername=" + PgDir() + ";Port=" + std::to_string(kPgPort) +
         ";Username=postgres;Database=" + database;
}
// "odbc:..." for the SQLite file `path`.
inline std::string OdbcSqliteWhere(const std::string& path) {
  RegisterOdbcDrivers();
  return "odbc:DRIVER={SQLite3};Database=" + path;
}

// The stores the contract suite runs over, on the same sample.
struct SqliteKind {
  static constexpr db::StoreKind kKind = db::StoreKind::Sqlite;
  static constexpr bool kTypesExpressions = true;  // a computed column takes its values' type
  // The sample's amounts: SQLite's REAL is a double, PostgreSQL's numeric an exact decimal.
  static constexpr vcl::TFieldType kAmount = vcl::TFieldType::ftFloat;
  static const char* Name() { return "SQLite"; }
  static const std::string& Where() { return SamplePath(); }
  // Runs a query of the store's own dialect that never ends by itself.
  static void RunEndless(db::Store& s) {
    dynamic_cast<db::SqliteStore&>(s).OpenSqliteDataSet(
        "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT max(x) FROM c", "endless");
  }
};
struct PostgreSqlKind {
  static constexpr db::StoreKind kKind = db::StoreKind::PostgreSql;
  static constexpr bool kTypesExpressions = true;
  static constexpr vcl::TFieldType kAmount = vcl::TFieldType::ftFMTBcd;
  static const char* Name() { return "PostgreSQL"; }
  static const std::string& Where() { return PgSamplePath(); }
  static void RunEndless(db::Store& s) {
    dynamic_cast<db::PostgreSqlStore&>(s).OpenNativeDataSet("SELECT pg_sleep(3600)", "endless");
  }
};
// The ODBC store over each driver the tests have, on the same samples.
struct OdbcPostgreSqlKind {
  static constexpr db::StoreKind kKind = db::StoreKind::Odbc;
  static constexpr bool kTypesExpressions = true;
  static constexpr vcl::TFieldType kAmount = vcl::TFieldType::ftFMTBcd;
  static const char* Name() { return "OdbcPostgreSQL"; }
  static const std::string& Where() {
    static const std::string where = [] {
      const std::string pg = PgSamplePath();
      return OdbcPgWhere(pg.substr(pg.rfind("dbname=") + 7));
    }();
    return where;
  }
  static void RunEndless(db::Store& s) {
    dynamic_cast<db::OdbcStore&>(s).OpenNativeDataSet("SELECT pg_sleep(3600)", "endless");
  }
};
struct OdbcSqliteKind {
  static constexpr db::StoreKind kKind = db::StoreKind::Odbc;
  static constexpr bool kTypesExpressions = false;  // the driver types by declaration only
  static constexpr vcl::TFieldType kAmount = vcl::TFieldType::ftFloat;
  static const char* Name() { return "OdbcSQLite"; }
  static const std::string& Where() {
    static const std::string where = OdbcSqliteWhere(SamplePath());
    return where;
  }
  static void RunEndless(db::Store& s) {
    dynamic_cast<db::OdbcStore&>(s).OpenNativeDataSet(
        "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT max(x) FROM c", "endless");
  }
};
// Every kind of the store table has at least one entry here (a test checks).
using StoreKinds = testing::Types<SqliteKind, PostgreSqlKind, OdbcPostgreSqlKind, OdbcSqliteKind>;
struct KindName {
  template <class T>
  static std::string GetName(int) {
    return T::Name();
  }
};

// How `open` (a store's query) ended, on a thread of its own: "answered",
// "timeout", "cancelled" or the error's text.
inline std::future<std::string> QueryOutcome(std::function<void()> open) {
  return std::async(std::launch::async, [open = std::move(open)]() -> std::string {
    try {
      open();
      return "answered";
    } catch (const db::QueryTimeout&) {
      return "timeout";
    } catch (const db::QueryCancelled&) {
      return "cancelled";
    } catch (const std::exception& e) {
      return e.what();
    }
  });
}

// Cancel, said again and again as the window says it while it waits, on a
// thread of its own; the future is ready once every call has returned.
inline std::future<void> CancelAgainAndAgain(db::Store& store) {
  return std::async(std::launch::async, [&store] {
    for (int again = 0; again < 25; ++again) store.Cancel();
  });
}

}  // namespace dbtest
