// The report on a real sample database, checked against plain SQL.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <random>
#include <fstream>
#include <set>
#include <sstream>
#include <tuple>

#include "app/commands.h"
#include "app/db/sqlite_store.h"
#include "app/host.h"
#include "module/ModuleState.h"
#include "platform/text.h"
#include "report/Queries.h"
#include "report/WorkWindow.h"
#include "tests/app/sample_files.h"
#include "tests/csv_text.h"
#include "tests/scripted_backend.h"
#include "tools/sampledb.h"

using namespace vcl;

namespace {

using sample_files::MakeSample;
using sample_files::TempPath;

// Built on the first call and kept for the rest of the process by the function's static, so the
// tests share one file. It has to keep its rows: tests that need other data copy it with copy_file
// and change the copy.
const std::string& SampleDb() {
  static const std::string path = MakeSample("sample.db", 6000, 7);
  return path;
}

// The outcome of one command run. The tests read the report from `out` and messages from `err`, so
// a check for a clean refusal can ask that `out` is empty while `err` explains.
struct HostRun {
  int status;
  std::string out, err;
};

// Runs the command line inside the test process, with both streams captured as strings. The
// arguments come by value because the log option is appended to them, so a caller's vector, such
// as a case table's, stays as it was.
HostRun Host(std::vector<std::string> args) {
  std::ostringstream out, err;
  args.push_back("--log");
  args.push_back(TempPath("host.log"));
  int status = app::RunCommand(args, out, err);
  return {status, out.str(), err.str()};
}

using testing_csv::ParseCsv;

// Texts bound by their length, a NUL in them too.
void BindTexts(sqlite3_stmt* st, const std::vector<std::string>& binds) {
  // SQLite numbers parameters from 1, hence i + 1. The explicit size keeps bytes after a NUL:
  // "NUL\0A" is bound as 5 bytes, where a length of -1 would stop after 3. SQLITE_TRANSIENT makes
  // SQLite copy the text, so the vector may be gone before the statement is stepped.
  for (size_t i = 0; i < binds.size(); ++i)
    sqlite3_bind_text(st, static_cast<int>(i + 1), binds[i].data(), static_cast<int>(binds[i].size()),
                      SQLITE_TRANSIENT);
}

// Plain SQL, written here on its own, over the same file.
class Sql {
 public:
  // A fatal ASSERT cannot be used in a constructor, so a failed open is recorded with EXPECT and
  // the test goes on. The read-only flag keeps the checking side from creating or changing the
  // file under test.
  explicit Sql(const std::string& path) { EXPECT_EQ(sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK); }
  ~Sql() { sqlite3_close(db_); }
  // Rows of text (NULL as "").
  std::vector<std::vector<std::string>> Query(const std::string& sql, const std::vector<std::string>& binds = {}) {
    // The statement starts as null, so when the prepare fails there is none to run and the caller
    // gets no rows next to the recorded failure.
    sqlite3_stmt* st = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr), SQLITE_OK) << sqlite3_errmsg(db_);
    BindTexts(st, binds);
    std::vector<std::vector<std::string>> rows;
    while (sqlite3_step(st) == SQLITE_ROW) {
      auto& r = rows.emplace_back();
      for (int c = 0; c < sqlite3_column_count(st); ++c) {
        // The text is fetched before its byte count on purpose: sqlite3_column_text may convert
        // the value (a SUM, say), and sqlite3_column_bytes then gives the length of the converted
        // text. For NULL the pointer is null and the count 0, which gives "". Taking the length
        // from SQLite also keeps a NUL inside a name.
        auto* t = reinterpret_cast<const char*>(sqlite3_column_text(st, c));
        r.emplace_back(t ? t : "", static_cast<size_t>(sqlite3_column_bytes(st, c)));
      }
    }
    // Finalized before the rows go back, because sqlite3_close refuses a connection that still has
    // open statements.
    sqlite3_finalize(st);
    return rows;
  }

 private:
  sqlite3* db_ = nullptr;
};

// The tests' own statement of which lines the report takes, appended to a select list, hence the
// leading space. The rows are detail lines, so COUNT(*) counts lines and not trades. The LEFT JOIN
// keeps trades whose client is unknown, with a NULL name. The dates are compared as text in a
// half-open range: "2026-10-31 23:59:59" sorts before "2026-11-01". Callers that add a condition
// bind it as ?3.
const char* kFilter =
    " FROM Tkt_TradeMain m JOIN Tkt_TradeDetail d ON d.TradeID = m.TradeID"
    " LEFT JOIN Clt_ClientInfo c ON c.ClientCode = m.ClientCode"
    " WHERE d.TradeType IS NOT NULL AND d.TradeType NOT IN ('04','07')"
    " AND m.ClientType IS NOT NULL AND m.ClientType <> '01'"
    " AND m.TradeDate >= ?1 AND m.TradeDate < ?2";

