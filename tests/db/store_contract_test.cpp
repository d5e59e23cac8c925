// The store contract, one suite over every store: the plug-in's own queries
// (report/Queries.h) against the same generated sample in each database,
// checked against plain SQL over the SQLite file's tables.
#include "app/db/store.h"
#include "app/db/store_kinds.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <set>
#include <thread>

#include "platform/text.h"

#include "db_test_support.h"

namespace {

using dbtest::RawDb;

struct Sums {
  int64_t rows = 0, heads = 0;
  double amount = 0;
};

template <class Kind>
class StoreContract : public testing::Test {
 protected:
  StoreContract() : store_(db::OpenStore(Kind::Where())), raw_(dbtest::SamplePath()) {}

  vcl::Owned<vcl::TDataSet> Report(const std::string& begin, const std::string& end, const std::string& code) {
    return store_->OpenDataSet(report::BuildReportQuery(begin, end, code));
  }
  // The report's rows, per agency name as shown.
  std::map<std::string, Sums> ReportSums(const std::string& begin, const std::string& end, const std::string& code) {
    std::map<std::string, Sums> out;
    auto ds = this->Report(begin, end, code);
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
    for (auto& r : this->raw_.Rows(sql, {begin, end, code})) out[r[0]] = {std::stoll(r[1]), std::stoll(r[2]), std::stod(r[3])};
    return out;
  }

  std::unique_ptr<db::Store> store_;
  RawDb raw_;
};
TYPED_TEST_SUITE(StoreContract, dbtest::StoreKinds, dbtest::KindName);

// The suite runs over every kind of store the host knows.
TEST(StoreKinds, EveryKindIsInTheContractSuite) {
  std::set<db::StoreKind> tested;
  [&]<class... K>(testing::Types<K...>*) { (tested.insert(K::kKind), ...); }(static_cast<dbtest::StoreKinds*>(nullptr));
  for (const db::StoreKindRow& row : db::StoreKinds()) EXPECT_TRUE(tested.count(row.kind)) << row.name;
}

TYPED_TEST(StoreContract, ReportGivesThePlainAggregatePerAgency) {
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
    auto got = this->ReportSums(c.begin, c.end, c.code);
    auto want = this->PlainSums(c.begin, c.end, c.code);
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
  auto missing = this->ReportSums(year.first, dbtest::NextDay(year.last), std::string(sampledb::kMissingClientCode));
  ASSERT_EQ(missing.size(), 1u);
  EXPECT_EQ(missing.begin()->first, "");
}

// Each awkward row shows as the report means it: counted by what the report
// prints, against the plain tables.
TYPED_TEST(StoreContract, AwkwardRowsShowAsBlanksOrUnknown) {
  const auto busiest = sampledb::BusiestMonth();
  const std::string begin = busiest.first, end = dbtest::NextDay(busiest.last);
  auto ds = this->Report(begin, end, "");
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
    int64_t want = this->raw_.Count("SELECT COUNT(*)" + std::string(dbtest::kReportLines) + " AND (" + c.condition + ")",
                              {begin, end, ""});
    EXPECT_GT(want, 0) << "the sample lacks this case";
    int64_t got = 0;
    vcl::TField* f = ds->FieldByName(c.column);
    for (ds->First(); !ds->Eof(); ds->Next()) got += f->AsString() == c.value;
    EXPECT_EQ(got, want);
  }
  // Nothing the filter drops slips in: refunds, voids, walk-ins, unknown
  // client types, headers without lines.
  EXPECT_EQ(ds->RecordCount(), this->raw_.Count("SELECT COUNT(*)" + std::string(dbtest::kReportLines), {begin, end, ""}));
  EXPECT_GT(this->raw_.Count("SELECT COUNT(*) FROM Tkt_TradeDetail d JOIN Tkt_TradeMain m ON m.TradeID = d.TradeID"
                       " WHERE m.TradeDate >= ?1 AND m.TradeDate < ?2 AND (d.TradeType IN ('04','07')"
                       " OR m.ClientType IS NULL OR m.ClientType = '01')",
                       {begin, end}),
            0);
}

