// The host program on a real PostgreSQL server: the same report as from the
// SQLite file, many at once, every fault with its message and a non-zero
// exit with nothing on stdout, a password that never shows, and the same
// report from a hot standby and over sites partitioned in one database.
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <future>
#include <iterator>
#include <map>
#include <stdexcept>
#include <thread>

#include "db_test_support.h"
#include "platform/bcd.h"
#include "platform/text.h"
#include "tests/csv_text.h"

namespace {

constexpr const char* kPassword = "S3cret-pw!";  // pwuser's, set by pg_server.sh

struct HostRun {
  int status = -1;
  std::string out, err, log;
};

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string ShellQuote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// ticket-host as its own process, with `env` put before it.
HostRun Host(const std::vector<std::string>& args, const std::string& env = "") {
  static std::atomic<int> n{0};
  const std::string base = testing::TempDir() + "/combosale_pghost_" + std::to_string(::getpid()) + "_" + std::to_string(n++);
  std::string cmd = env + " " + ShellQuote(std::string(BIN_DIR) + "/ticket-host");
  for (const auto& a : args) cmd += " " + ShellQuote(a);
  if (args[0] == "report") cmd += " --log " + ShellQuote(base + ".log");
  cmd += " >" + base + ".out 2>" + base + ".err";
  HostRun r;
  int raw = std::system(cmd.c_str());
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  r.out = Slurp(base + ".out");
  r.err = Slurp(base + ".err");
  r.log = Slurp(base + ".log");
  for (const char* ext : {".out", ".err", ".log"}) std::filesystem::remove(base + ext);
  return r;
}

std::vector<std::string> YearCsv(const std::string& db) {
  const auto year = sampledb::SampleYear();
  return {"report", "--db", db, "--from", year.first, "--to", year.last, "--format", "csv"};
}

// A sample of its own, for tests that change or lock it.
std::string OwnSample(const std::string& tag) {
  const std::string where = dbtest::PgSpec(dbtest::FreshDatabase(tag));
  sampledb::SampleOptions o;
  o.lines = 3000;
  o.seed = 7;
  sampledb::CreateSampleDatabase(where, o);
  return where;
}

TEST(PostgreSqlHost, TheReportIsTheSqliteFilesRowForRowAndSoAre32AtOnce) {
  HostRun sqlite = Host(YearCsv(dbtest::SamplePath()));
  ASSERT_EQ(sqlite.status, 0) << sqlite.err;
  ASSERT_GT(std::count(sqlite.out.begin(), sqlite.out.end(), '\n'), 1000);
  HostRun pg = Host(YearCsv(dbtest::PgSamplePath()));
  ASSERT_EQ(pg.status, 0) << pg.err;
  EXPECT_EQ(pg.out, sqlite.out);

  std::vector<std::future<HostRun>> runs;
  for (int i = 0; i < 32; ++i) runs.push_back(std::async(std::launch::async, [] { return Host(YearCsv(dbtest::PgSamplePath())); }));
  for (auto& f : runs) {
    HostRun r = f.get();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.out == sqlite.out) << "a run at the same time gave another CSV";
  }
}

// The same report through the ODBC store, over each driver, in text and CSV.
TEST(PostgreSqlHost, TheReportThroughOdbcIsTheSqliteFilesToo) {
  const std::string database = dbtest::PgSamplePath().substr(dbtest::PgSamplePath().rfind("dbname=") + 7);
  auto text = [](std::vector<std::string> args) {
    args.pop_back();
    args.back() = "text";
    return args;
  };
  const HostRun sqliteCsv = Host(YearCsv(dbtest::SamplePath())), sqliteText = Host(text(YearCsv(dbtest::SamplePath())));
  ASSERT_EQ(sqliteCsv.status, 0) << sqliteCsv.err;
  for (const std::string& where : {dbtest::OdbcPgWhere(database), dbtest::OdbcSqliteWhere(dbtest::SamplePath())}) {
    SCOPED_TRACE(where);
    const HostRun csv = Host(YearCsv(where)), shown = Host(text(YearCsv(where)));
    ASSERT_EQ(csv.status, 0) << csv.err;
    EXPECT_TRUE(csv.out == sqliteCsv.out) << "the CSV differs";
    EXPECT_TRUE(shown.out == sqliteText.out) << "the text differs";
  }
}