// Walks the CSV once to collect what the report shows per agency and in total, then has SQLite
// compute the same figures with kFilter. Figures are compared as text, so their formatting is
// checked along with their values.
TEST(Report, GroupAndTotalSumsEqualPlainAggregates) {
  auto month = sampledb::BusiestMonth();
  HostRun r = Host({"report", "--db", SampleDb(), "--from", month.first, "--to", month.last, "--format", "csv"});
  ASSERT_EQ(r.status, 0) << r.err;
  // rfind with start position 0 can match only at the beginning, which makes it a starts-with
  // test. The three bytes are the UTF-8 byte order mark.
  EXPECT_EQ(r.out.rfind("\xEF\xBB\xBF", 0), 0u) << "a spreadsheet reads the file as UTF-8";
  auto rows = ParseCsv(r.out);
  ASSERT_GT(rows.size(), 3u);
  const auto& header = rows[0];
  ASSERT_EQ(header[0], "kind");
  ASSERT_EQ(header[1], "旅行社");
  // Finds a column by its caption, so the test does not depend on where the report places the
  // count and the amount.
  auto col = [&](const char* caption) { return std::find(header.begin(), header.end(), caption) - header.begin(); };
  const long countCol = col("人数");
  const long sumCol = col("金额");

  // Per agency: the group row's name, then its group footer's sums.
  std::map<std::string, std::pair<std::string, std::string>> shown;
  // The name from the latest group row. Data lines and group footers are held against it, so the
  // loop also proves the nesting: a group row, its lines, then its footer. A line filed under
  // another agency fails at once.
  std::string group;
  int dataRows = 0;
  std::pair<std::string, std::string> total;
  for (size_t i = 1; i < rows.size(); ++i) {
    const auto& row = rows[i];
    if (row[0] == "group") {
      group = row[1];
      EXPECT_EQ(row[2].rfind("旅行社 : " + group + " (", 0), 0u) << row[2];
    } else if (row[0] == "group-footer") {
      EXPECT_EQ(row[1], group);
      shown[group] = {row[static_cast<size_t>(countCol)], row[static_cast<size_t>(sumCol)]};
    } else if (row[0] == "data") {
      ASSERT_EQ(row[1], group) << "every data line names its agency";
      ++dataRows;
    } else if (row[0] == "footer") {
      total = {row[static_cast<size_t>(countCol)], row[static_cast<size_t>(sumCol)]};
    }
  }
  Sql sql(SampleDb());
  TDateTime last;
  ASSERT_TRUE(TryParseDateTime(month.last, last));
  // A TDateTime counts days, so adding 1 gives the next day. With --to at 2026-10-31 the bound is
  // 2026-11-01, and the filter's `<` then takes in the whole last day.
  const std::string end = FormatDate(TDateTime{last.value + 1});
  // IFNULL gives unmatched clients the same empty key that the report shows. GROUP BY 1 groups by
  // the name, not the code, so codes that share a name fall into one sum. The '%.1f' format gives
  // the one decimal the report is expected to show.
  auto expected = sql.Query(std::string("SELECT IFNULL(c.ClientFullName, ''), SUM(d.TicketCount), printf('%.1f', SUM(d.PaySum))") +
                                kFilter + " GROUP BY 1",
                            {month.first, end});
  // Equal sizes, together with each expected name being found below, mean the two sets of agencies
  // are the same; an extra group in the report would fail here.
  ASSERT_EQ(shown.size(), expected.size());
  for (const auto& e : expected) {
    ASSERT_TRUE(shown.count(e[0])) << "agency missing: '" << e[0] << "'";
    EXPECT_EQ(shown[e[0]].first, e[1]) << e[0];
    EXPECT_EQ(shown[e[0]].second, e[2]) << e[0];
  }
  // Computed from the lines again and not by adding the groups above, so the grand total is
  // checked independently of the subtotals.
  auto totals = sql.Query(std::string("SELECT COUNT(*), SUM(d.TicketCount), printf('%.1f', SUM(d.PaySum))") + kFilter, {month.first, end});
  EXPECT_EQ(std::to_string(dataRows), totals[0][0]);
  EXPECT_EQ(total.first, totals[0][1]);
  EXPECT_EQ(total.second, totals[0][2]);

  // The awkward rows: shown as the report shows them, or left out.
  EXPECT_TRUE(shown.count("")) << "an agency code missing from the client table groups under an empty name";
  auto walkIn = sql.Query("SELECT ClientFullName FROM Clt_ClientInfo WHERE ClientCode = ?1", {std::string(sampledb::kWalkInClientCode)});
  ASSERT_FALSE(walkIn.empty());
  EXPECT_FALSE(shown.count(walkIn[0][0])) << "client type 01 is left out";
  // The commas on both sides make this match a whole CSV cell and not a part of a longer text.
  EXPECT_NE(r.out.find(",未知,"), std::string::npos) << "a sale mode outside 01..05";
}