TYPED_TEST(StoreContract, DateBoundsTakeWholeDays) {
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
    ASSERT_GT(this->raw_.Count("SELECT COUNT(*) FROM Tkt_TradeMain WHERE TradeDate = ?1", {c.stamp}), 0);
    auto ds = this->Report(c.day, dbtest::NextDay(c.day), "");
    int64_t want = this->raw_.Count("SELECT COUNT(*)" + std::string(dbtest::kReportLines) + " AND substr(m.TradeDate, 1, 10) = ?4",
                              {"2000-01-01", "3000-01-01", "", c.day});
    EXPECT_EQ(ds->RecordCount(), want);
    for (; !ds->Eof(); ds->Next()) ASSERT_EQ(ds->FieldByName("TradeDate")->AsString(), c.day);
  }
  // The month holds its first midnight and last second, not the next midnight.
  auto month = this->Report(busiest.first, dbtest::NextDay(busiest.last), "");
  EXPECT_EQ(month->RecordCount(),
            this->raw_.Count("SELECT COUNT(*)" + std::string(dbtest::kReportLines) + " AND substr(m.TradeDate, 1, 7) = ?4",
                       {"2000-01-01", "3000-01-01", "", busiest.first.substr(0, 7)}));
}

// The end bound is the day after the last one; after 9999-12-31 there is no
// such day, and the query then has no end (every date is before it).
TYPED_TEST(StoreContract, EveryEndDateTheEditorTakesGivesItsRows) {
  struct Case {
    int y, m, d;
    const char* endText;
  };
  for (Case c : {Case{2026, 10, 31, "2026-11-01"}, Case{2026, 12, 31, "2027-01-01"}, Case{2024, 2, 28, "2024-02-29"},
                 Case{9999, 12, 31, ""}}) {
    EXPECT_EQ(report::EndText(vcl::EncodeDate(c.y, c.m, c.d)), c.endText);
  }
  const auto year = sampledb::SampleYear();
  const std::string last = report::EndText(vcl::EncodeDate(9999, 12, 31));
  EXPECT_EQ(report::BuildReportQuery(year.first, last, "").find("m.TradeDate <"), std::string::npos);
  auto all = this->Report(year.first, last, "");
  EXPECT_GT(all->RecordCount(), 0);
  EXPECT_EQ(all->RecordCount(),
            this->raw_.Count("SELECT COUNT(*)" + std::string(dbtest::kReportLines), {year.first, "9999-99", ""}));
  EXPECT_EQ(this->Report("0001-01-01", last, "")->RecordCount(), all->RecordCount());
}