// An amount a double cannot hold (18 digits: a double keeps 15, and shows
// 1.23456789012346e+15) is the database's figure on every output, and so
// are its agency's 小计 and the 合计, to the fen; the .xls export, whose
// numbers are doubles, refuses it rather than write another figure.
TEST(PostgreSqlHost, AnAmountPastADoublesDigitsIsExactInEveryOutput) {
  const std::string where = OwnSample("numeric");
  const auto year = sampledb::SampleYear();
  const std::string line =
      "SELECT min(d.\"ID\") AS id FROM \"Tkt_TradeDetail\" d JOIN \"Tkt_TradeMain\" m ON m.\"TradeID\" = d.\"TradeID\""
      " WHERE d.\"TradeType\" NOT IN ('04', '07') AND m.\"ClientType\" <> '01' AND m.\"TradeDate\" >= '" + year.first +
      "' AND m.\"TradeDate\" < '" + year.last + "'";
  std::string id, was;
  {
    db::PostgreSqlStore store(where);
    id = store.OpenNativeDataSet(line, "line")->FieldByName("id")->AsString();
    was = store.OpenNativeDataSet("SELECT \"PaySum\" FROM \"Tkt_TradeDetail\" WHERE \"ID\" = " + id, "was")->Fields(0)->AsString();
  }
  ASSERT_FALSE(id.empty());
  // Figures of a report: the amount of each agency's 小计 (by agency) and of the 合计.
  auto sums = [](const std::string& csv) {
    std::map<std::string, vcl::TBcd> out;
    for (const auto& row : testing_csv::ParseCsv(csv)) {
      if (row.size() < 9 || (row[0] != "group-footer" && row[0] != "footer")) continue;
      vcl::TBcd v;
      EXPECT_TRUE(vcl::TBcd::TryParse(row[8], v)) << row[8];
      out[row[0] == "footer" ? "合计" : row[1]] = v;
    }
    return out;
  };
  const HostRun before = Host(YearCsv(where));
  ASSERT_EQ(before.status, 0) << before.err;
  db::PgExec(db::ConnectPostgreSql(where).get(), "UPDATE \"Tkt_TradeDetail\" SET \"PaySum\" = 1234567890123456.78 WHERE \"ID\" = " + id);
  const HostRun after = Host(YearCsv(where));
  ASSERT_EQ(after.status, 0) << after.err;

  // The line shows as the database holds it, and its agency is the one
  // whose 小计 moved.
  std::string agency;
  int lines = 0;
  bool inGroup = false;
  for (const auto& row : testing_csv::ParseCsv(after.out)) {
    if (row.size() < 9) continue;
    if (row[0] == "group") inGroup = false;
    if (row[0] == "data" && row[8] == "1234567890123456.78") ++lines, inGroup = true;
    if (row[0] == "group-footer" && inGroup) agency = row[1], inGroup = false;
  }
  EXPECT_EQ(lines, 1) << after.out.substr(0, 2000);
  vcl::TBcd huge, old;
  ASSERT_TRUE(vcl::TBcd::TryParse("1234567890123456.78", huge));
  ASSERT_TRUE(vcl::TBcd::TryParse(was, old));
  const auto sumsBefore = sums(before.out), sumsAfter = sums(after.out);
  ASSERT_EQ(sumsBefore.size(), sumsAfter.size());
  for (const auto& [name, figure] : sumsAfter) {
    SCOPED_TRACE(name);
    vcl::TBcdSum want;
    want.Add(sumsBefore.at(name));
    if (name == agency || name == "合计") {
      want.Add(huge);
      vcl::TBcd minus;
      ASSERT_TRUE(vcl::TBcd::TryParse("-" + old.Text(), minus));
      want.Add(minus);
    }
    EXPECT_EQ(figure.Text(), want.Value().Text());
  }
  EXPECT_NE(after.err.find("已核对：各旅行社小计之和 = 合计"), std::string::npos) << after.err;

  std::vector<std::string> text = YearCsv(where);
  text[text.size() - 1] = "text";
  const HostRun shown = Host(text);
  ASSERT_EQ(shown.status, 0) << shown.err;
  EXPECT_NE(shown.out.find("1234567890123456.78"), std::string::npos);
  EXPECT_NE(shown.out.find(sumsAfter.at("合计").Fixed(2)), std::string::npos) << sumsAfter.at("合计").Fixed(2);
  EXPECT_EQ(shown.out.find("e+15"), std::string::npos);

  const std::string base = testing::TempDir() + "/combosale_numeric_" + std::to_string(::getpid());
  {
    // Exact decimals of 15 digits or fewer export as the numbers they are.
    std::vector<std::string> fits = YearCsv(where);
    db::PgExec(db::ConnectPostgreSql(where).get(), "UPDATE \"Tkt_TradeDetail\" SET \"PaySum\" = " + was + " WHERE \"ID\" = " + id);
    fits.insert(fits.end(), {"--export", base + "-fits.xls"});
    const HostRun exported = Host(fits);
    EXPECT_EQ(exported.status, 0) << exported.err;
    EXPECT_TRUE(std::filesystem::exists(base + "-fits.xls"));
    std::filesystem::remove(base + "-fits.xls");
    db::PgExec(db::ConnectPostgreSql(where).get(), "UPDATE \"Tkt_TradeDetail\" SET \"PaySum\" = 1234567890123456.78 WHERE \"ID\" = " + id);
  }
  std::vector<std::string> pdf = YearCsv(where);
  pdf.insert(pdf.end(), {"--pdf", base + ".pdf"});
  const HostRun printed = Host(pdf);
  EXPECT_EQ(printed.status, 0) << printed.err;
  if (std::system("command -v pdftotext >/dev/null 2>&1") == 0) {
    EXPECT_EQ(std::system(("pdftotext '" + base + ".pdf' '" + base + ".txt'").c_str()), 0);
    EXPECT_NE(Slurp(base + ".txt").find("1234567890123456.78"), std::string::npos);
  }
  std::vector<std::string> xls = YearCsv(where);
  xls.insert(xls.end(), {"--export", base + ".xls"});
  const HostRun exported = Host(xls);
  EXPECT_NE(exported.status, 0);
  EXPECT_NE(exported.err.find("“金额”列的 1234567890123456.78 有 18 位有效数字"), std::string::npos) << exported.err;
  EXPECT_FALSE(std::filesystem::exists(base + ".xls"));
  for (const char* ext : {".pdf", ".txt"}) std::filesystem::remove(base + ext);
}

