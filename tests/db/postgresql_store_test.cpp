// What only the PostgreSQL store does: reading connection strings, its
// regular expressions for SQL Server's LIKE (checked against the server
// itself), the types and escapes of COPY's rows, numeric read exactly, its
// session across a server restart, and its own deadline for a server that
// stops answering.
#include "app/db/postgresql_store.h"

#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <future>
#include <map>

#include "app/db/like_pattern.h"
#include "app/db/sql_translate.h"
#include "db_test_support.h"
#include "platform/grid.h"
#include "platform/text.h"

namespace {

// A server of the test's own, for what would disturb the suite's shared
// one (a restart, a stop); stopped when it goes.
struct PrivateServer {
  explicit PrivateServer(const std::string& name)
      : dir(testing::TempDir() + "/combosale-pg-" + name + "-" + std::to_string(::getpid())),
        started(std::system((kScript + "start " + dir).c_str()) == 0) {}
  ~PrivateServer() { std::system((kScript + "stop " + dir).c_str()); }
  std::string Where() const { return "host=" + dir + " port=54329 user=postgres dbname=postgres"; }
  int Restart() const { return std::system((kScript + "restart " + dir).c_str()); }

  inline static const std::string kScript = "bash " SOURCE_DIR "/tests/db/pg_server.sh ";
  const std::string dir;
  const bool started;
};

TEST(PostgreSqlSpec, KindAndMaskedPassword) {
  struct Case {
    std::string where;
    db::StoreKind kind;
    std::string shown;
  };
  using K = db::StoreKind;
  const Case cases[] = {
      {"sample.db", K::Sqlite, "sample.db"},
      {"/data/a=b.db", K::Sqlite, "/data/a=b.db"},
      {"postgresql://u:pw@host:5432/db", K::PostgreSql, "postgresql://u:***@host:5432/db"},
      {"postgres://u@host/db?password=pw&sslmode=require", K::PostgreSql, "postgres://u@host/db?password=***&sslmode=require"},
      {"postgresql://u:p@ss@host/db", K::PostgreSql, "postgresql://u:***@host/db"},
      {"postgresql:///db?host=/tmp", K::PostgreSql, "postgresql:///db?host=/tmp"},
      {"host=/tmp dbname=x password=pw user=u", K::PostgreSql, "host=/tmp dbname=x password=*** user=u"},
      {"dbname=x password = 'p w\\' q'", K::PostgreSql, "dbname=x password=***"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.where);
    EXPECT_EQ(db::KindOf(c.where), c.kind);
    EXPECT_EQ(db::MaskPassword(c.where), c.shown);
  }
}

// However a password is written, libpq's reading decides where it is; it
// shows in no mask and no message, not even when libpq refuses the string
// or the server cannot be reached.
TEST(PostgreSqlSpec, APasswordIsMaskedHoweverItIsWritten) {
  const std::string nowhere = testing::TempDir() + "/no-server-here";
  struct Case {
    const char* what;
    std::string where;
    std::vector<std::string> secrets;
    bool readable;  // by libpq
  };
  const Case cases[] = {
      {"URI user info, percent-encoded ?", "postgresql://u:Sec%3Fret1@/db?host=" + nowhere, {"Sec%3Fret1", "Sec?ret1", "ret1"}, true},
      {"URI query with ?", "postgres://u@/db?host=" + nowhere + "&password=Sec?ret2", {"Sec?ret2", "ret2"}, true},
      {"URI percent-encoded key", "postgresql:///db?host=" + nowhere + "&pass%77ord=Secret3", {"Secret3"}, true},
      {"URI both places", "postgresql://u:Secret4a@/db?password=Secret4b&host=" + nowhere, {"Secret4a", "Secret4b"}, true},
      {"keywords apart by tabs and newlines", "host=" + nowhere + "\tpassword=Secret5\nuser=u\r\ndbname=x", {"Secret5"}, true},
      {"quoted with blanks and escapes", "host=" + nowhere + " password = 'Sec ret6 \\' x' dbname=x", {"ret6", "Sec ret6"}, true},
      {"a typo key", "host=" + nowhere + " pasword=Secret7 dbname=x", {"Secret7"}, false},
      {"an unclosed quote", "host=" + nowhere + " dbname=x password='Secret8", {"Secret8"}, false},
      {"a password cut by a blank", "host=" + nowhere + " password=Sec ret9 dbname=x", {"ret9"}, false},
      {"malformed IPv6", "postgresql://u:Secret10@[::1/db", {"Secret10"}, false},
      {"bad percent-encoding", "postgresql://u:Sec%zzret11@/db", {"Sec%zzret11", "ret11"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(db::KindOf(c.where), db::StoreKind::PostgreSql);
    const std::string shown = db::MaskPassword(c.where);
    std::string message;
    try {
      db::OpenStore(c.where);
      ADD_FAILURE() << "connected";
    } catch (const db::DbError& e) {
      message = e.what();
    }
    for (const std::string& secret : c.secrets) {
      EXPECT_EQ(shown.find(secret), std::string::npos) << shown;
      EXPECT_EQ(message.find(secret), std::string::npos) << message;
    }
    EXPECT_NE(shown.find(c.readable ? "***" : "libpq cannot read"), std::string::npos) << shown;
    EXPECT_NE(message.find(c.readable ? "cannot connect to PostgreSQL" : "cannot read the PostgreSQL connection string"),
              std::string::npos) << message;
  }
}

// Random patterns of the characters that mean something to either side,
// matched by SqlServerLike and by the server running the translation.
TEST(PostgreSqlStore, LikeMeansWhatSqlServersLikeMeans) {
  db::PostgreSqlStore store(dbtest::PgSpec("postgres"));
  const std::vector<std::string> pieces = {"a", "A", "b", "z", "Z", "%", "_", "[", "]", "^", "-", "!", "杭",
                                           "\\", ".", "*", "(", "$", "'", "[a-c]", "[^b]", "[%]", "[_]", "[[]",
                                           "É", "é", "Ａ", "ｚ", "[à-é]", "％"};
  const std::vector<std::string> values = {"", "a", "A", "ab", "aZ", "b%", "_", "[", "a]b", "杭a", "\\.", "(*$", "x'y",
                                           "-!", "^", "zzz", "Ab_", "Éa", "ａＺ", "é%"};
  uint64_t s = 20261224;
  auto next = [&](size_t n) {
    s = s * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<size_t>((s >> 33) % n);
  };
  for (int i = 0; i < 600; ++i) {
    std::string pattern;
    for (size_t k = next(5); k > 0; --k) pattern += pieces[next(pieces.size())];
    const std::string& value = values[next(values.size())];
    const bool escaped = next(4) == 0;
    std::string sql = "SELECT CASE WHEN v LIKE N" + vcl::QuotedStr(pattern) + (escaped ? " ESCAPE '!'" : "") +
                      " THEN 1 ELSE 0 END AS m FROM (SELECT N" + vcl::QuotedStr(value) + " AS v) AS t";
    SCOPED_TRACE("'" + value + "' LIKE '" + pattern + "'" + (escaped ? " ESCAPE '!'" : ""));
    auto ds = store.OpenDataSet(sql);
    ASSERT_EQ(ds->RecordCount(), 1);
    ASSERT_EQ(ds->FieldByName("m")->AsInteger() == 1, db::SqlServerLike(value, pattern, escaped ? U'!' : 0))
        << db::TranslateToPostgreSql(sql);
  }
}

TEST(PostgreSqlStore, RowsArriveTypedWithTheirEscapesUndone) {
  db::PostgreSqlStore store(dbtest::PgSpec("postgres"));
  auto ds = store.OpenNativeDataSet(
      "SELECT true AS b, 2::int2 AS s, 9007199254740993::int8 AS big, 1234567.125::numeric(18,3) AS n,"
      " 0.1::float8 AS f, DATE '0001-01-02' AS d, TIMESTAMP '9999-12-31 23:59:59.997' AS ts, NULL::int AS z,"
      " E'a\\tb\\\\c\\nd\\re' AS esc, '\\N' AS backslash_n, '' AS empty, '现金票' AS zh",
      "types");
  ASSERT_EQ(ds->RecordCount(), 1);
  struct Case {
    const char* field;
    vcl::TFieldType type;
    std::string text;
  };
  using T = vcl::TFieldType;
  const Case cases[] = {
      {"b", T::ftInteger, "1"},           {"s", T::ftInteger, "2"},     {"big", T::ftInteger, "9007199254740993"},
      {"n", T::ftFMTBcd, "1234567.125"},  {"f", T::ftFloat, "0.1"},     {"d", T::ftDateTime, ""},
      {"ts", T::ftDateTime, ""},          {"z", T::ftInteger, ""},      {"esc", T::ftString, "a\tb\\c\nd\re"},
      {"backslash_n", T::ftString, "\\N"}, {"empty", T::ftString, ""},  {"zh", T::ftString, "现金票"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field);
    vcl::TField* f = ds->FieldByName(c.field);
    EXPECT_EQ(f->DataType(), c.type);
    if (c.type != T::ftDateTime) {
      EXPECT_EQ(f->AsString(), c.text);
    }
  }
  EXPECT_TRUE(ds->FieldByName("z")->IsNull());
  EXPECT_FALSE(ds->FieldByName("empty")->IsNull());
  EXPECT_EQ(ds->FieldByName("big")->AsInteger(), 9007199254740993);
  vcl::TDateTime want;
  ASSERT_TRUE(vcl::TryParseDateTime("9999-12-31 23:59:59.997", want));
  EXPECT_NEAR(ds->FieldByName("ts")->AsFloat(), want.value, 1e-9);
  EXPECT_EQ(vcl::FormatDate(vcl::TDateTime{ds->FieldByName("d")->AsFloat()}), "0001-01-02");
}

// The database's own defaults are the opposite of what the store needs; a
// restart between two queries gives the store a new server process, which
// must get the store's settings before the next query runs.
TEST(PostgreSqlStore, TheSessionsSettingsSurviveAServerRestart) {
  const PrivateServer server("restart");
  ASSERT_TRUE(server.started);
  const std::string where = server.Where();
  db::PgExec(db::ConnectPostgreSql(where).get(),
             "ALTER DATABASE postgres SET standard_conforming_strings = off; ALTER DATABASE postgres SET DateStyle = 'SQL, DMY'");
  db::StoreOptions options;
  options.statementTimeout = std::chrono::milliseconds(4321);
  db::PostgreSqlStore store(where, options);
  const std::string settings =
      "SELECT pg_backend_pid() AS pid, current_setting('standard_conforming_strings') AS scs,"
      " current_setting('DateStyle') AS ds, current_setting('default_transaction_read_only') AS ro,"
      " current_setting('statement_timeout') AS st, 'a\\b' AS backslash, DATE '2026-10-05'::text AS day";
  auto check = [&] {
    auto ds = store.OpenNativeDataSet(settings, "settings");
    EXPECT_EQ(ds->FieldByName("scs")->AsString(), "on");
    EXPECT_EQ(ds->FieldByName("ds")->AsString(), "ISO, YMD");
    EXPECT_EQ(ds->FieldByName("ro")->AsString(), "on");
    EXPECT_EQ(ds->FieldByName("st")->AsString(), "4321ms");
    EXPECT_EQ(ds->FieldByName("backslash")->AsString(), "a\\b");
    EXPECT_EQ(ds->FieldByName("day")->AsString(), "2026-10-05");
    EXPECT_EQ(store.OpenDataSet("SELECT N'x\\y' AS t")->FieldByName("t")->AsString(), "x\\y");
    return ds->FieldByName("pid")->AsInteger();
  };
  const int64_t before = check();
  ASSERT_EQ(server.Restart(), 0);
  {
    SCOPED_TRACE("after the restart");
    EXPECT_NE(check(), before);
  }
}

// A server process that stops answering, as a frozen machine or a network
// gone looks to the client (SIGSTOP): the query ends as a timeout soon
// after the statement timeout, and the next query connects again. Keepalives
// are on unless the connection string says otherwise.
TEST(PostgreSqlStore, AFrozenServerEndsInATimeoutAndTheStoreGoesOn) {
  for (auto [extra, idle] : {std::pair{"", "30"}, std::pair{" keepalives_idle=77", "77"}}) {
    db::PgConnection c = db::ConnectPostgreSql(dbtest::PgSpec("postgres") + extra);
    std::map<std::string, std::string> used;
    PQconninfoOption* options = PQconninfo(c.get());
    for (PQconninfoOption* o = options; o && o->keyword; ++o)
      if (o->val) used[o->keyword] = o->val;
    PQconninfoFree(options);
    EXPECT_EQ(used["keepalives"], "1");
    EXPECT_EQ(used["keepalives_idle"], idle);
  }

  db::StoreOptions options;
  options.statementTimeout = std::chrono::milliseconds(500);
  db::PostgreSqlStore store(dbtest::PgSpec("postgres"), options);
  auto backend = [&] { return store.OpenNativeDataSet("SELECT pg_backend_pid()", "pid")->Fields(0)->AsInteger(); };
  const pid_t frozen = static_cast<pid_t>(backend());
  ASSERT_EQ(::kill(frozen, SIGSTOP), 0);
  auto query = dbtest::QueryOutcome([&] { store.OpenDataSet("SELECT 1 AS one"); });
  // Far past the deadline: it waits no more than that, and a store that
  // waited forever is set free by the server going on.
  const bool ended = query.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  ::kill(frozen, SIGCONT);
  EXPECT_TRUE(ended) << "the query waited for the frozen server";
  EXPECT_EQ(query.get(), "timeout");
  EXPECT_NE(backend(), frozen);
}

// A clerk's cancel when neither the server process nor the server itself
// answers (both stopped, as a network gone looks): the cancel returns at
// once, though its request to the server cannot get through, and the query
// ends as cancelled soon after, with no statement timeout to end it; once
// the server is back, the store goes on.
TEST(PostgreSqlStore, ACancelNoServerAnswersFreesTheQueryAndTheCanceller) {
  const PrivateServer server("cancel");
  ASSERT_TRUE(server.started);
  db::PostgreSqlStore store(server.Where());
  auto backend = [&] { return static_cast<pid_t>(store.OpenNativeDataSet("SELECT pg_backend_pid()", "pid")->Fields(0)->AsInteger()); };
  const pid_t frozen = backend();
  pid_t postmaster = 0;
  {
    std::ifstream stat("/proc/" + std::to_string(frozen) + "/stat");
    std::string pid, name, state;
    stat >> pid >> name >> state >> postmaster;
  }
  ASSERT_GT(postmaster, 1);
  ASSERT_EQ(::kill(frozen, SIGSTOP), 0);
  ASSERT_EQ(::kill(postmaster, SIGSTOP), 0);
  struct Resume {
    pid_t a, b;
    ~Resume() {
      ::kill(b, SIGCONT);
      ::kill(a, SIGCONT);
    }
  } resume{frozen, postmaster};

  auto query = dbtest::QueryOutcome([&] { store.OpenDataSet("SELECT 1 AS one"); });
  ASSERT_EQ(query.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);  // it waits for the server
  const auto pressed = std::chrono::steady_clock::now();
  auto cancel = dbtest::CancelAgainAndAgain(store);
  EXPECT_EQ(cancel.wait_for(std::chrono::milliseconds(500)), std::future_status::ready) << "the cancel waited for the server";
  const bool ended = query.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  const auto took = std::chrono::steady_clock::now() - pressed;
  ::kill(postmaster, SIGCONT);
  ::kill(frozen, SIGCONT);
  ASSERT_TRUE(ended) << "the query waited for the stopped server";
  EXPECT_EQ(query.get(), "cancelled");
  EXPECT_LT(took, std::chrono::seconds(10));
  EXPECT_NE(backend(), frozen);
}

// A numeric is the decimal the database holds, every digit of it: shown as
// it always was up to 15 digits, exactly past them, summed in the grid to
// the fen; what no decimal of 38 digits holds is refused naming its column.
TEST(PostgreSqlStore, NumericIsTheDatabasesDecimalExactly) {
  db::PostgreSqlStore store(dbtest::PgSpec("postgres"));
  const std::pair<const char*, const char*> exact[] = {
      {"1234567890123.45", "1234567890123.45"},     {"-999999999999999", "-999999999999999"},
      {"0.000000000000001", "1e-15"},               {"1000000000000000000.00", "1e+18"},
      {"12.50", "12.5"},                            {"0.1", "0.1"},
      {"1234567890123456.78", "1234567890123456.78"}, {"-0.1234567890123456", "-0.1234567890123456"},
      {"12345678901234567", "12345678901234567"},   {"99999999999999999999.999999999999999999", "99999999999999999999.999999999999999999"},
  };
  for (auto [value, shown] : exact) {
    SCOPED_TRACE(value);
    auto ds = store.OpenNativeDataSet(std::string("SELECT ") + value + "::numeric(38,18) AS n", "numeric");
    vcl::TField* n = ds->FieldByName("n");
    EXPECT_EQ(n->DataType(), vcl::TFieldType::ftFMTBcd);
    EXPECT_EQ(n->AsString(), shown);
    vcl::TBcd want;
    ASSERT_TRUE(vcl::TBcd::TryParse(value, want));
    EXPECT_TRUE(n->Value() == vcl::Variant(want)) << n->Value().ToText();
  }
  // Amounts a double would get wrong, through a grid's sums as the report
  // fills them: 0.01 + 0.02 of the doubles is 0.030000000000000002, and
  // beside 1234567890123456 a double keeps no fen at all.
  auto rows = store.OpenNativeDataSet(
      "SELECT g, v FROM (VALUES (1, 1234567890123456.78::numeric), (1, 0.01), (1, 0.02), (2, 9999999999999999.99),"
      " (2, -0.01), (2, NULL)) AS t(g, v) ORDER BY g",
      "sums");
  vcl::Owned<vcl::TComponent> form(new vcl::TComponent);  // owns the view's columns
  auto* view = new vcl::TcxGridTableView(form.get());
  vcl::TcxGridColumn* group = view->CreateColumn("组", "Integer");
  vcl::TcxGridColumn* amount = view->CreateColumn("金额", "Float");
  group->SetGroupIndex(0);
  vcl::TcxDataController& dc = *view->DataController();
  dc.Summary().DefaultGroupSummaryItems = {{amount, vcl::TcxSummaryKind::skSum, "0.0"}};
  dc.Summary().FooterSummaryItems = {{amount, vcl::TcxSummaryKind::skSum, "0.0"}};
  dc.BeginUpdate();
  dc.SetRecordCount(rows->RecordCount());
  for (int r = 0; !rows->Eof(); ++r, rows->Next()) {
    dc.SetText(r, 0, *rows->FieldByName("g"));
    dc.SetText(r, 1, *rows->FieldByName("v"));
  }
  dc.EndUpdate();
  EXPECT_EQ(dc.GetDisplayText(0, 1), "1234567890123456.78");
  EXPECT_EQ(dc.Summary().GroupSummaryText(0, 0), "1234567890123456.81");
  EXPECT_EQ(dc.Summary().GroupSummaryText(1, 0), "9999999999999999.98");
  EXPECT_EQ(dc.Summary().FooterSummaryText(0), "11234567890123456.79");

  for (const char* value : {"'NaN'::numeric", "1e40::numeric", "0.1e-40::numeric"}) {
    SCOPED_TRACE(value);
    try {
      store.OpenNativeDataSet(std::string("SELECT 1 AS k, ") + value + " AS \"PaySum\"", "numeric");
      ADD_FAILURE() << "read";
    } catch (const db::DbError& e) {
      EXPECT_NE(std::string(e.what()).find("column PaySum: '"), std::string::npos) << e.what();
    }
  }
}

}  // namespace