TYPED_TEST(StoreContract, ResultIsMaterialisedWithTypedFields) {
  const auto busiest = sampledb::BusiestMonth();
  auto ds = this->Report(busiest.first, dbtest::NextDay(busiest.last), "");
  ASSERT_GT(ds->RecordCount(), 0);
  EXPECT_TRUE(ds->Active());
  EXPECT_EQ(ds->RecNo(), 1);
  EXPECT_EQ(ds->FieldCount(), 14);
  EXPECT_EQ(ds->FieldByName("TicketCount")->DataType(), vcl::TFieldType::ftInteger);
  EXPECT_EQ(ds->FieldByName("PaySum")->DataType(), TypeParam::kAmount);
  EXPECT_EQ(ds->FieldByName("TradeDate")->DataType(), vcl::TFieldType::ftString);
  EXPECT_EQ(ds->FieldByName("ClientName")->DataType(), vcl::TFieldType::ftString);
  // Ordered by date, then sale mode's text in pinyin order (电子商务票 before
  // 现金票, the other way round in bytes).
  std::string lastDay, lastMode;
  std::set<std::pair<std::string, std::string>> orderedPairs;
  for (; !ds->Eof(); ds->Next()) {
    std::string day = ds->FieldByName("TradeDate")->AsString(), mode = ds->FieldByName("SaleModel")->AsString();
    ASSERT_LE(lastDay, day);
    if (day == lastDay) {
      ASSERT_LE(vcl::ChineseCompare(lastMode, mode), 0) << lastMode << " then " << mode << " on " << day;
    }
    if (day == lastDay && mode != lastMode) orderedPairs.insert({lastMode, mode});
    lastDay = day;
    lastMode = mode;
    EXPECT_DOUBLE_EQ(ds->FieldByName("PaySum")->AsFloat(),
                     ds->FieldByName("TicketModelPrice")->AsFloat() * static_cast<double>(ds->FieldByName("TicketCount")->AsInteger()));
  }
  // A computed column that is NULL in the first rows takes its type from the
  // first value that is not.
  // (The SQLite ODBC driver types a column by its declared type alone: an
  // expression arrives as text, its values intact.)
  auto mixed = this->store_->OpenDataSet("SELECT CASE WHEN TradeID < 3 THEN NULL ELSE TradeID END AS n FROM Tkt_TradeMain ORDER BY TradeID");
  EXPECT_EQ(mixed->FieldByName("n")->DataType(),
            TypeParam::kTypesExpressions ? vcl::TFieldType::ftInteger : vcl::TFieldType::ftString);
  EXPECT_TRUE(mixed->FieldByName("n")->IsNull());
  mixed->SetRecNo(3);
  EXPECT_EQ(mixed->FieldByName("n")->AsInteger(), 3);
  EXPECT_TRUE(orderedPairs.count({"电子商务票", "现金票"})) << "the sample lacks the pair that shows the order";
  auto none = this->store_->OpenDataSet("SELECT ClientCode FROM Clt_ClientInfo WHERE 1 = 0");
  EXPECT_EQ(none->RecordCount(), 0);
  EXPECT_TRUE(none->Eof());
  // Whole numbers, decimals and date-times arrive typed from the tables.
  auto typed = this->store_->OpenDataSet(
      "SELECT TOP 1 TradeID, TotalSum, TradeDate FROM Tkt_TradeMain WHERE TradeDate = '2026-10-31 23:59:59.997'");
  ASSERT_EQ(typed->RecordCount(), 1);
  EXPECT_EQ(typed->FieldByName("TradeID")->DataType(), vcl::TFieldType::ftInteger);
  EXPECT_EQ(typed->FieldByName("TotalSum")->DataType(), TypeParam::kAmount);
  EXPECT_EQ(typed->FieldByName("TradeDate")->DataType(), vcl::TFieldType::ftDateTime);
  vcl::TDateTime want;
  ASSERT_TRUE(vcl::TryParseDateTime("2026-10-31 23:59:59.997", want));
  EXPECT_NEAR(typed->FieldByName("TradeDate")->AsFloat(), want.value, 1e-9);
}

// Two runs of one query give the same rows in the same order, ties of the
// ORDER BY included, and so do the stores between them.
TYPED_TEST(StoreContract, TiesComeInOneOrder) {
  auto rows = [&](const std::string& sql) {
    std::vector<std::string> out;
    auto ds = this->store_->OpenDataSet(sql);
    for (; !ds->Eof(); ds->Next()) {
      std::string line;
      for (int f = 0; f < ds->FieldCount(); ++f) line += ds->Fields(f)->AsString() + "|";
      out.push_back(line);
    }
    return out;
  };
  const auto year = sampledb::SampleYear();
  const std::string sql = report::BuildReportQuery(year.first, dbtest::NextDay(year.last), "");
  auto first = rows(sql);
  EXPECT_EQ(rows(sql), first);
  std::unique_ptr<db::Store> sqlite = db::OpenStore(dbtest::SamplePath());
  std::vector<std::string> reference;
  auto ds = sqlite->OpenDataSet(sql);
  for (; !ds->Eof(); ds->Next()) {
    std::string line;
    for (int f = 0; f < ds->FieldCount(); ++f) line += ds->Fields(f)->AsString() + "|";
    reference.push_back(line);
  }
  EXPECT_EQ(first, reference);
}

// Every store's LIKE folds case and width as SQL Server's Chinese
// collations do, whatever its database's collation.
TYPED_TEST(StoreContract, LikeFoldsCaseAndWidthInEveryScript) {
  for (const dbtest::LikeFolding& c : dbtest::kLikeFoldings) {
    SCOPED_TRACE(std::string(c.value) + " LIKE " + c.pattern);
    auto ds = this->store_->OpenDataSet("SELECT CASE WHEN v LIKE N" + vcl::QuotedStr(c.pattern) +
                                        " THEN 1 ELSE 0 END AS m FROM (SELECT N" + vcl::QuotedStr(c.value) + " AS v) AS t");
    ASSERT_EQ(ds->RecordCount(), 1);
    EXPECT_EQ(ds->FieldByName("m")->AsInteger() == 1, c.match);
  }
}

