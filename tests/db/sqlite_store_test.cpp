// The SQLite store running the plug-in's own queries against a generated
// sample, checked against plain SQL over the same tables.
#include "app/db/sqlite_store.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>

#include "db_test_support.h"

namespace {

using dbtest::Q;
using dbtest::RawDb;

struct Sums {
  int64_t rows = 0, heads = 0;
  double amount = 0;
};

class SqliteStoreTest : public testing::Test {
 protected:
  SqliteStoreTest() : store_(dbtest::SamplePath()), raw_(dbtest::SamplePath()) {}

  vcl::Owned<vcl::TDataSet> Report(const std::string& begin, const std::string& end, const std::string& code) {
    return store_.OpenDataSet(dbtest::ReportSql(begin, end, code));
  }
  // The report's rows, per agency name as shown.
  std::map<std::string, Sums> ReportSums(const std::string& begin, const std::string& end, const std::string& code) {
    std::map<std::string, Sums> out;
    auto ds = Report(begin, end, code);
    for (; !ds->Eof(); ds->Next()) {
      Sums& s = out[ds->FieldByName("ClientName")->AsString()];
      ++s.rows;
      s.heads += ds->FieldByName("TicketCount")->AsInteger();
      s.amount += ds->FieldByName("PaySum")->AsFloat();
    }
    return out;
  }
  std::map<std::string, Sums> PlainSums(const std::string& begin, const std::string& end, const std::string& code) {
    std::map<std::string, Sums> out;
    std::string sql =
        "SELECT IFNULL(c.ClientFullName, ''), COUNT(*), SUM(d.TicketCount), SUM(d.PaySum)"
        " FROM Tkt_TradeDetail d JOIN Tkt_TradeMain m ON m.TradeID = d.TradeID"
        " LEFT JOIN Clt_ClientInfo c ON c.ClientCode = m.ClientCode"
        " WHERE d.TradeType IS NOT NULL AND d.TradeType NOT IN ('04', '07')"
        " AND m.ClientType IS NOT NULL AND m.ClientType <> '01'"
        " AND m.TradeDate >= ?1 AND m.TradeDate < ?2 AND (?3 = '' OR m.ClientCode = ?3)"
        " GROUP BY 1";
    for (auto& r : raw_.Rows(sql, {begin, end, code})) out[r[0]] = {std::stoll(r[1]), std::stoll(r[2]), std::stod(r[3])};
    return out;
  }