// Gives the sample's tables and columns the lower-case names that DDL
// without quotes makes: the columns of the tables `columnsOf` picks, then
// the tables `tables` picks (SQL conditions on table_name).
void LowerCaseNames(const std::string& where, const std::string& columnsOf, const std::string& tables) {
  db::PgExec(db::ConnectPostgreSql(where).get(),
             "DO $$ DECLARE r record; BEGIN"
             " FOR r IN SELECT table_name, column_name FROM information_schema.columns"
             "  WHERE table_schema = 'public' AND column_name <> lower(column_name) AND (" + columnsOf + ") LOOP"
             "  EXECUTE format('ALTER TABLE %I RENAME COLUMN %I TO %I', r.table_name, r.column_name, lower(r.column_name));"
             " END LOOP;"
             " FOR r IN SELECT table_name FROM information_schema.tables"
             "  WHERE table_schema = 'public' AND table_name <> lower(table_name) AND (" + tables + ") LOOP"
             "  EXECUTE format('ALTER TABLE %I RENAME TO %I', r.table_name, lower(r.table_name));"
             " END LOOP; END $$");
}

// SQL Server matches names whatever their case; so does the report on a
// site's PostgreSQL, whichever way its tables were created.
TEST(PostgreSqlHost, TheReportFindsItsTablesWhateverCaseTheDatabaseGaveThem) {
  // The whole report, and one agency's (found by the agency search).
  db::PostgreSqlStore sample(dbtest::PgSamplePath());
  const std::string agency =
      sample.OpenDataSet("SELECT TOP 1 ClientCode FROM Clt_ClientInfo WHERE UseFlag = 1 AND ClientType <> '01' ORDER BY ClientCode")
          ->Fields(0)
          ->AsString();
  auto runs = [&](const std::string& where) {
    std::vector<std::string> one = YearCsv(where);
    one.insert(one.end(), {"--agency", agency});
    return std::make_pair(Host(YearCsv(where)), Host(one));
  };
  const auto [quoted, quotedOne] = runs(dbtest::PgSamplePath());
  ASSERT_EQ(quoted.status, 0) << quoted.err;
  ASSERT_EQ(quotedOne.status, 0) << quotedOne.err;
  ASSERT_GT(std::count(quoted.out.begin(), quoted.out.end(), '\n'), 1000);
  ASSERT_GT(std::count(quotedOne.out.begin(), quotedOne.out.end(), '\n'), 1);
  ASSERT_LT(quotedOne.out.size(), quoted.out.size());

  const std::string lower = OwnSample("lower");
  LowerCaseNames(lower, "true", "true");
  // Tables of every kind side by side: lower-case names with lower-case
  // columns, lower-case names with case kept, case kept with lower-case
  // columns (ClientCode then spelled two ways in one query).
  const std::string mixed = OwnSample("mixed");
  LowerCaseNames(mixed, "table_name LIKE 'Sys%' OR table_name = 'Tkt_TradeMain'", "table_name LIKE 'Tkt%'");
  // Each through libpq and through ODBC's PostgreSQL driver.
  auto bothStores = [](const std::string& where) {
    return std::vector<std::string>{where, dbtest::OdbcPgWhere(where.substr(where.rfind("dbname=") + 7))};
  };
  for (const std::string& schema : {lower, mixed})
    for (const std::string& where : bothStores(schema)) {
      SCOPED_TRACE(where);
      const auto [all, one] = runs(where);
      ASSERT_EQ(all.status, 0) << all.err;
      EXPECT_TRUE(all.out == quoted.out) << "the CSV differs";
      ASSERT_EQ(one.status, 0) << one.err;
      EXPECT_TRUE(one.out == quotedOne.out) << "the agency's CSV differs";
    }

  // Two names one of the report's matches: refused, naming both.
  const std::string twins = OwnSample("twins");
  db::PgExec(db::ConnectPostgreSql(twins).get(),
             "CREATE TABLE tkt_trademain (x int); ALTER TABLE \"Sys_Area\" ADD COLUMN areaname text");
  auto refused = [&](const std::string& both) {
    for (const std::string& where : bothStores(twins)) {
      SCOPED_TRACE(where);
      const HostRun r = Host(YearCsv(where));
      EXPECT_NE(r.status, 0);
      EXPECT_EQ(r.out, "");
      EXPECT_NE(r.err.find(both), std::string::npos) << r.err;
    }
  };
  refused("\"Tkt_TradeMain\" and \"tkt_trademain\"");
  db::PgExec(db::ConnectPostgreSql(twins).get(), "DROP TABLE tkt_trademain");
  refused("\"AreaName\" and \"areaname\"");
}

