// The ODBC store over the PostgreSQL and SQLite drivers (the contract suite
// runs over both too), what a --db argument names, and passwords in ODBC
// connection strings.
#include "app/db/odbc_store.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <clocale>
#include <cstdlib>
#include <fstream>
#include <future>
#include <optional>

#include "app/db/store_kinds.h"
#include "platform/text.h"
#include "db_test_support.h"

namespace {

// Prefix first, then an existing file, then the keyword form.
TEST(StoreKinds, ADbArgumentIsRecognisedPrefixThenFileThenKeywords) {
  const std::filesystem::path dir = std::filesystem::path(testing::TempDir()) / ("combosale_kinds_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "dbname=s.db") << "x";
  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(dir);
  using K = db::StoreKind;
  struct Case {
    const char* where;
    K kind;
    const char* address;
  };
  const Case cases[] = {
      {"sqlite:/data/site.db", K::Sqlite, "/data/site.db"},
      {"sqlite:dbname=s.db", K::Sqlite, "dbname=s.db"},
      {"sqlite:host=x dbname=y", K::Sqlite, "host=x dbname=y"},
      {"postgresql://u@h/db", K::PostgreSql, "postgresql://u@h/db"},
      {"postgres://h/db?sslmode=disable", K::PostgreSql, "postgres://h/db?sslmode=disable"},
      {"odbc:DSN=site", K::Odbc, "DSN=site"},
      {"odbc:DRIVER={SQLite3};Database=/x.db", K::Odbc, "DRIVER={SQLite3};Database=/x.db"},
      {"dbname=s.db", K::Sqlite, "dbname=s.db"},            // the file that exists
      {"dbname=other.db", K::PostgreSql, "dbname=other.db"},  // no such file: keywords
      {"host=/tmp dbname=s", K::PostgreSql, "host=/tmp dbname=s"},
      {"/no/such/file.db", K::Sqlite, "/no/such/file.db"},
      {"plain.db", K::Sqlite, "plain.db"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.where);
    const db::Recognised r = db::Recognise(c.where);
    EXPECT_EQ(r.row->kind, c.kind);
    EXPECT_EQ(db::KindOf(c.where), c.kind);
    EXPECT_EQ(r.address, c.address);
  }
  std::filesystem::current_path(before);
  std::filesystem::remove_all(dir);
  // Every kind's explicit prefix is one of those above.
  for (const db::StoreKindRow& row : db::StoreKinds())
    EXPECT_TRUE(std::any_of(std::begin(cases), std::end(cases),
                            [&](const Case& c) { return c.kind == row.kind && std::string_view(c.where).starts_with(row.prefixes[0]); }))
        << row.name;
}

TEST(OdbcStore, PasswordsAreMaskedHoweverWritten) {
  struct Case {
    const char* where;
    const char* shown;
  };
  const Case cases[] = {
      {"odbc:DSN=site;UID=sa;PWD=secret", "odbc:DSN=site;UID=sa;PWD=***"},
      {"odbc:DSN=site;pwd=secret;UID=sa", "odbc:DSN=site;pwd=***;UID=sa"},
      {"odbc:DSN=site;Password=secret", "odbc:DSN=site;Password=***"},
      {"odbc:DSN=site;PASSWORD=secret;", "odbc:DSN=site;PASSWORD=***;"},
      {"odbc:DSN=site; Pwd = secret ;UID=sa", "odbc:DSN=site; Pwd =***;UID=sa"},
      {"odbc:Driver={ODBC Driver 18 for SQL Server};Server=h;PWD={se;c}}r=et};Database=d",
       "odbc:Driver={ODBC Driver 18 for SQL Server};Server=h;PWD=***;Database=d"},
      {"odbc:DSN=site;PWD={never closed;UID=sa", "odbc:DSN=site;PWD=***"},
      {"odbc:PWD=one;Password=two", "odbc:PWD=***;Password=***"},
      {"odbc:DSN=site;PWDX=kept;UID=sa", "odbc:DSN=site;PWDX=kept;UID=sa"},
      {"odbc:DSN=site;UID=sa", "odbc:DSN=site;UID=sa"},
      {"odbc:DSN=site;PWD=", "odbc:DSN=site;PWD=***"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.where);
    EXPECT_EQ(db::MaskPassword(c.where), c.shown);
  }
}

// A refused login: the driver's SQLSTATE and message, never the password.
TEST(OdbcStore, AFailedConnectionSaysWhyWithoutThePassword) {
  const std::string where = dbtest::OdbcPgWhere("postgres") + ";Username=pwuser;PWD=Wr0ng-pw!";
  try {
    db::OpenStore(where);
    ADD_FAILURE() << "connected";
  } catch (const db::DbError& e) {
    const std::string what = e.what();
    EXPECT_EQ(what.find("Wr0ng-pw!"), std::string::npos) << what;
    EXPECT_NE(what.find("PWD=***"), std::string::npos) << what;
    EXPECT_NE(what.find("08001"), std::string::npos) << what;
    EXPECT_NE(what.find("password authentication failed"), std::string::npos) << what;
  }
  // The right password connects.
  EXPECT_NO_THROW(db::OpenStore(dbtest::OdbcPgWhere("postgres") + ";Username=pwuser;PWD={S3cret-pw!}"));
}

class OdbcDrivers : public testing::TestWithParam<const char*> {
 protected:
  std::unique_ptr<db::Store> Open() {
    return db::OpenStore(std::string(GetParam()) == "PostgreSQL" ? dbtest::OdbcPgWhere("postgres")
                                                                 : dbtest::OdbcSqliteWhere(dbtest::SamplePath()));
  }
};

// The locale the driver reads at connect: in a UTF-8 one psqlODBC hands text
// over as UTF-8 as it is, in C it converts to the locale, which cannot hold
// Chinese, so the store takes UTF-16 from it.
class DriverLocale {
 public:
  explicit DriverLocale(const char* locale) : before_(setlocale(LC_ALL, nullptr)) {
    if (const char* v = std::getenv("LC_ALL")) env_ = v;
    setenv("LC_ALL", locale, 1);
  }
  ~DriverLocale() {
    env_ ? setenv("LC_ALL", env_->c_str(), 1) : unsetenv("LC_ALL");
    setlocale(LC_ALL, before_.c_str());
  }

 private:
  std::string before_;
  std::optional<std::string> env_;
};

TEST_P(OdbcDrivers, TextRoundTripsWholeAndTypesArrive) {
  // Chinese and other scripts, quotes, and a text longer than any buffer
  // the driver's declared size would give.
  // Fourteen ASCII first put a surrogate pair across the end of the first
  // 4,095-unit piece SQLGetData gives.
  std::string longText(14, 'x');
  for (int i = 0; i < 3000; ++i) longText += i % 7 ? "长文本" : "𠀀";
  struct Case {
    std::string text;
  };
  const Case cases[] = {{"组合销售明细表"}, {"奥布莱恩(O'Brien)"}, {"Ünïcødé ΑΒΓ абв"}, {"😀 𠀀 beyond U+FFFF"}, {""}, {longText}};
  for (const char* locale : {"C.UTF-8", "C"}) {
    SCOPED_TRACE(locale);
    const DriverLocale inForce(locale);
    auto store = Open();
    EXPECT_EQ(dynamic_cast<db::OdbcStore&>(*store).DbmsName(), GetParam());
    for (const Case& c : cases) {
      SCOPED_TRACE(c.text.substr(0, 30));
      auto ds = store->OpenDataSet("SELECT N" + vcl::QuotedStr(c.text) + " AS t, NULL AS n, 12 AS i");
      ASSERT_EQ(ds->RecordCount(), 1);
      EXPECT_EQ(ds->FieldByName("t")->AsString(), c.text);
      EXPECT_TRUE(ds->FieldByName("n")->IsNull());
      EXPECT_EQ(ds->FieldByName("i")->AsInteger(), 12);
    }
  }
}

// A server process that stops answering, as a frozen machine or a network
// gone looks to the client (SIGSTOP), holds the driver's call for good:
// the query ends as a timeout soon after its deadline, or as cancelled soon
// after a cancel, which returns at once; the store gives that connection up
// and answers the next query on a new one.
TEST(OdbcStore, AFrozenServerEndsInATimeoutOrACancelAndTheStoreGoesOn) {
  struct Case {
    const char* name;
    std::chrono::milliseconds timeout;
    bool cancel;
    const char* outcome;
  };
  for (const Case& c : {Case{"deadline", std::chrono::milliseconds(500), false, "timeout"},
                        Case{"cancel", std::chrono::milliseconds(0), true, "cancelled"}}) {
    SCOPED_TRACE(c.name);
    db::StoreOptions options;
    options.statementTimeout = c.timeout;
    db::OdbcStore store(dbtest::OdbcPgWhere("postgres").substr(5), options);
    auto backend = [&] { return static_cast<pid_t>(store.OpenNativeDataSet("SELECT pg_backend_pid()", "pid")->Fields(0)->AsInteger()); };
    const pid_t frozen = backend();
    ASSERT_EQ(::kill(frozen, SIGSTOP), 0);
    struct Resume {
      pid_t pid;
      ~Resume() { ::kill(pid, SIGCONT); }
    } resume{frozen};
    auto query = dbtest::QueryOutcome([&] { store.OpenDataSet("SELECT 1 AS one"); });
    const auto start = std::chrono::steady_clock::now();
    if (c.cancel) {
      ASSERT_EQ(query.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
      auto cancel = dbtest::CancelAgainAndAgain(store);
      EXPECT_EQ(cancel.wait_for(std::chrono::milliseconds(500)), std::future_status::ready) << "the cancel waited";
    }
    const bool ended = query.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    const auto took = std::chrono::steady_clock::now() - start;
    ::kill(frozen, SIGCONT);
    ASSERT_TRUE(ended) << "the query waited for the frozen server";
    EXPECT_EQ(query.get(), c.outcome);
    EXPECT_LT(took, std::chrono::seconds(10));
    EXPECT_NE(backend(), frozen);
  }
}

// psqlODBC's SQL_NUMERIC arrives as its text, every digit of it.
TEST(OdbcStore, DecimalsArriveExactly) {
  auto store = db::OpenStore(dbtest::OdbcPgWhere("postgres"));
  auto ds = dynamic_cast<db::OdbcStore&>(*store).OpenNativeDataSet(
      "SELECT 1234567890123456.78::numeric(18,2) AS d, -0.1234567890123456::numeric AS f, 12.50::numeric(18,2) AS p", "decimals");
  const std::pair<const char*, const char*> cases[] = {{"d", "1234567890123456.78"}, {"f", "-0.1234567890123456"}, {"p", "12.5"}};
  for (auto [field, shown] : cases) {
    SCOPED_TRACE(field);
    EXPECT_EQ(ds->FieldByName(field)->DataType(), vcl::TFieldType::ftFMTBcd);
    EXPECT_EQ(ds->FieldByName(field)->AsString(), shown);
  }
}

TEST_P(OdbcDrivers, ErrorsCarryTheDriversSqlstate) {
  auto store = Open();
  try {
    store->OpenDataSet("SELECT x FROM Tkt_NoSuchTable");
    ADD_FAILURE() << "ran";
  } catch (const db::DbError& e) {
    const std::string what = e.what();
    EXPECT_NE(what.find(std::string(GetParam()) == "PostgreSQL" ? "42P01: " : "HY000: "), std::string::npos) << what;
    EXPECT_NE(what.find("Tkt_NoSuchTable"), std::string::npos) << what;
  }
}

INSTANTIATE_TEST_SUITE_P(Both, OdbcDrivers, testing::Values("PostgreSQL", "SQLite"));

}  // namespace