TYPED_TEST(StoreContract, AgencyLookupUsesSqlServerLikeAndTop) {
  // Names in use matching a SQL Server pattern as written.
  auto names = [&](const std::string& pattern) {
    std::vector<std::string> out;
    auto ds = this->store_->OpenDataSet("SELECT TOP 100 ClientFullName FROM Clt_ClientInfo WHERE UseFlag = 1 AND"
                                        " (ClientFullName LIKE N" + vcl::QuotedStr("%" + pattern + "%") +
                                        " OR PYCode LIKE N" + vcl::QuotedStr("%" + pattern + "%") + ") ORDER BY PYCode");
    for (; !ds->Eof(); ds->Next()) out.push_back(ds->FieldByName("ClientFullName")->AsString());
    return out;
  };
  auto lookup = [&](const std::string& typed) { return this->store_->OpenDataSet(report::BuildClientLookupQuery(typed)); };
  using V = std::vector<std::string>;
  const std::string percent(sampledb::kPercentClientName), under(sampledb::kUnderscoreClientName);
  struct Case {
    std::string typed;
    V want;
  };
  const Case cases[] = {
      {"[%]", {percent}},                               // a class holding %: a literal %
      {"百分百%旅游", {percent}},                       // % as typed is a wildcard
      {"东[_]假", {under}},                             // escaped _ is literal
      {"o'brien", {"奥布莱恩(O'Brien)国际旅行社"}},     // quote, and case does not matter
      {"Ｏ＇ＢＲＩＥＮ", {"奥布莱恩(O'Brien)国际旅行社"}},  // nor width
      {"able", {"奥布莱恩(O'Brien)国际旅行社"}},        // found by pinyin code
      {"[[]", {}},                                      // a literal [: no name has one
      {"[^a-z]布莱恩[(][N-P]", {"奥布莱恩(O'Brien)国际旅行社"}},  // classes, negated, folded ranges
      {"[a-c", {}},                                     // an unclosed [ matches nothing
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
  ASSERT_GT(this->raw_.Count("SELECT COUNT(*) FROM Clt_ClientInfo WHERE UseFlag = 1 AND ClientFullName LIKE '%旅行社%'"), 100);
  auto ds = lookup("旅行社");
  EXPECT_EQ(ds->RecordCount(), 100);
  std::string lastPy;
  for (; !ds->Eof(); ds->Next()) {
    EXPECT_NE(ds->FieldByName("ClientFullName")->AsString().find("旅行社"), std::string::npos);
    EXPECT_LE(vcl::ChineseCompare(lastPy, ds->FieldByName("PYCode")->AsString()), 0);
    lastPy = ds->FieldByName("PYCode")->AsString();
  }
  // NULL columns read as '' through ISNULL.
  auto bare = lookup("舟山");
  ASSERT_EQ(bare->RecordCount(), 1);
  EXPECT_FALSE(bare->FieldByName("PYCode")->IsNull());
  EXPECT_EQ(bare->FieldByName("PYCode")->AsString(), "");
  // The picker's own text: "[" is itself, "%" and "_" patterns.
  EXPECT_EQ(lookup("[")->RecordCount(), 0);
  EXPECT_EQ(lookup("百分百%旅游")->RecordCount(), 1);
}

TYPED_TEST(StoreContract, QueryErrorsCarryTheDatabasesMessageAndTheSql) {
  struct Case {
    const char* sql;
    const char* message;
  };
  const bool pg = std::string(TypeParam::Name()).find("PostgreSQL") != std::string::npos;
  const Case cases[] = {
      {"SELECT Amount FROM Tkt_NoSuchTable", pg ? "relation \"Tkt_NoSuchTable\" does not exist" : "no such table: Tkt_NoSuchTable"},
      {"SELECT NoColumn FROM Tkt_TradeMain", pg ? "column \"NoColumn\" does not exist" : "no such column: NoColumn"},
      {"SELECT GETDATE()", "GETDATE()"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    try {
      this->store_->OpenDataSet(c.sql);
      ADD_FAILURE() << "ran";
    } catch (const db::DbError& e) {
      std::string what = e.what();
      EXPECT_NE(what.find(c.message), std::string::npos) << what;
      EXPECT_NE(what.find(c.sql), std::string::npos) << what;
    }
  }
  EXPECT_NE(std::string(db::UnsupportedSql("x", "SELECT 1", TypeParam::Name()).what()).find(TypeParam::Name()), std::string::npos);
}

// A NUL inside a literal (a name read from a database) reaches the
// database whole where its text can hold one, and is refused by name where
// it cannot (PostgreSQL); the store goes on either way. (Compared in the
// database: the SQLite driver hands a value back only up to a NUL.)
TYPED_TEST(StoreContract, ANulInALiteralIsKeptWholeOrRefusedByName) {
  using namespace std::string_literals;
  const bool pg = std::string(TypeParam::Name()).find("PostgreSQL") != std::string::npos;
  try {
    auto ds = this->store_->OpenDataSet(
        "SELECT CASE WHEN N'零号\0旅行社' = N'零号' THEN 'cut' WHEN N'零号\0旅行社' LIKE N'零号_旅行社' THEN 'whole' END AS v"s);
    EXPECT_FALSE(pg) << "ran";
    EXPECT_EQ(ds->FieldByName("v")->AsString(), "whole");
  } catch (const db::UnsupportedSql& e) {
    EXPECT_TRUE(pg) << e.what();
    EXPECT_NE(std::string(e.what()).find("NUL character in a literal"), std::string::npos) << e.what();
  }
  EXPECT_EQ(this->store_->OpenDataSet("SELECT 1 AS n")->FieldByName("n")->AsInteger(), 1);
}

TYPED_TEST(StoreContract, AQueryPastTheStatementTimeoutIsCancelled) {
  std::unique_ptr<db::Store> store = db::OpenStore(TypeParam::Where(), db::StoreOptions{std::chrono::milliseconds(200)});
  auto start = std::chrono::steady_clock::now();
  try {
    TypeParam::RunEndless(*store);
    ADD_FAILURE() << "ran to its end";
  } catch (const db::QueryTimeout& e) {
    EXPECT_NE(std::string(e.what()).find("statement timeout"), std::string::npos) << e.what();
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  // The store goes on working after it.
  EXPECT_GT(store->OpenDataSet("SELECT TOP 1 ClientCode FROM Clt_ClientInfo ORDER BY ClientCode")->RecordCount(), 0);
}

// Cancel from another thread stops a query of seconds (a count over 2.25e8
// joined rows) at once, as QueryCancelled even where a statement timeout is
// set; the store then answers the next query, and a Cancel while nothing
// runs stops nothing. A store that does not stop runs the query to its end.
TYPED_TEST(StoreContract, CancelStopsTheRunningQueryAndTheStoreGoesOn) {
  std::unique_ptr<db::Store> store = db::OpenStore(TypeParam::Where(), db::StoreOptions{std::chrono::hours(1)});
  const char* next = "SELECT TOP 1 ClientCode FROM Clt_ClientInfo ORDER BY ClientCode";
  store->Cancel();
  EXPECT_EQ(store->OpenDataSet(next)->RecordCount(), 1);

  std::atomic<bool> done{false};
  // Repeated until the query returns, as the contract asks of a caller
  // that cannot see the query start.
  std::thread canceller([&] {
    while (!done) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      store->Cancel();
    }
  });
  std::string outcome;
  try {
    store->OpenDataSet("SELECT COUNT(*) FROM Tkt_TradeDetail a CROSS JOIN Tkt_TradeDetail b CROSS JOIN Sys_Area c");
    outcome = "ran to its end";
  } catch (const db::QueryCancelled& e) {
    EXPECT_NE(std::string(e.what()).find("cancelled"), std::string::npos) << e.what();
  } catch (const std::exception& e) {
    outcome = std::string("failed otherwise: ") + e.what();
  }
  done = true;
  canceller.join();
  EXPECT_EQ(outcome, "");
  EXPECT_EQ(store->OpenDataSet(next)->RecordCount(), 1);
}

}  // namespace