// A copy of the sample with `set` (an assignment to detail columns) on the
// first `lines` lines the busiest month reports.
std::string SampleWith(const std::string& name, const std::string& set, int lines) {
  // `set` is pasted into the UPDATE as SQL, so it may be an expression over the row's own columns,
  // and it must come from the test itself.
  auto month = sampledb::BusiestMonth();
  TDateTime last;
  EXPECT_TRUE(TryParseDateTime(month.last, last));
  const std::string end = FormatDate(TDateTime{last.value + 1});
  const std::string path = TempPath(name);
  // Overwriting starts each run from the unchanged sample, so edits left by an earlier run do not
  // pile up.
  std::filesystem::copy_file(SampleDb(), path, std::filesystem::copy_options::overwrite_existing);
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  // The subquery reuses kFilter, so the changed lines are ones the report really reads; a change
  // to a filtered-out line would test nothing. ORDER BY with LIMIT makes the choice the same on
  // each run.
  const std::string sql = "UPDATE Tkt_TradeDetail SET " + set + " WHERE ID IN (SELECT d.ID" + kFilter + " ORDER BY d.ID LIMIT " +
                          std::to_string(lines) + ")";
  sqlite3_stmt* st = nullptr;
  EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  sqlite3_bind_text(st, 1, month.first.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(st, 2, end.c_str(), -1, SQLITE_TRANSIENT);
  EXPECT_EQ(sqlite3_step(st), SQLITE_DONE);
  // Also a check of the precondition that the month reports at least `lines` lines. With fewer,
  // the LIMIT would return less and the count would differ.
  EXPECT_EQ(sqlite3_changes(db), lines);
  sqlite3_finalize(st);
  sqlite3_close(db);
  return path;
}

// Puts one kind of unholdable number at a time into a copy of the sample and expects the whole
// report to be refused, with the column's caption in the message. The last case needs two lines:
// 1.7e308 fits a double, but twice that, 3.4e308, is past its largest value of about 1.8e308.
TEST(Report, NumbersAColumnCannotHoldFailTheFillNamingTheColumn) {
  auto month = sampledb::BusiestMonth();
  struct Case {
    const char* set;  // on the first `lines` reported lines
    int lines;
    const char* column;
  } cases[] = {
      {"TicketCount = 1e300", 1, "“人数”列"},
      {"TicketCount = 9223372036854775808.0", 1, "“人数”列"},  // 2^63: one past the range
      {"TicketCount = -9e999", 1, "“人数”列"},                 // minus infinity
      {"TicketCount = 2.5", 1, "“人数”列"},                    // no whole number: never rounded into the sum
      {"PaySum = 1.7e308", 2, "“金额”列"},                     // each an amount, their sum none
  };
  // Numbers the copies beyond0.db, beyond1.db and so on, so each case works on a file of its own.
  int n = 0;
  for (const auto& c : cases) {
    const std::string path = SampleWith("beyond" + std::to_string(n++) + ".db", c.set, c.lines);
    HostRun r = Host({"report", "--db", path, "--from", month.first, "--to", month.last, "--format", "csv"});
    EXPECT_EQ(r.status, 1) << c.set;
    EXPECT_TRUE(r.out.empty()) << c.set << ": no rows shown for a failed fill";
    EXPECT_NE(r.err.find("统计数据填充失败："), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.column), std::string::npos) << r.err;
    // The digits also match inside -9223372036854775808, the smallest 64-bit integer, so the
    // message may show neither that value nor its positive twin.
    EXPECT_EQ(r.err.find("9223372036854775808"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("nan"), std::string::npos) << r.err;
  }
}

// Amounts with 分 on the database: every money sum shows two decimals, each
// the database's own sum to the 分, and the shown subtotals add up to the
// shown total exactly; the sample's amounts carry none and keep one.
TEST(Report, AmountsWithFenSumToTheFenAndTheShownFiguresAddUp) {
  auto month = sampledb::BusiestMonth();
  TDateTime last;
  ASSERT_TRUE(TryParseDateTime(month.last, last));
  const std::string end = FormatDate(TDateTime{last.value + 1});
  struct Case {
    std::string db;
    int places;
  };
  // The expression spreads different last digits over the lines: ID 1 changes by -0.05 + 0.01 =
  // -0.04, ID 2 by -0.10, ID 3 by +0.01 and ID 6 by nothing. An amount of 100 on ID 1 becomes
  // 99.96. round() keeps the stored value to two places. The second case runs the untouched sample
  // and expects one place.
  const Case cases[] = {{SampleWith("fen.db", "PaySum = round(PaySum - 0.05 * (ID % 3) + 0.01 * (ID % 2), 2)", 400), 2}, {SampleDb(), 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.db);
    HostRun r = Host({"report", "--db", c.db, "--from", month.first, "--to", month.last, "--format", "csv"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("已核对：各旅行社小计之和 = 合计"), std::string::npos) << r.err;
    auto rows = ParseCsv(r.out);
    const auto& header = rows[0];
    const auto sumCol = static_cast<size_t>(std::find(header.begin(), header.end(), "金额") - header.begin());
    // Shown figures in units of their last place, added exactly.
    auto units = [&](const std::string& text) {
      // Dropping the point turns the figure into a whole number: "1234.56" has its dot at 4,
      // leaving 7 - 4 - 1 = 2 places, and becomes 123456. Adding such integers brings in no
      // rounding, so subtotals and total can be compared for exact equality.
      const size_t dot = text.find('.');
      EXPECT_EQ(text.size() - dot - 1, static_cast<size_t>(c.places)) << text;
      return std::stoll(text.substr(0, dot) + text.substr(dot + 1));
    };
    long long subtotals = 0, total = 0;
    std::map<std::string, std::string> shown, groupRows;
    for (const auto& row : rows) {
      if (row[0] == "group-footer") {
        subtotals += units(row[sumCol]);
        shown[row[1]] = row[sumCol];
      }
      if (row[0] == "footer") total = units(row[sumCol]);
      if (row[0] == "group") groupRows[row[1]] = row[2];
    }
    EXPECT_EQ(subtotals, total);
    // Done after the loop because a group row comes before its footer, so the sum to compare with
    // is not known when the caption is read. The caption must end with the very text the footer
    // shows.
    for (const auto& [agency, text] : groupRows) EXPECT_TRUE(text.ends_with(", " + shown[agency] + "元)")) << text;
    Sql sql(c.db);
    // The quotes are part of the string, since it is pasted into the SQL as a literal: two places
    // give '%.2f'.
    const std::string format = "'%." + std::to_string(c.places) + "f'";
    for (const auto& e : sql.Query("SELECT IFNULL(c.ClientFullName, ''), printf(" + format + ", SUM(d.PaySum))" + kFilter + " GROUP BY 1",
                                   {month.first, end}))
      EXPECT_EQ(shown[e[0]], e[1]) << e[0];
  }
}

// With equal bounds the range must become [day, day + 1). If the end were taken as midnight of the
// same day, only sales at exactly 00:00:00 could remain.
TEST(Report, OneDayRangesTakeTheWholeDay) {
  Sql sql(SampleDb());
  auto month = sampledb::BusiestMonth();
  for (const std::string& day : {month.first, month.last}) {
    HostRun r = Host({"report", "--db", SampleDb(), "--from", day, "--to", day, "--format", "csv"});
    ASSERT_EQ(r.status, 0) << r.err;
    int data = 0;
    for (const auto& row : ParseCsv(r.out)) data += row[0] == "data";
    TDateTime d;
    ASSERT_TRUE(TryParseDateTime(day, d));
    auto n = sql.Query(std::string("SELECT COUNT(*)") + kFilter, {day, FormatDate(TDateTime{d.value + 1})});
    EXPECT_EQ(std::to_string(data), n[0][0]) << day;
    // The sample sells at 00:00:00 and at 23:59:59 on both range ends.
    auto edges = sql.Query("SELECT COUNT(*) FROM Tkt_TradeMain WHERE TradeDate IN (?1, ?2)", {day + " 00:00:00", day + " 23:59:59"});
    // Without sales at these moments the count above could agree even if a range end were cut, so
    // their presence is required.
    EXPECT_NE(edges[0][0], "0") << day;
  }
}

TEST(Report, AgencyPickedByItsSearchTextRestrictsTheReport) {
  auto year = sampledb::SampleYear();
  // The search text carries an apostrophe, which would end an SQL string literal if it were pasted
  // in without doubling.
  HostRun r = Host({"report", "--db", SampleDb(), "--from", year.first, "--to", year.last, "--agency", "O'Brien", "--format", "csv"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("奥布莱恩(O'Brien)国际旅行社"), std::string::npos) << r.err;
  std::set<std::string> groups;
  for (const auto& row : ParseCsv(r.out))
    if (row[0] == "data") groups.insert(row[1]);
  // Comparing with a set of one name also demands that at least one data line was reported; an
  // empty report would give an empty set.
  EXPECT_EQ(groups, std::set<std::string>{"奥布莱恩(O'Brien)国际旅行社"});
}

// Covers both outcomes of a search that finds several agencies. An exact name, pinyin code or
// client code selects one and the report runs; a text that is only part of the names ends with
// status 2 and the list of candidates.
TEST(Report, TheAgencyIsPickedExactlyOrTheMatchesAreListed) {
  Sql sql(SampleDb());
  auto year = sampledb::SampleYear();
  // Among several matches, the one whose name or pinyin code is the text
  // typed is picked; --agency-code picks by code.
  auto beijing = sql.Query("SELECT ClientCode, ClientFullName, PYCode FROM Clt_ClientInfo WHERE UseFlag = 1"
                           " AND ClientFullName LIKE '北京%' ORDER BY PYCode");
  ASSERT_GT(beijing.size(), 2u);
  // The second by pinyin code, so that simply taking the first match of the list would pick the
  // wrong agency and fail.
  const auto& one = beijing[1];
  for (const std::vector<std::string>& pick : {std::vector<std::string>{"--agency", one[1]}, {"--agency", one[2]},
                                                {"--agency-code", one[0]}}) {
    SCOPED_TRACE(pick[0] + " " + pick[1]);
    HostRun r = Host({"report", "--db", SampleDb(), "--from", year.first, "--to", year.last, pick[0], pick[1], "--format", "csv"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The closing line break matters: it shows that the name ends there, so a longer name
    // beginning with the same text does not pass.
    EXPECT_NE(r.err.find("旅行社: " + one[1] + "\n"), std::string::npos) << r.err;
    for (const auto& row : ParseCsv(r.out)) {
      if (row[0] == "data") {
        ASSERT_EQ(row[1], one[1]);
      }
    }
  }
  // No exact match among several: all listed, nothing reported.
  HostRun r = Host({"report", "--db", SampleDb(), "--from", year.first, "--to", year.last, "--agency", "北京"});
  EXPECT_EQ(r.status, 2);
  EXPECT_TRUE(r.out.empty());
  for (const auto& b : beijing) EXPECT_NE(r.err.find("  " + b[0] + "  " + b[1] + "  " + b[2] + "\n"), std::string::npos) << b[1];
}

// An agency whose name is inside more than a hundred others' (which the
// list shows first, by pinyin code) is found by its code all the same.
TEST(Report, AnAgencyBeyondTheFirstHundredListedIsPickedByItsCode) {
  const std::string crowded = TempPath("crowded.db");
  std::filesystem::copy_file(SampleDb(), crowded, std::filesystem::copy_options::overwrite_existing);
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(crowded.c_str(), &db), SQLITE_OK);
    // One transaction around the statements, so the copy gets the new clients and the moved sale
    // together, with a single commit.
    std::string sql = "BEGIN;";
    // Each of these 120 names contains the target's full name, and their pinyin codes start with
    // AAXX, ahead of the target's ZZXX. Ordered by that code, the target comes after at least 120
    // others and lies outside a list of 100.
    for (int i = 0; i < 120; ++i)
      sql += "INSERT INTO Clt_ClientInfo (ClientCode, ClientFullName, PYCode, ClientType, UseFlag) VALUES ('FS" +
             std::to_string(i) + "', '西溪湿地旅行社第" + std::to_string(i) + "分社', 'AAXX" + std::to_string(i) + "', '02', 1);";
    // The target also gets one existing sale that the report would list. Without it, picking the
    // right agency would give an empty report, and the check for more than zero lines could not
    // tell success from failure.
    sql += "INSERT INTO Clt_ClientInfo (ClientCode, ClientFullName, PYCode, ClientType, UseFlag)"
           " VALUES ('XX999', '西溪湿地旅行社', 'ZZXX', '02', 1);"
           "UPDATE Tkt_TradeMain SET ClientCode = 'XX999' WHERE TradeID = (SELECT MIN(m.TradeID) FROM Tkt_TradeMain m"
           " JOIN Tkt_TradeDetail d ON d.TradeID = m.TradeID WHERE m.ClientType <> '01' AND d.TradeType NOT IN ('04', '07'));"
           "COMMIT;";
    char* error = nullptr;
    ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
    sqlite3_close(db);
  }
  auto year = sampledb::SampleYear();
  // The code is accepted through both options: as a code outright, and as a text typed into the
  // general search.
  for (const char* option : {"--agency-code", "--agency"}) {
    SCOPED_TRACE(option);
    HostRun r = Host({"report", "--db", crowded, "--from", year.first, "--to", year.last, option, "XX999", "--format", "csv"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("旅行社: 西溪湿地旅行社\n"), std::string::npos) << r.err;
    int lines = 0;
    for (const auto& row : ParseCsv(r.out))
      if (row[0] == "data") {
        ++lines;
        EXPECT_EQ(row[1], "西溪湿地旅行社");
      }
    EXPECT_GT(lines, 0);
  }
}

// An agency whose code and name hold a NUL (as a database may hold them),
// beside one whose code and name are what comes before it: each picked by
// its code lists exactly its own lines, under its own name.
TEST(Report, AnAgencyWhoseCodeHoldsANulIsPickedByItsCode) {
  const std::string nulled = TempPath("nul.db");
  std::filesystem::copy_file(SampleDb(), nulled, std::filesystem::copy_options::overwrite_existing);
  // The lengths are given because a plain literal would end at the NUL. The code is 3 + 1 + 1 = 5
  // bytes; the name is 6 bytes for two characters, the NUL, and 9 bytes for three more, 16 in all.
  const std::string code("NUL\0A", 5), name("零号\0旅行社", 16);
  // What is left of the code and name if they are cut at the NUL. Both clients exist, so a cut
  // anywhere on the way would select or show the twin instead of failing openly.
  const std::string twinCode = "NUL", twinName = "零号";
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(nulled.c_str(), &db), SQLITE_OK);
    // Works through BindTexts so that the NUL reaches the database. An ASSERT that fails in here
    // leaves only the lambda, not the test.
    auto run = [&](const char* sql, const std::vector<std::string>& binds) {
      sqlite3_stmt* st = nullptr;
      ASSERT_EQ(sqlite3_prepare_v2(db, sql, -1, &st, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
      BindTexts(st, binds);
      EXPECT_EQ(sqlite3_step(st), SQLITE_DONE) << sqlite3_errmsg(db);
      sqlite3_finalize(st);
    };
    // Each takes five of the sales the report lists, the twin the next five.
    for (const auto& [c, n, skip] : {std::tuple{code, name, "0"}, std::tuple{twinCode, twinName, "5"}}) {
      run("INSERT INTO Clt_ClientInfo (ClientCode, ClientFullName, PYCode, ClientType, UseFlag)"
          " VALUES (?1, ?2, 'LHLXS', '02', 1)",
          {c, n});
      // The inner rows are detail lines, so five of them may belong to fewer than five trades. The
      // NOT IN keeps the second pass away from sales the first has already taken; otherwise the
      // twin could strip the first client of its lines.
      run("UPDATE Tkt_TradeMain SET ClientCode = ?1 WHERE TradeID IN (SELECT m.TradeID FROM Tkt_TradeMain m"
          " JOIN Tkt_TradeDetail d ON d.TradeID = m.TradeID"
          " WHERE m.ClientType <> '01' AND d.TradeType NOT IN ('04', '07')"
          " AND m.ClientCode NOT IN ('NUL', 'NUL' || char(0) || 'A') ORDER BY m.TradeID LIMIT 5 OFFSET ?2)",
          {c, skip});
    }
    sqlite3_close(db);
  }
  Sql sql(nulled);
  auto year = sampledb::SampleYear();
  for (const auto& [c, n] : {std::pair{code, name}, std::pair{twinCode, twinName}}) {
    SCOPED_TRACE(VisibleText(c));
    // The upper bound is exclusive, so 2027-01-01 takes in the whole of 2026-12-31. The code is
    // bound as ?3 with its full length, and SQLite compares it byte for byte, which keeps the two
    // clients apart.
    const auto expected =
        sql.Query(std::string("SELECT COUNT(*)") + kFilter + " AND m.ClientCode = ?3", {year.first, "2027-01-01", c});
    // A moved trade brings its detail lines along, so the five lines chosen above are the least
    // each client can have here.
    ASSERT_GE(std::stoi(expected[0][0]), 5);
    HostRun r = Host(
        {"report", "--db", nulled, "--from", year.first, "--to", year.last, "--agency-code", c, "--format", "csv"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The message shows the name through VisibleText, while the CSV cells compared below must hold
    // the raw name with its NUL.
    EXPECT_NE(r.err.find("旅行社: " + VisibleText(n) + "\n"), std::string::npos) << r.err;
    int lines = 0;
    for (const auto& row : ParseCsv(r.out))
      if (row[0] == "data") {
        ++lines;
        ASSERT_EQ(row[1], n);
      }
    EXPECT_EQ(std::to_string(lines), expected[0][0]);
  }
}

TEST(Report, HelpEmptyResultsAndSummary) {
  HostRun help = Host({"report", "--help"});
  EXPECT_EQ(help.status, 0) << help.err;
  EXPECT_EQ(help.out.rfind("usage:\n  ticket-host report ", 0), 0u) << help.out;
  EXPECT_NE(help.out.find("--agency-code CODE"), std::string::npos);
  EXPECT_EQ(Host({"xls-dump", "--help"}).out.rfind("usage:\n  ticket-host xls-dump ", 0), 0u);

  // A range without sales is no error: the status is 0 and the note goes to `err`. The CSV keeps
  // its header, title, headings and total footer, with no group or data rows between them.
  HostRun none = Host({"report", "--db", SampleDb(), "--from", "2031-01-01", "--to", "2031-01-31", "--format", "csv"});
  EXPECT_EQ(none.status, 0) << none.err;
  EXPECT_NE(none.err.find("没有符合条件的销售记录"), std::string::npos) << none.err;
  auto rows = ParseCsv(none.out);
  std::vector<std::string> kinds;
  for (const auto& row : rows) kinds.push_back(row[0]);
  EXPECT_EQ(kinds, (std::vector<std::string>{"kind", "title", "heading", "heading", "footer"})) << none.out;
  EXPECT_EQ(rows[0][1], "旅行社");
  EXPECT_EQ(rows[1][2], "组合销售明细表");
  EXPECT_EQ(rows[2][2], "销售日期：2031-01-01 至 2031-01-31");
  EXPECT_EQ(rows[3][2], "全部旅行社");

  auto month = sampledb::BusiestMonth();
  // The full and the summary report of the same month. Equal group captions, in the same order,
  // show that leaving out the data lines does not change the agencies, their order or the figures
  // in the captions.
  HostRun all = Host({"report", "--db", SampleDb(), "--from", month.first, "--to", month.last, "--format", "csv"});
  HostRun summary = Host({"report", "--db", SampleDb(), "--from", month.first, "--to", month.last, "--format", "csv", "--summary"});
  ASSERT_EQ(summary.status, 0) << summary.err;
  std::vector<std::string> groups, summed;
  for (const auto& row : ParseCsv(all.out))
    if (row[0] == "group") groups.push_back(row[2]);
  for (const auto& row : ParseCsv(summary.out)) {
    EXPECT_NE(row[0], "data");
    if (row[0] == "group") summed.push_back(row[2]);
  }
  EXPECT_EQ(summed, groups) << "one line per agency, as the full report groups them";
}

TEST(Report, BadInputStopsWithAMessageAndWritesNothing) {
  std::filesystem::path garbage = TempPath("garbage.db");
  { std::ofstream(garbage) << "this is no database"; }
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* says;
  };
  // Status 1 marks requests that are well formed but refused: reversed dates or an agency that
  // does not exist. Status 2 marks bad option values, files that are no usable database and an
  // ambiguous agency. The dates with a sign or a space have the ten characters of a proper date,
  // so a length check alone, or a number parser that accepts signs and blanks, would let them in.
  std::vector<Case> cases = {
      {{"report", "--db", SampleDb(), "--from", "2026-10-02", "--to", "2026-10-01"}, 1, "开始时间不能大于结束时间!"},
      {{"report", "--db", TempPath("missing.db"), "--from", "2026-10-01", "--to", "2026-10-02"}, 2, "missing.db"},
      {{"report", "--db", garbage.string(), "--from", "2026-10-01", "--to", "2026-10-02"}, 2, "garbage.db"},
      {{"report", "--db", SampleDb(), "--from", "2026-13-01", "--to", "2026-10-02"}, 2, "--from"},
      {{"report", "--db", SampleDb(), "--from", "+026-10-01", "--to", "2026-10-02"}, 2, "--from"},
      {{"report", "--db", SampleDb(), "--from", "2026-10-01", "--to", "2026-+1-02"}, 2, "--to"},
      {{"report", "--db", SampleDb(), "--from", "2026- 1-01", "--to", "2026-10-02"}, 2, "--from"},
      {{"report", "--db", SampleDb(), "--from", "2026-10-01", "--to", "2026-10-31", "--agency", "北京"}, 2, "匹配多个旅行社"},
      {{"report", "--db", SampleDb(), "--from", "2026-10-01", "--to", "2026-10-31", "--agency-code", "NO-SUCH"}, 1, "没有代码为“NO-SUCH”的旅行社"},
      {{"report", "--db", SampleDb(), "--from", "2026-10-01", "--to", "2026-10-02", "--agency", "没有这家旅行社"}, 1, "没有找到"},
  };
  for (const auto& c : cases) {
    HostRun r = Host(c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_TRUE(r.out.empty()) << r.out;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
  }
  // Opening a database with SQLite's default flags creates a missing file, so the absence is
  // checked after the run.
  EXPECT_FALSE(std::filesystem::exists(TempPath("missing.db")));
}

// ---- the plug-in in this process, on the real store ----

class LiveWindow : public ::testing::Test {
 protected:
  // The order follows the dependencies: the store first, then the services on top of it, then the
  // module, and the window last, since it is created from the services' factory. gtest makes a new
  // fixture for each test, so no window state carries over.
  void SetUp() override {
    store = std::make_unique<db::SqliteStore>(SampleDb());
    settings.logFile = TempPath("live.log");
    services = std::make_unique<app::HostServices>(settings, store.get(), nullptr);
    module::Load();
    window = static_cast<TWorkWindowForm*>(module::CreateWindow(&hostApp, &screen, services->Factory()));
    window->InitWindow();
  }
  // Takes things down in reverse while the store and services still exist. The balance is checked
  // last, once the window is closed and the module unloaded, so that what they give back on the
  // way out is counted.
  void TearDown() override {
    window->DoneWindow();
    module::CloseWindow();
    module::Unload();
    EXPECT_TRUE(services->Balanced());
  }
  // Declaration order matters from here on: the application is given the backend's address and so
  // comes after it, and the services come after the store they use. C++ destroys members in
  // reverse, so users go before what they use.
  TScriptedBackend backend;
  TApplication hostApp{&backend};
  TScreen screen;
  app::HostSettings settings;
  std::unique_ptr<db::SqliteStore> store;
  std::unique_ptr<app::HostServices> services;
  // Borrowed: the module creates and closes the window, and the fixture does not delete it.
  TWorkWindowForm* window = nullptr;
};

// Types a text that more than a hundred clients match and compares the list, record by record,
// with SQLite's own first hundred by pinyin code.
TEST_F(LiveWindow, TheLookupListsAtMostTheFirstHundredByPinyinCode) {
  // The blanks around the text are deliberate. The query below searches without them, so the
  // results agree only if the window trims what was typed.
  window->cxPopupEdit_Group->SetText(" 旅行社 ");
  window->cxPopupEdit_Group->DropDown();
  TcxDBDataController* list = window->GTableCombo->DataController();
  ASSERT_EQ(list->RecordCount(), 100);
  EXPECT_EQ(list->Summary().FooterSummaryText(0), "100");
  Sql sql(SampleDb());
  auto first = sql.Query(
      "SELECT ClientCode FROM Clt_ClientInfo WHERE UseFlag = 1 AND (instr(ClientFullName, '旅行社') > 0 OR instr(PYCode, '旅行社') > 0)"
      " ORDER BY PYCode LIMIT 100");
  ASSERT_EQ(first.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(list->GetValue(i, 0).ToText(), first[static_cast<size_t>(i)][0]) << i;
  auto all = sql.Query("SELECT COUNT(*) FROM Clt_ClientInfo WHERE UseFlag = 1 AND (instr(ClientFullName, '旅行社') > 0"
                       " OR instr(PYCode, '旅行社') > 0)");
  // Guards the premise: with 100 matches or fewer nothing would be cut, and the note checked next
  // would have nothing to tell.
  EXPECT_GT(std::stoi(all[0][0]), 100);
  // The list itself says that it is cut, and how many there are.
  EXPECT_EQ(window->cxPopupEdit_Group->PopupNote(), "显示前 100 个，共 " + all[0][0] + " 个");
  EXPECT_TRUE(backend.Of("Status").empty());
  // A list that holds everything found says nothing.
  window->cxPopupEdit_Group->CloseUp();
  window->cxPopupEdit_Group->SetText("O'Brien");
  window->cxPopupEdit_Group->DropDown();
  EXPECT_EQ(window->cxPopupEdit_Group->PopupNote(), "");
}

// Does `value` contain `text`, ASCII letters compared without case (as the
// database's LIKE compares them)?
bool ContainsAsTyped(std::string value, std::string text) {
  // Works on the by-value copies, so the caller's strings stay unchanged. The cast to unsigned
  // char is needed because tolower is undefined for negative values, which the bytes of Chinese
  // text can be where char is signed. An empty text counts as contained in any value.
  for (std::string* t : {&value, &text})
    for (char& c : *t) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return value.find(text) != std::string::npos;
}

// What is typed is looked for as typed: "%", "_" and "[" are no patterns.
TEST_F(LiveWindow, PercentUnderscoreAndBracketMatchThemselves) {
  Sql sql(SampleDb());
  // The matching is done here in C++ on the full list of active clients, so no LIKE pattern rules
  // enter the expected result.
  auto clients = sql.Query("SELECT ClientCode, ClientFullName, PYCode FROM Clt_ClientInfo WHERE UseFlag = 1");
  for (const char* typed : {"百分百%旅游", "%", "百%公司", "华东_假日", "东_假", "_", "[", "O'Brien"}) {
    SCOPED_TRACE(typed);
    std::set<std::string> expected;
    for (const auto& c : clients)
      if (ContainsAsTyped(c[1], typed) || ContainsAsTyped(c[2], typed)) expected.insert(c[0]);
    // The list is closed before the text changes, so that DropDown opens it afresh for the new
    // text.
    window->cxPopupEdit_Group->CloseUp();
    window->cxPopupEdit_Group->SetText(typed);
    window->cxPopupEdit_Group->DropDown();
    TcxDBDataController* list = window->GTableCombo->DataController();
    // Compared as sets, since the order is tested elsewhere. The list stops at 100, so a text
    // added to the cases above must match no more clients than that.
    std::set<std::string> listed;
    for (int i = 0; i < list->RecordCount(); ++i) listed.insert(list->GetValue(i, 0).ToText());
    EXPECT_EQ(listed, expected);
  }
  // The awkward names are there to be found.
  window->cxPopupEdit_Group->CloseUp();
  window->cxPopupEdit_Group->SetText("%");
  window->cxPopupEdit_Group->DropDown();
  // Read as a pattern, "%" would match any name and fill the list. Exactly one record shows that
  // it was taken as a character.
  ASSERT_EQ(window->GTableCombo->DataController()->RecordCount(), 1);
  EXPECT_EQ(window->GTableCombo->DataController()->GetValue(0, 1).ToText(), sampledb::kPercentClientName);
}

// Every line of a month, cell by cell, against lookups written here as
// subqueries: the join keys, the labels, the empty texts for what is
// missing, and the copy into the grid's columns; rows by date, then label.
TEST_F(LiveWindow, EveryLineShowsItsOwnLookupsInDateAndLabelOrder) {
  auto month = sampledb::BusiestMonth();
  TDateTime from, to;
  ASSERT_TRUE(TryParseDateTime(month.first, from));
  ASSERT_TRUE(TryParseDateTime(month.last, to));
  window->DP_SaleDate_S->SetDate(from);
  window->DP_SaleDate_E->SetDate(to);
  window->Button1->Click();

  // The order here must match the select list further down column by column, because rows are
  // compared as plain vectors of text. The index checks at the end (6 for the guide, 9 to 11 for
  // area, pay type and operator) count along the same order.
  TcxGridColumn* const cols[] = {window->ColTradeDate, window->ColClientName, window->ColSaleModel,
                                 window->ColTicketModelGroupName, window->ColTicketModelName,
                                 window->ColTicketModelKind, window->ColDragoMan, window->ColDragoManNO,
                                 window->ColTicketCount, window->ColAreaName, window->ColPayTypeName,
                                 window->ColOptorCode};
  TcxDataController* dc = window->TableStat->DataController();
  std::vector<std::vector<std::string>> shown;
  for (int r = 0; r < dc->RecordCount(); ++r) {
    auto& row = shown.emplace_back();
    for (TcxGridColumn* c : cols) row.push_back(dc->GetValue(r, c->Index()).ToText());
    if (r > 0) {
      // The current row has just been appended, so the one before it sits at size() - 2. The order
      // is checked here because the sort below destroys it.
      const auto& prev = shown[shown.size() - 2];
      // By day, then the sale mode's label in pinyin order.
      EXPECT_TRUE(prev[0] < row[0] || (prev[0] == row[0] && vcl::ChineseCompare(prev[2], row[2]) <= 0)) << "record " << r;
    }
  }
  Sql sql(SampleDb());
  // Scalar subqueries give one value per line, so unlike a join they cannot multiply or drop
  // lines. The group name takes two steps: from the line's ticket model to its group code, then to
  // the group.
  auto expected = sql.Query(
      std::string("SELECT substr(m.TradeDate, 1, 10),"
                  " IFNULL((SELECT ClientFullName FROM Clt_ClientInfo WHERE ClientCode = m.ClientCode), ''),"
                  " CASE m.SaleModel WHEN '01' THEN '现金票' WHEN '02' THEN '预售票' WHEN '03' THEN '电子商务票'"
                  "  WHEN '04' THEN '手工票' WHEN '05' THEN '剧院票' ELSE '未知' END,"
                  " IFNULL((SELECT TicketModelGroupName FROM Sys_TicketModelGroup WHERE TicketModelGroupCode ="
                  "  (SELECT TicketModelGroupCode FROM Sys_TicketModel WHERE TicketModelCode = d.TicketModelCode)), ''),"
                  " IFNULL((SELECT TicketModelName FROM Sys_TicketModel WHERE TicketModelCode = d.TicketModelCode), ''),"
                  " IFNULL((SELECT DictDetailName FROM Sys_DictDetail WHERE DictDetailCode = d.TicketModelKind), ''),"
                  " IFNULL((SELECT GuideName FROM Clt_GuideInfo WHERE GuideCode = m.GuideCode), ''),"
                  " IFNULL((SELECT GuideCertNO FROM Clt_GuideInfo WHERE GuideCode = m.GuideCode), ''),"
                  " d.TicketCount,"
                  " IFNULL((SELECT AreaName FROM Sys_Area WHERE AreaCode = m.AreaCode), ''),"
                  " IFNULL((SELECT PayTypeName FROM Sys_PayType WHERE PayTypeCode = m.PayType), ''),"
                  " IFNULL((SELECT OperatorName FROM Sys_Operator WHERE OperatorCode = m.OptorCode), '')") +
          kFilter,
      {month.first, FormatDate(TDateTime{to.value + 1})});
  ASSERT_FALSE(expected.empty());
  // The SQL has no ORDER BY, and lines with the same day and label may come in either order, so
  // both sides are sorted. Comparing the sorted vectors still counts duplicates: a line shown
  // twice or lost makes them differ.
  std::sort(shown.begin(), shown.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(shown, expected);
  // The awkward lookups are among them.
  auto has = [&](size_t col, const std::string& value) {
    return std::any_of(shown.begin(), shown.end(), [&](const auto& row) { return row[col] == value; });
  };
  EXPECT_TRUE(has(6, "")) << "a trade without a guide row";
  EXPECT_TRUE(has(9, "") || has(10, "") || has(11, "")) << "a trade without area, pay type or operator";
}

// Random text in both literals never breaks the query and never lets a row
// through that its filter keeps out.
TEST_F(LiveWindow, AdversarialTextNeverChangesWhatTheQueriesMean) {
  // A fixed seed, so a failing text can be produced again by running the test once more.
  std::mt19937 rng(20261222);
  // Fragments that mean something in SQL (quotes, comment marks, wildcards, keywords), mixed with
  // real codes and words. Joined, they form texts such as "' OR 1=1--", which would change a query
  // if a quote were not escaped.
  const std::vector<std::string> pieces = {"'", "''", "\"", "--", "/*", "*/", ";", "%", "_", "[", "]", "^", "\\",
                                           " OR 1=1", " OR ''='", "DROP TABLE Tkt_TradeMain", "UNION SELECT", "N'",
                                           "旅行社", "杭州", "\t", "\x01", "\n", "LX0001", "O'BRIEN-01", "TOP 5", "ISNULL("};
  Sql sql(SampleDb());
  auto year = sampledb::SampleYear();
  // Each round joins one to five fragments and sends the result through both query builders.
  for (int iteration = 0; iteration < 150; ++iteration) {
    std::string text;
    for (int k = std::uniform_int_distribution<int>(1, 5)(rng); k > 0; --k)
      text += pieces[std::uniform_int_distribution<size_t>(0, pieces.size() - 1)(rng)];

    // The report: only rows of that very agency code.
    auto data = store->OpenDataSet(report::BuildReportQuery(year.first, "2027-01-01", text));
    // The same text is bound as a parameter here and so cannot be read as SQL, which makes this
    // count the reference for the built query.
    auto expected = sql.Query(std::string("SELECT COUNT(*)") + kFilter + " AND m.ClientCode = ?3", {year.first, "2027-01-01", text});
    ASSERT_EQ(std::to_string(data->RecordCount()), expected[0][0]) << text;

    // The lookup: every listed client holds the text as typed, or has it
    // as its code.
    const std::string typed = Trim(text);
    // Checked in one direction: whatever is listed must match, but a match that is absent is not
    // noticed here. If trimming leaves nothing, the empty text is contained in any name and only
    // the limit of 100 is tested.
    auto list = store->OpenDataSet(report::BuildClientLookupQuery(typed));
    ASSERT_LE(list->RecordCount(), 100);
    for (list->First(); !list->Eof(); list->Next()) {
      bool ok = ContainsAsTyped(list->FieldByName("ClientFullName")->AsString(), typed) ||
                ContainsAsTyped(list->FieldByName("PYCode")->AsString(), typed) ||
                list->FieldByName("ClientCode")->AsString() == typed;
      ASSERT_TRUE(ok) << text << " listed " << list->FieldByName("ClientFullName")->AsString();
    }
  }
}

}  // namespace