// A site's database created with byte order (C) for its text: the report
// names the server's ICU collation for Chinese itself and comes out as
// from the SQLite file, through libpq and through ODBC's PostgreSQL driver.
// A server without one runs in the database's order and says so, once.
TEST(PostgreSqlHost, TheReportOrdersByPinyinWhateverTheDatabasesCollation) {
  const std::string name = dbtest::FreshDatabase("bytes");
  db::PgExec(db::ConnectPostgreSql(dbtest::PgSpec("postgres")).get(),
             "CREATE DATABASE " + name + " TEMPLATE template0 ENCODING 'UTF8' LOCALE 'C'");
  const std::string server = " -h " + ShellQuote(dbtest::PgDir()) + " -p " + std::to_string(dbtest::kPgPort) + " -U postgres ";
  const std::string sample = dbtest::PgSamplePath();
  ASSERT_EQ(std::system(("pg_dump" + server + sample.substr(sample.rfind("dbname=") + 7) + " | psql -q -o /dev/null" + server +
                         "-d " + name).c_str()),
            0);
  const std::string wheres[] = {dbtest::PgSpec(name), dbtest::OdbcPgWhere(name)};
  const HostRun sqlite = Host(YearCsv(dbtest::SamplePath()));
  ASSERT_EQ(sqlite.status, 0) << sqlite.err;
  // The agency found by its name typed in full-width capitals, as SQL
  // Server's collation finds it.
  auto oneAgency = [](const std::string& db) {
    std::vector<std::string> args = YearCsv(db);
    args.insert(args.end(), {"--agency", "Ｏ＇ＢＲＩＥＮ"});
    return Host(args);
  };
  const HostRun sqliteOne = oneAgency(dbtest::SamplePath());
  ASSERT_EQ(sqliteOne.status, 0) << sqliteOne.err;
  EXPECT_NE(sqliteOne.out.find("O'Brien"), std::string::npos);
  for (const std::string& where : wheres) {
    SCOPED_TRACE(where);
    const HostRun pinyin = Host(YearCsv(where));
    ASSERT_EQ(pinyin.status, 0) << pinyin.err;
    EXPECT_TRUE(pinyin.out == sqlite.out) << "the CSV differs";
    EXPECT_EQ(pinyin.err.find("warning"), std::string::npos) << pinyin.err;
    const HostRun pinyinOne = oneAgency(where);
    ASSERT_EQ(pinyinOne.status, 0) << pinyinOne.err;
    EXPECT_TRUE(pinyinOne.out == sqliteOne.out) << "the agency's CSV differs";
  }

  // The same database as a server without ICU's collations sees it.
  db::PgExec(db::ConnectPostgreSql(wheres[0]).get(),
             "DO $$ DECLARE r record; BEGIN FOR r IN SELECT oid::regcollation AS c FROM pg_collation WHERE collprovider = 'i'"
             " LOOP EXECUTE 'DROP COLLATION ' || r.c; END LOOP; END $$");
  for (const std::string& where : wheres) {
    SCOPED_TRACE(where);
    const HostRun bytes = Host(YearCsv(where));
    ASSERT_EQ(bytes.status, 0) << bytes.err;
    EXPECT_FALSE(bytes.out == sqlite.out) << "byte order gave the pinyin order: the test shows nothing";
    size_t warnings = 0;
    for (size_t at = 0; (at = bytes.err.find("no ICU collation", at)) != std::string::npos; ++at) ++warnings;
    EXPECT_EQ(warnings, 1u) << bytes.err;
  }
}