  db::SqliteStore store_;
  RawDb raw_;
};

TEST_F(SqliteStoreTest, ReportGivesThePlainAggregatePerAgency) {
  const auto year = sampledb::SampleYear();
  const auto busiest = sampledb::BusiestMonth();
  const std::string afterBusiest = dbtest::NextDay(busiest.last);
  struct Case {
    const char* name;
    std::string begin, end, code;
    bool empty;
  };
  const Case cases[] = {
      {"whole year, all agencies", year.first, dbtest::NextDay(year.last), "", false},
      {"busiest month, all agencies", busiest.first, afterBusiest, "", false},
      {"agency with a quote in its code", busiest.first, afterBusiest, std::string(sampledb::kQuotedClientCode), false},
      {"agency missing from the client table", year.first, dbtest::NextDay(year.last),
       std::string(sampledb::kMissingClientCode), false},
      {"walk-in customers are left out", year.first, dbtest::NextDay(year.last),
       std::string(sampledb::kWalkInClientCode), true},
      {"an unknown code", year.first, dbtest::NextDay(year.last), "NO-SUCH", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = ReportSums(c.begin, c.end, c.code);
    auto want = PlainSums(c.begin, c.end, c.code);
    EXPECT_EQ(got.empty(), c.empty);
    ASSERT_EQ(got.size(), want.size());
    for (auto& [name, w] : want) {
      SCOPED_TRACE(name);
      ASSERT_TRUE(got.count(name));
      EXPECT_EQ(got[name].rows, w.rows);
      EXPECT_EQ(got[name].heads, w.heads);
      EXPECT_NEAR(got[name].amount, w.amount, 1e-6);
    }
  }
  // The missing agency is listed under an empty name.
  auto missing = ReportSums(year.first, dbtest::NextDay(year.last), std::string(sampledb::kMissingClientCode));
  ASSERT_EQ(missing.size(), 1u);
  EXPECT_EQ(missing.begin()->first, "");
}

// Each awkward row shows as the report means it: counted by what the report
// prints, against the plain tables.
TEST_F(SqliteStoreTest, AwkwardRowsShowAsBlanksOrUnknown) {
  const auto busiest = sampledb::BusiestMonth();
  const std::string begin = busiest.first, end = dbtest::NextDay(busiest.last);
  auto ds = Report(begin, end, "");
  struct Case {
    const char* column;
    const char* value;      // what the report shows
    std::string condition;  // which plain lines should show it
  };
  const Case cases[] = {
      {"ClientName", "", "m.ClientCode NOT IN (SELECT ClientCode FROM Clt_ClientInfo)"},
      {"DragoMan", "", "m.GuideCode IS NULL OR m.GuideCode NOT IN (SELECT GuideCode FROM Clt_GuideInfo)"},
      {"DragoManNO", "", "m.GuideCode IS NULL OR m.GuideCode NOT IN (SELECT GuideCode FROM Clt_GuideInfo WHERE GuideCertNO IS NOT NULL)"},
      {"SaleModel", "未知", "m.SaleModel IS NULL OR m.SaleModel NOT IN ('01','02','03','04','05')"},
      {"SaleModel", "现金票", "m.SaleModel = '01'"},
      {"SaleModel", "剧院票", "m.SaleModel = '05'"},
      {"AreaName", "", "m.AreaCode IS NULL"},
      {"PayTypeName", "", "m.PayType IS NULL"},
      {"OperatorName", "", "m.OptorCode IS NULL"},
      {"TicketModelName", "", "d.TicketModelCode NOT IN (SELECT TicketModelCode FROM Sys_TicketModel)"},
      {"TicketModelGroupName", "", "d.TicketModelCode NOT IN (SELECT TicketModelCode FROM Sys_TicketModel)"},
      {"TicketModelKind", "", "d.TicketModelKind NOT IN (SELECT DictDetailCode FROM Sys_DictDetail)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.column) + " = '" + c.value + "'");
    int64_t want = raw_.Count("SELECT COUNT(*)" + std::string(dbtest::kReportLines) + " AND (" + c.condition + ")",
                              {begin, end, ""});
    EXPECT_GT(want, 0) << "the sample lacks this case";
    int64_t got = 0;
    vcl::TField* f = ds->FieldByName(c.column);
    for (ds->First(); !ds->Eof(); ds->Next()) got += f->AsString() == c.value;
    EXPECT_EQ(got, want);
  }
  // Nothing the filter drops slips in: refunds, voids, walk-ins, unknown
  // client types, headers without lines.
  EXPECT_EQ(ds->RecordCount(), raw_.Count("SELECT COUNT(*)" + std::string(dbtest::kReportLines), {begin, end, ""}));
  EXPECT_GT(raw_.Count("SELECT COUNT(*) FROM Tkt_TradeDetail d JOIN Tkt_TradeMain m ON m.TradeID = d.TradeID"
                       " WHERE m.TradeDate >= ?1 AND m.TradeDate < ?2 AND (d.TradeType IN ('04','07')"
                       " OR m.ClientType IS NULL OR m.ClientType = '01')",
                       {begin, end}),
            0);
}

TEST_F(SqliteStoreTest, DateBoundsTakeWholeDays) {
  const auto busiest = sampledb::BusiestMonth();
  // Each day's report holds exactly the lines stamped with that date,
  // including 00:00:00, 23:59:59 and 23:59:59.997.
  struct Case {
    std::string day;
    std::string stamp;  // a sale the sample has on that day
  };
  const Case cases[] = {
      {busiest.first, busiest.first + " 00:00:00"},
      {busiest.last, busiest.last + " 23:59:59"},
      {busiest.last, busiest.last + " 23:59:59.997"},
      {dbtest::NextDay(busiest.last), dbtest::NextDay(busiest.last) + " 00:00:00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stamp);
    ASSERT_GT(raw_.Count("SELECT COUNT(*) FROM Tkt_TradeMain WHERE TradeDate = ?1", {c.stamp}), 0);
    auto ds = Report(c.day, dbtest::NextDay(c.day), "");
    int64_t want = raw_.Count("SELECT COUNT(*)" + std::string(dbtest::kReportLines) + " AND substr(m.TradeDate, 1, 10) = ?4",
                              {"2000-01-01", "3000-01-01", "", c.day});
    EXPECT_EQ(ds->RecordCount(), want);
    for (; !ds->Eof(); ds->Next()) ASSERT_EQ(ds->FieldByName("TradeDate")->AsString(), c.day);
  }
  // The month holds its first midnight and last second, not the next midnight.
  auto month = Report(busiest.first, dbtest::NextDay(busiest.last), "");
  EXPECT_EQ(month->RecordCount(),
            raw_.Count("SELECT COUNT(*)" + std::string(dbtest::kReportLines) + " AND substr(m.TradeDate, 1, 7) = ?4",
                       {"2000-01-01", "3000-01-01", "", busiest.first.substr(0, 7)}));
}

TEST_F(SqliteStoreTest, ResultIsMaterialisedWithTypedFields) {
  const auto busiest = sampledb::BusiestMonth();
  auto ds = Report(busiest.first, dbtest::NextDay(busiest.last), "");
  ASSERT_GT(ds->RecordCount(), 0);
  EXPECT_TRUE(ds->Active());
  EXPECT_EQ(ds->RecNo(), 1);
  EXPECT_EQ(ds->FieldCount(), 14);
  EXPECT_EQ(ds->FieldByName("TicketCount")->DataType(), vcl::TFieldType::ftInteger);
  EXPECT_EQ(ds->FieldByName("PaySum")->DataType(), vcl::TFieldType::ftFloat);
  EXPECT_EQ(ds->FieldByName("TradeDate")->DataType(), vcl::TFieldType::ftString);
  EXPECT_EQ(ds->FieldByName("ClientName")->DataType(), vcl::TFieldType::ftString);
  // Ordered by date, then sale mode's text.
  std::string last;
  for (; !ds->Eof(); ds->Next()) {
    std::string key = ds->FieldByName("TradeDate")->AsString() + "|" + ds->FieldByName("SaleModel")->AsString();
    ASSERT_LE(last, key);
    last = key;
    EXPECT_DOUBLE_EQ(ds->FieldByName("PaySum")->AsFloat(),
                     ds->FieldByName("TicketModelPrice")->AsFloat() * static_cast<double>(ds->FieldByName("TicketCount")->AsInteger()));
  }
  // A computed column that is NULL in the first rows takes its type from the
  // first value that is not.
  auto mixed = store_.OpenDataSet("SELECT CASE WHEN TradeID < 3 THEN NULL ELSE TradeID END AS n FROM Tkt_TradeMain ORDER BY TradeID");
  EXPECT_EQ(mixed->FieldByName("n")->DataType(), vcl::TFieldType::ftInteger);
  EXPECT_TRUE(mixed->FieldByName("n")->IsNull());
  mixed->SetRecNo(3);
  EXPECT_EQ(mixed->FieldByName("n")->AsInteger(), 3);
  auto none = store_.OpenDataSet("SELECT ClientCode FROM Clt_ClientInfo WHERE 1 = 0");
  EXPECT_EQ(none->RecordCount(), 0);
  EXPECT_TRUE(none->Eof());
}

TEST_F(SqliteStoreTest, AgencyLookupUsesSqlServerLikeAndTop) {
  auto names = [&](const std::string& text) {
    std::vector<std::string> out;
    auto ds = store_.OpenDataSet(dbtest::LookupSql(text));
    for (; !ds->Eof(); ds->Next()) out.push_back(ds->FieldByName("ClientFullName")->AsString());
    return out;
  };
  using V = std::vector<std::string>;
  const std::string percent(sampledb::kPercentClientName), under(sampledb::kUnderscoreClientName);
  struct Case {
    std::string typed;
    V want;
  };
  const Case cases[] = {
      {"[%]", {percent}},                               // the plug-in's escape of a literal %
      {"百分百%旅游", {percent}},                       // % as typed is a wildcard
      {"东[_]假", {under}},                             // escaped _ is literal
      {"o'brien", {"奥布莱恩(O'Brien)国际旅行社"}},     // quote, and case does not matter
      {"able", {"奥布莱恩(O'Brien)国际旅行社"}},        // found by pinyin code
      {"[[]", {}},                                      // a literal [: no name has one
      {"老友", {}},                                     // the only match is disabled
      {"no such agency", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    EXPECT_EQ(names(c.typed), c.want);
  }
  // _ typed is one character, any.
  auto wild = names("东_假");
  EXPECT_EQ(std::count(wild.begin(), wild.end(), under), 1);
  EXPECT_EQ(std::count(wild.begin(), wild.end(), std::string("广东省假日旅行社")), 1);

  // A common word matches far more than 100 agencies: the first 100 by
  // pinyin code, all in use, every one containing the word.
  ASSERT_GT(raw_.Count("SELECT COUNT(*) FROM Clt_ClientInfo WHERE UseFlag = 1 AND ClientFullName LIKE '%旅行社%'"), 100);
  auto ds = store_.OpenDataSet(dbtest::LookupSql("旅行社"));
  EXPECT_EQ(ds->RecordCount(), 100);
  std::string lastPy;
  for (; !ds->Eof(); ds->Next()) {
    EXPECT_NE(ds->FieldByName("ClientFullName")->AsString().find("旅行社"), std::string::npos);
    EXPECT_LE(lastPy, ds->FieldByName("PYCode")->AsString());
    lastPy = ds->FieldByName("PYCode")->AsString();
  }
  // NULL columns read as '' through ISNULL.
  auto bare = store_.OpenDataSet(dbtest::LookupSql("舟山"));
  ASSERT_EQ(bare->RecordCount(), 1);
  EXPECT_FALSE(bare->FieldByName("PYCode")->IsNull());
  EXPECT_EQ(bare->FieldByName("PYCode")->AsString(), "");
}

TEST(SqlServerLike, PatternsReadAsSqlServerReadsThem) {
  struct Case {
    const char* value;
    const char* pattern;
    bool match;
    char32_t escape = 0;
  };
  const Case cases[] = {
      {"abc", "a%", true},        {"abc", "%c", true},          {"abc", "a_c", true},       {"abc", "a_", false},
      {"ABC", "abc", true},       {"abc", "", false},           {"", "%", true},            {"杭州春秋", "杭_春%", true},
      {"a[b", "%[[]%", true},     {"ab", "%[[]%", false},       {"a[b", "%[%", false},      {"50%", "50[%]", true},
      {"500", "50[%]", false},    {"a_b", "a[_]b", true},       {"axb", "a[_]b", false},    {"abc", "a[a-c]c", true},
      {"aXc", "a[a-c]c", false},  {"abc", "a[^b]c", false},     {"adc", "a[^b]c", true},    {"aBc", "a[b]c", true},
      {"a]b", "a]b", true},       {"a%b", "a!%b", true, '!'},   {"axb", "a!%b", false, '!'}, {"a!", "a!", false, '!'},
      {"mississippi", "%iss%ppi", true},                        {"mississippi", "%iss%ppix", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.value) + " LIKE " + c.pattern);
    EXPECT_EQ(db::SqlServerLike(c.value, c.pattern, c.escape), c.match);
  }
}

TEST(SqliteStoreOpen, RefusesWhatIsNoDatabase) {
  const std::string dir = testing::TempDir();
  const std::string missing = dir + "/combosale_no_such.db";
  std::filesystem::remove(missing);
  const std::string garbage = dir + "/combosale_garbage.db";
  std::ofstream(garbage) << std::string(8192, 'x');
  const std::string empty = dir + "/combosale_empty.db";
  std::ofstream{empty};
  struct Case {
    std::string path;
    const char* message;
  };
  const Case cases[] = {
      {missing, "not found"}, {garbage, "not a SQLite database"}, {empty, "empty"}, {dir, "not a file"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    try {
      db::SqliteStore store(c.path);
      ADD_FAILURE() << "opened";
    } catch (const db::DbError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
  EXPECT_FALSE(std::filesystem::exists(missing)) << "a missing database must not be created";
  std::filesystem::remove(garbage);
  std::filesystem::remove(empty);
}

TEST_F(SqliteStoreTest, QueryErrorsCarrySqliteMessageAndTheSql) {
  struct Case {
    const char* sql;
    const char* message;
  };
  const Case cases[] = {
      {"SELECT Amount FROM Tkt_NoSuchTable", "no such table: Tkt_NoSuchTable"},
      {"SELECT NoColumn FROM Tkt_TradeMain", "no such column: NoColumn"},
      {"SELECT GETDATE()", "GETDATE()"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    try {
      store_.OpenDataSet(c.sql);
      ADD_FAILURE() << "ran";
    } catch (const db::DbError& e) {
      std::string what = e.what();
      EXPECT_NE(what.find(c.message), std::string::npos) << what;
      EXPECT_NE(what.find(c.sql), std::string::npos) << what;
    }
  }
  // The report store is read-only.
  EXPECT_THROW(store_.OpenSqliteDataSet("DELETE FROM Tkt_TradeMain RETURNING TradeID", "delete"), db::DbError);
}

}  // namespace