// A connection that holds the sample's trade table so a report's query waits.
class TableLock {
 public:
  explicit TableLock(const std::string& where) : c_(db::ConnectPostgreSql(where)) {
    db::PgExec(c_.get(), "BEGIN; LOCK TABLE \"Tkt_TradeMain\" IN ACCESS EXCLUSIVE MODE");
  }

 private:
  db::PgConnection c_;
};

TEST(PostgreSqlHost, FaultsSayWhatWentWrongAndWriteNothing) {
  const std::string damaged = OwnSample("damaged");
  db::PgExec(db::ConnectPostgreSql(damaged).get(), "DROP TABLE \"Sys_Area\"");
  const std::string locked = OwnSample("locked");
  const std::string settings = testing::TempDir() + "/combosale_timeout_" + std::to_string(::getpid()) + ".ini";
  std::ofstream(settings) << "statement-timeout = 1\n";
  TableLock lock(locked);

  const std::string noServer = "host=" + testing::TempDir() + "/no-server-here port=54329 dbname=x user=postgres";
  struct Case {
    const char* what;
    std::vector<std::string> args;
    const char* message;
  };
  const Case cases[] = {
      {"server not running", YearCsv(noServer), "cannot connect to PostgreSQL"},
      {"wrong database", YearCsv(dbtest::PgSpec("no_such_database")), "database \"no_such_database\" does not exist"},
      {"wrong user", YearCsv(dbtest::PgSpec("postgres", "no_such_user")), "role \"no_such_user\" does not exist"},
      {"missing table", YearCsv(damaged), "relation \"Sys_Area\" does not exist"},
      {"past the statement timeout", [&] {
         auto a = YearCsv(locked);
         a.insert(a.end(), {"--settings", settings});
         return a;
       }(), "statement timeout"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto start = std::chrono::steady_clock::now();
    HostRun r = Host(c.args);
    EXPECT_NE(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  }
  std::filesystem::remove(settings);
}

TEST(PostgreSqlHost, AServerStoppedInTheMiddleOfAQuery) {
  // A server of this test's own, stopped while a report waits on it.
  const std::string dir = testing::TempDir() + "/combosale-pg-stop-" + std::to_string(::getpid());
  const std::string script = "bash " SOURCE_DIR "/tests/db/pg_server.sh ";
  ASSERT_EQ(std::system((script + "start " + dir).c_str()), 0);
  const std::string where = "host=" + dir + " port=54329 user=postgres dbname=sample";
  sampledb::SampleOptions o;
  o.lines = 2000;
  sampledb::CreateSampleDatabase(where, o);
  auto lock = std::make_unique<TableLock>(where);
  auto run = std::async(std::launch::async, [&] { return Host(YearCsv(where)); });
  // Wait until the report's query is blocked on the lock, then stop.
  db::PostgreSqlStore watch(where);
  for (int i = 0; i < 300; ++i) {
    auto waiting = watch.OpenNativeDataSet(
        "SELECT 1 FROM pg_stat_activity WHERE wait_event_type = 'Lock' AND application_name = 'ticket-host'", "watch");
    if (waiting->RecordCount() > 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_EQ(std::system((script + "stop " + dir).c_str()), 0);
  HostRun r = run.get();
  lock.reset();
  EXPECT_NE(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("PostgreSQL"), std::string::npos) << r.err;
}

TEST(PostgreSqlHost, APasswordNeverShows) {
  const std::string sample = dbtest::PgSamplePath();
  db::PgExec(db::ConnectPostgreSql(sample).get(), "GRANT SELECT ON ALL TABLES IN SCHEMA public TO pwuser");
  const std::string dir = dbtest::PgDir();
  const std::string uri = "postgresql://pwuser:" + std::string(kPassword) + "@/sample_3000_7?host=" + dir + "&port=54329";
  const std::string wrong = "postgresql://pwuser:Wr0ng-pw-77@/sample_3000_7?host=" + dir + "&port=54329";
  const std::string bare = "host=" + dir + " port=54329 user=pwuser dbname=sample_3000_7";
  const std::string passfile = testing::TempDir() + "/combosale_pgpass_" + std::to_string(::getpid());
  std::ofstream(passfile) << "*:*:*:pwuser:" << kPassword << "\n";
  ::chmod(passfile.c_str(), 0600);
  const std::string settings = testing::TempDir() + "/combosale_pw_" + std::to_string(::getpid()) + ".ini";
  std::ofstream(settings) << "database = " << uri << "\n";
  const auto year = sampledb::SampleYear();

  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string env;
    bool ok;
  };
  const Case cases[] = {
      {"in the URI", YearCsv(uri), "", true},
      {"from PGPASSFILE", YearCsv(bare), "PGPASSFILE=" + passfile, true},
      {"from PGPASSWORD", YearCsv(bare), "PGPASSWORD=" + ShellQuote(kPassword), true},
      {"in the settings file", {"report", "--settings", settings, "--from", year.first, "--to", year.last}, "", true},
      {"none at all", YearCsv(bare), "PGPASSFILE=/nonexistent", false},
      {"a wrong one", YearCsv(wrong), "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HostRun r = Host(c.args, c.env);
    EXPECT_EQ(r.status == 0, c.ok) << r.err;
    if (!c.ok) {
      EXPECT_EQ(r.out, "");
    }
    for (const std::string& secret : {std::string(kPassword), std::string("Wr0ng-pw-77")}) {
      EXPECT_EQ(r.err.find(secret), std::string::npos) << r.err;
      EXPECT_EQ(r.out.find(secret), std::string::npos);
      EXPECT_EQ(r.log.find(secret), std::string::npos) << r.log;
    }
  }
  std::filesystem::remove(passfile);
  std::filesystem::remove(settings);
}

TEST(PostgreSqlHost, SampleDbLoadsTheSameRowsAndKeepsOthersTables) {
  // The same seed gives the same rows as the SQLite file, table by table.
  const std::string where = dbtest::PgSamplePath();
  db::PostgreSqlStore pg(where);
  dbtest::RawDb raw(dbtest::SamplePath());
  for (const char* table : {"Clt_ClientInfo", "Tkt_TradeMain", "Tkt_TradeDetail"}) {
    SCOPED_TRACE(table);
    auto rows = pg.OpenDataSet(std::string("SELECT * FROM ") + table + " ORDER BY 1");
    auto want = raw.Rows(std::string("SELECT * FROM ") + table + " ORDER BY 1");
    ASSERT_EQ(rows->RecordCount(), static_cast<int>(want.size()));
    for (size_t r = 0; r < want.size(); ++r, rows->Next()) {
      for (int f = 0; f < rows->FieldCount(); ++f) {
        vcl::TField* field = rows->Fields(f);
        const std::string& expected = want[r][static_cast<size_t>(f)];
        SCOPED_TRACE("row " + std::to_string(r) + " field " + field->FieldName());
        if (field->DataType() == vcl::TFieldType::ftDateTime) {
          vcl::TDateTime t;
          ASSERT_TRUE(vcl::TryParseDateTime(expected, t)) << expected;
          ASSERT_NEAR(field->AsFloat(), t.value, 1e-8);
        } else if (field->DataType() == vcl::TFieldType::ftFloat || field->DataType() == vcl::TFieldType::ftFMTBcd) {
          ASSERT_EQ(field->AsFloat(), std::stod(expected));
        } else {
          ASSERT_EQ(field->AsString(), expected);
        }
      }
    }
  }
  // Into a database that already has the sample's tables: refused, and
  // what was there stays.
  HostRun again = Host({"sample-db", where, "--lines", "100"});
  EXPECT_NE(again.status, 0);
  EXPECT_NE(again.err.find("already has a table"), std::string::npos) << again.err;
  EXPECT_EQ(pg.OpenDataSet("SELECT COUNT(*) AS n FROM Tkt_TradeDetail")->FieldByName("n")->AsInteger(), 3000);
}

}  // namespace

namespace {

TEST(PostgreSqlHost, AClerkWithoutSuperuserRightsLoadsTheSampleQuietly) {
  // A user who owns the sample's tables and nothing else: the statistics
  // are made for the sample alone, with no warning for each table of the
  // system it may not analyse.
  db::PgConnection admin = db::ConnectPostgreSql(dbtest::PgSpec("postgres"));
  db::PgExec(admin.get(), "DO $$ BEGIN IF NOT EXISTS (SELECT FROM pg_roles WHERE rolname = 'clerk') THEN "
                          "CREATE ROLE clerk LOGIN CREATEDB; END IF; END $$");
  const std::string where = dbtest::PgSpec(dbtest::FreshDatabase("clerk"), "clerk");
  HostRun r = Host({"sample-db", where, "--lines", "200"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err.find("WARNING"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("sample database written"), std::string::npos) << r.err;
}

}  // namespace

namespace {

// A script of the tests' own (tests/db/NAME ARGS); throws when it fails.
void RunScript(const std::string& name, const std::string& args) {
  const std::string cmd = "bash " SOURCE_DIR "/tests/db/" + name + " " + args;
  if (std::system(cmd.c_str()) != 0) throw std::runtime_error("failed: " + cmd);
}
void StopServer(const std::string& dir) {
  std::system(("bash " SOURCE_DIR "/tests/db/pg_server.sh stop " + dir).c_str());
}
// The folder of a server of one test's own, by its role.
std::string OwnServerDir(const char* role) {
  return testing::TempDir() + "/combosale-pg-own-" + std::to_string(::getpid()) + "-" + role;
}
std::string On(const std::string& dir, const std::string& database = "sample") {
  return "host=" + dir + " port=54329 user=postgres dbname=" + database;
}

// A primary and a hot standby streaming from it (pg_server.sh), of one
// test's own, with the sample loaded into the primary and replayed on the
// standby.
class StandbyPair {
 public:
  explicit StandbyPair(int lines) : primary(OwnServerDir("primary")), standby(OwnServerDir("standby")) {
    try {
      RunScript("pg_server.sh", "start " + primary);
      RunScript("pg_server.sh", "standby " + primary + " " + standby);
      sampledb::SampleOptions o;
      o.lines = lines;
      sampledb::CreateSampleDatabase(On(primary), o);
      WaitForReplay();
    } catch (...) {
      StopBoth();  // no destructor runs for a pair never made
      throw;
    }
  }
  ~StandbyPair() { StopBoth(); }

  const std::string primary, standby;

  void StopStandby() const { StopServer(standby); }
  // How many of ticket-host's connections the standby's log records.
  int HostConnectionsOnStandby() const {
    const std::string log = Slurp(std::filesystem::canonical(standby).string() + "/server.log");
    int n = 0;
    for (size_t at = 0; (at = log.find("application_name=ticket-host", at)) != std::string::npos; ++at) ++n;
    return n;
  }

 private:
  // Until the standby has replayed all the primary had written when asked.
  void WaitForReplay() const {
    // (On the standby's own database: the sample's may not be there yet.)
    db::PostgreSqlStore p(On(primary, "postgres")), s(On(standby, "postgres"));
    const std::string lsn = p.OpenNativeDataSet("SELECT pg_current_wal_lsn()::text", "lsn")->Fields(0)->AsString();
    for (int i = 0; i < 600; ++i) {
      if (s.OpenNativeDataSet("SELECT pg_last_wal_replay_lsn() >= '" + lsn + "'::pg_lsn", "replay")->Fields(0)->AsInteger())
        return;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    throw std::runtime_error("the standby did not replay up to " + lsn);
  }
  void StopBoth() const {
    for (const std::string& dir : {standby, primary}) StopServer(dir);
  }
};

bool InRecovery(db::PostgreSqlStore& store) {
  return store.OpenNativeDataSet("SELECT pg_is_in_recovery()", "recovery")->Fields(0)->AsInteger() != 0;
}
bool InRecovery(const std::string& where) {
  db::PostgreSqlStore store(where);
  return InRecovery(store);
}

// A site's reports read from a hot standby, which refuses every write, and
// reach it through a list of servers that prefers a standby and falls back
// to the primary when none answers.
TEST(PostgreSqlHost, TheReportRunsOnAHotStandbyAndFallsBackToThePrimary) {
  StandbyPair pair(2000);
  ASSERT_TRUE(InRecovery(On(pair.standby)));
  ASSERT_FALSE(InRecovery(On(pair.primary)));
  const HostRun primary = Host(YearCsv(On(pair.primary)));
  ASSERT_EQ(primary.status, 0) << primary.err;
  ASSERT_GT(std::count(primary.out.begin(), primary.out.end(), '\n'), 500);
  const HostRun standby = Host(YearCsv(On(pair.standby)));
  ASSERT_EQ(standby.status, 0) << standby.err;
  EXPECT_TRUE(standby.out == primary.out) << "the standby's CSV differs";

  // The primary first in each list: prefer-standby passes it over.
  const std::string hosts = pair.primary + "," + pair.standby;
  const std::string lists[] = {
      "postgresql:///sample?host=" + hosts + "&port=54329&user=postgres&target_session_attrs=prefer-standby",
      "host=" + hosts + " port=54329 user=postgres dbname=sample target_session_attrs=prefer-standby",
  };
  for (const std::string& where : lists) {
    SCOPED_TRACE(where);
    EXPECT_TRUE(InRecovery(where));
    const int before = pair.HostConnectionsOnStandby();
    const HostRun r = Host(YearCsv(where));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.out == primary.out) << "the CSV differs";
    EXPECT_GT(pair.HostConnectionsOnStandby(), before) << "the report did not run on the standby";
  }

  // A session on the standby when it stops: its next query runs on the
  // primary, reached again through the same list.
  db::PostgreSqlStore held(lists[1]);
  ASSERT_TRUE(InRecovery(held));
  pair.StopStandby();
  EXPECT_FALSE(InRecovery(held));
  for (const std::string& where : lists) {
    SCOPED_TRACE(where);
    EXPECT_FALSE(InRecovery(where));
    const HostRun r = Host(YearCsv(where));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.out == primary.out) << "the CSV differs";
  }
}

}  // namespace

namespace {

// A group of sites in one database: the sales tables partitioned by site,
// one site's partitions foreign tables on that site's own server, which the
// group may only read (tests/db/pg_sites.sh), in both of its layouts (a
// site column; ranges of trade numbers, the site joining its own trades and
// lines). The report over the group is the report over the same sales in
// plain tables, and with the site's server gone it fails rather than
// leaving that site out.
TEST(PostgreSqlHost, TheReportOverSitesPartitionedWithOneOnItsOwnServerIsTheUnpartitionedOne) {
  const std::string siteDir = OwnServerDir("site");
  struct Stop {
    std::string dir;
    ~Stop() { StopServer(dir); }
  } stop{siteDir};
  RunScript("pg_server.sh", "start " + siteDir);
  // The suite's sample (PgSamplePath), unpartitioned: the report to match.
  const std::string flatWhere = dbtest::PgSamplePath();
  const int flatLines =
      db::PostgreSqlStore(flatWhere).OpenDataSet("SELECT COUNT(*) AS n FROM Tkt_TradeDetail")->Fields(0)->AsInteger();
  const HostRun flat = Host(YearCsv(flatWhere));
  ASSERT_EQ(flat.status, 0) << flat.err;
  auto agencyCsv = [](const std::string& where, const std::string& agency) {
    std::vector<std::string> args = YearCsv(where);
    args.insert(args.end(), {"--agency-code", agency});
    return args;
  };

  std::vector<std::string> groups;
  for (const std::string layout : {"list", "ranges"}) {
    SCOPED_TRACE(layout);
    sampledb::SampleOptions o;
    o.lines = 3000;
    o.seed = 7;
    const std::string group = dbtest::FreshDatabase("sites_" + layout);
    groups.push_back(dbtest::PgSpec(group));
    sampledb::CreateSampleDatabase(groups.back(), o);
    sampledb::CreateSampleDatabase(On(siteDir, "site_" + layout), o);
    RunScript("pg_sites.sh", layout + " " + dbtest::PgDir() + " " + group + " " + siteDir + " site_" + layout);

    // The sales are spread over partitions of both kinds, none lost.
    db::PostgreSqlStore store(groups.back());
    auto lines = [&](const std::string& relkind) {
      return store
          .OpenNativeDataSet(
              "SELECT count(*) FROM \"Tkt_TradeDetail\" d JOIN pg_class c ON c.oid = d.tableoid"
              " WHERE c.relkind = '" +
                  relkind + "'",
              "lines")
          ->Fields(0)
          ->AsInteger();
    };
    const int local = lines("r"), abroad = lines("f");
    EXPECT_GT(local, 1000);
    EXPECT_GT(abroad, 500);
    EXPECT_EQ(local + abroad, flatLines);
    // Nothing can be written there through the group.
    EXPECT_THROW(
        db::PgExec(db::ConnectPostgreSql(groups.back()).get(), "UPDATE \"Tkt_TradeMain_S03\" SET \"Remark\" = 'x'"),
        db::DbError);

    // The whole year, and the agency that sells most at the foreign site.
    const std::string agency =
        store
            .OpenNativeDataSet(
                "SELECT m.\"ClientCode\" FROM \"Tkt_TradeMain_S03\" m JOIN \"Clt_ClientInfo\" c"
                " ON c.\"ClientCode\" = m.\"ClientCode\" AND c.\"UseFlag\" = 1 AND c.\"ClientType\" <> '01'"
                " GROUP BY 1 ORDER BY count(*) DESC, 1 LIMIT 1",
                "agency")
            ->Fields(0)
            ->AsString();
    const HostRun flatAgency = Host(agencyCsv(flatWhere, agency));
    ASSERT_EQ(flatAgency.status, 0) << flatAgency.err;
    ASSERT_GT(std::count(flatAgency.out.begin(), flatAgency.out.end(), '\n'), 10);
    const HostRun sites = Host(YearCsv(groups.back())), sitesAgency = Host(agencyCsv(groups.back(), agency));
    ASSERT_EQ(sites.status, 0) << sites.err;
    EXPECT_TRUE(sites.out == flat.out) << "the group's CSV differs";
    ASSERT_EQ(sitesAgency.status, 0) << sitesAgency.err;
    EXPECT_TRUE(sitesAgency.out == flatAgency.out) << "the agency's CSV differs";
  }

  StopServer(siteDir);
  for (const std::string& group : groups) {
    SCOPED_TRACE(group);
    const HostRun gone = Host(YearCsv(group));
    EXPECT_NE(gone.status, 0);
    EXPECT_EQ(gone.out, "");
    EXPECT_NE(gone.err.find("could not connect to server \"site_s03\""), std::string::npos) << gone.err;
  }
}

}  // namespace
