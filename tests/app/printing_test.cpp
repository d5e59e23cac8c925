// The printing service: the page-break rule on its own, then real reports
// printed by the host program and read back with poppler's pdftotext and
// pdfinfo.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "app/printing_layout.h"

#ifdef COMBOSALE_PRINTING
#include <iostream>

#include "app/chart.h"
#include "app/printing.h"
#include "app/qt_application.h"
#include "platform/grid.h"
#include "platform/spreadsheet.h"
#endif

namespace {

namespace fs = std::filesystem;
using app::printing::Paginator;

// ---- page breaks ----

struct BreakCase {
  const char* name;
  double page;
  std::string rows;  // one letter a row: g group (keeps with next), d data, T a row taller than the page
  std::vector<int> starts;
};

double HeightOf(char c) { return c == 'T' ? 100 : c == 'g' ? 1.5 : 1; }

TEST(Pagination, BreaksWhereRowsFitAndNeverEndsAPageOnAGroupRow) {
  const BreakCase cases[] = {
      {"empty report: one page", 5, "", {0}},
      {"plain rows fill pages", 5, "dddddddddddd", {0, 5, 10}},
      {"a fractional row that does not fit moves whole", 4, "dddgd", {0, 3}},
      {"group row at the foot moves down", 5.5, "gddgdd", {0, 3}},
      {"two group rows at the foot move together", 6, "ddddgg" "dd", {0, 4}},
      {"a page of nothing but group rows breaks where full", 4.5, "gggggd", {0, 3}},
      {"a row taller than the page stands alone", 5, "ddTdd", {0, 2, 3}},
      {"a group row that ends the report stays", 5, "dddg", {0}},
      {"group row before a too-tall row goes with it, then is alone", 5, "ddgT", {0, 2, 3}},
  };
  for (const BreakCase& c : cases) {
    SCOPED_TRACE(c.name);
    Paginator pager(c.page);
    for (char r : c.rows) pager.Add(HeightOf(r), r == 'g');
    EXPECT_EQ(pager.Starts(), c.starts);
    EXPECT_EQ(pager.Rows(), static_cast<int>(c.rows.size()));
  }
}

// Footers keep with the lines before them; a page that starts inside a
// group pays for its repeated group row, one that ends inside it for its
// running sum; a group that must start a page does.
TEST(Pagination, FootersKeepWithTheirLinesAndContinuedPagesPayForTheirExtraRows) {
  struct Case {
    const char* name;
    double page;
    std::string rows;  // g group row, d data in a group, f its footer, N a group that starts a page
    double start, end;  // extra height where a page starts / ends inside a group
    std::vector<int> starts;
  };
  const Case cases[] = {
      {"a footer never starts a page: the last line goes with it", 4, "gdddf", 0, 0, {0, 3}},
      {"a page inside a group holds its repeated row", 4, "gdddddd", 1, 0, {0, 4}},
      {"and its running sums at foot and head", 5, "gdddddddd", 1, 1, {0, 4, 7}},
      {"groups that start pages", 9, "gddfNddfNdf", 0, 0, {0, 4, 8}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Paginator pager(c.page);
    bool inside = false;
    for (char r : c.rows) {
      Paginator::Row row;
      row.height = 1;
      row.keepWithNext = r == 'g' || r == 'N';
      row.keepWithPrevious = r == 'f';
      row.breakBefore = r == 'N';
      if (inside && r != 'g' && r != 'N') {
        row.startExtra = c.start;
        row.endExtra = c.end;
      }
      inside = true;
      pager.Add(row);
    }
    EXPECT_EQ(pager.Starts(), c.starts);
  }
}

// The same rules on a long mixed report: every row on exactly one page, in
// order; a page over-full only when it holds a single row; no page ends on a
// group row that has a row after it.
TEST(Pagination, HoldsOnALongGroupedReport) {
  std::string rows;
  unsigned seed = 7;
  for (int i = 0; i < 3000; ++i) {
    seed = seed * 1103515245u + 12345u;
    unsigned r = (seed >> 16) % 10;
    rows += r < 2 ? 'g' : r == 9 && i % 97 == 0 ? 'T' : 'd';
  }
  const double page = 31.5;
  Paginator pager(page);
  for (char r : rows) pager.Add(HeightOf(r), r == 'g');
  std::vector<int> starts = pager.Starts();
  ASSERT_EQ(starts.front(), 0);
  starts.push_back(static_cast<int>(rows.size()));
  for (size_t p = 0; p + 1 < starts.size(); ++p) {
    const int first = starts[p], end = starts[p + 1];
    ASSERT_LT(first, end) << "page " << p << " is empty";
    double used = 0;
    for (int i = first; i < end; ++i) used += HeightOf(rows[static_cast<size_t>(i)]);
    EXPECT_TRUE(used <= page + 1e-9 || end - first == 1) << "page " << p << " overfull";
    const bool followed = end < static_cast<int>(rows.size());
    const bool allGroups = std::all_of(rows.begin() + first, rows.begin() + end, [](char r) { return r == 'g'; });
    if (followed && !allGroups) {
      EXPECT_NE(rows[static_cast<size_t>(end - 1)], 'g') << "page " << p << " ends on a group row";
    }
  }
}

#ifdef COMBOSALE_PRINTING

// ---- the host program ----

class TempDir {
 public:
  TempDir() {
    std::string t = (fs::temp_directory_path() / "printing-test-XXXXXX").string();
    if (!mkdtemp(t.data())) throw std::runtime_error("mkdtemp failed");
    path_ = t;
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  std::string File(const std::string& name) const { return (path_ / name).string(); }

 private:
  fs::path path_;
};

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

struct Result {
  int status;
  std::string out, err;
};

Result Shell(const TempDir& dir, const std::string& command) {
  const std::string out = dir.File("stdout"), err = dir.File("stderr");
  int rc = std::system((command + " >" + Quote(out) + " 2>" + Quote(err)).c_str());
  return {WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, ReadFile(out), ReadFile(err)};
}

std::string Host() { return Quote(std::string(BIN_DIR) + "/ticket-host"); }

// Runs of blanks as one: pdftotext spaces text by its position.
std::string Squeeze(const std::string& s) {
  std::string r;
  for (char c : s) {
    if (c == ' ' && (r.empty() || r.back() == ' ')) continue;
    r += c;
  }
  while (!r.empty() && r.back() == ' ') r.pop_back();
  return r;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::stringstream s(text);
  std::string line;
  while (std::getline(s, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

// Pages of `pdftotext -layout`, split at form feeds.
std::vector<std::string> PdfPages(const TempDir& dir, const std::string& pdf) {
  Result r = Shell(dir, "pdftotext -layout " + Quote(pdf) + " -");
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<std::string> pages;
  std::string page;
  for (char c : r.out) {
    if (c == '\f') {
      pages.push_back(page);
      page.clear();
    } else {
      page += c;
    }
  }
  if (!Squeeze(page).empty() && page != "\n") pages.push_back(page);
  return pages;
}

int PdfInfoPages(const TempDir& dir, const std::string& pdf) {
  Result r = Shell(dir, "pdfinfo " + Quote(pdf));
  const size_t at = r.out.find("Pages:");
  if (r.status != 0 || at == std::string::npos) return -1;
  return std::atoi(r.out.c_str() + at + 6);
}

// A detail line of the report starts with its sale date, yyyy-mm-dd.
bool IsDataLine(const std::string& s) {
  if (s.size() < 11 || s[10] != ' ') return false;
  for (size_t i = 0; i < 10; ++i)
    if ((i == 4 || i == 7) ? s[i] != '-' : !std::isdigit(static_cast<unsigned char>(s[i]))) return false;
  return true;
}

// CSV fields of the host's --format csv (no quoted commas in the fields used here
// except group texts, which stand first and may be quoted).
std::vector<std::string> CsvFields(const std::string& line) {
  std::vector<std::string> f;
  std::string cur;
  bool quoted = false;
  for (size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    if (quoted) {
      if (c == '"' && i + 1 < line.size() && line[i + 1] == '"') cur += '"', ++i;
      else if (c == '"') quoted = false;
      else cur += c;
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      f.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  f.push_back(cur);
  return f;
}

class PrintedReport : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    Result r = Shell(*dir_, Host() + " sample-db " + Quote(Db()) + " --lines 600 --seed 11");
    ASSERT_EQ(r.status, 0) << r.err;
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  static std::string Db() { return dir_->File("sample.db"); }
  static std::string Report(const std::string& more) {
    return Host() + " report --db " + Quote(Db()) + " --from 2026-01-01 --to 2026-12-31 --log " + Quote(dir_->File("host.log")) + " " + more;
  }
  static TempDir* dir_;
};
TempDir* PrintedReport::dir_ = nullptr;

// The rows of a page's table as pdftotext lays them out: the lines after
// the column captions, up to the page number.
std::vector<std::string> TableLines(const std::string& page) {
  std::vector<std::string> rows;
  bool body = false;
  for (const std::string& raw : Lines(page)) {
    const std::string line = Squeeze(raw);
    if (line.empty()) continue;
    // The page number ends the table (pdftotext may run its words together).
    if (line.find(" 页 / 共 ") != std::string::npos || line.find("页/共") != std::string::npos) break;
    if (body) rows.push_back(line);
    if (line.rfind("销售日期 票分组", 0) == 0) body = true;
  }
  return rows;
}

bool StartsWith(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

TEST_F(PrintedReport, PdfShowsEveryGroupAndTheTotalOnNumberedPagesWithCaptions) {
  const std::string pdf = dir_->File("report.pdf");
  Result r = Shell(*dir_, Report("--format csv --unit-code U-7 --pdf " + Quote(pdf)));
  ASSERT_EQ(r.status, 0) << r.err;

  std::vector<std::string> groups;
  std::vector<std::string> total;
  int dataRows = 0;
  for (const std::string& line : Lines(r.out)) {
    std::vector<std::string> f = CsvFields(line);
    if (f[0] == "group") groups.push_back(Squeeze(f[2]));
    if (f[0] == "data") ++dataRows;
    if (f[0] == "footer") total = f;
  }
  ASSERT_GT(groups.size(), 20u);
  ASSERT_FALSE(total.empty());

  const std::vector<std::string> pages = PdfPages(*dir_, pdf);
  const int count = static_cast<int>(pages.size());
  ASSERT_GT(count, 3) << "the sample should take several pages";
  EXPECT_EQ(PdfInfoPages(*dir_, pdf), count);

  size_t nextGroup = 0;
  int printedData = 0, subtotals = 0, continued = 0;
  for (int p = 0; p < count; ++p) {
    SCOPED_TRACE("page " + std::to_string(p + 1));
    const std::string& text = pages[static_cast<size_t>(p)];
    for (const char* caption : {"销售日期", "票分组", "票型", "单价", "金额", "人数", "支付方式", "导游证"})
      EXPECT_NE(text.find(caption), std::string::npos) << caption;
    // The report's own name, what it covers, the unit and the time, on every page.
    for (const char* heading : {"组合销售明细表", "销售日期：2026-01-01 至 2026-12-31", "全部旅行社", "单位：U-7", "打印时间："})
      EXPECT_NE(text.find(heading), std::string::npos) << heading;
    EXPECT_NE(Squeeze(text).find("第 " + std::to_string(p + 1) + " 页 / 共 " + std::to_string(count) + " 页"), std::string::npos);

    const std::vector<std::string> rows = TableLines(text);
    ASSERT_FALSE(rows.empty());
    // Every page starts with a group row: the next agency's, or the one it
    // goes on with, marked, and followed by that agency's lines (never by
    // its subtotal alone).
    const bool startsGroup = nextGroup < groups.size() && rows[0].find(groups[nextGroup]) != std::string::npos;
    if (!startsGroup) {
      ASSERT_GT(p, 0);
      EXPECT_TRUE(StartsWith(rows[0], groups[nextGroup - 1]) && rows[0].find("（续）") != std::string::npos) << rows[0];
      ASSERT_GT(rows.size(), 1u);
      EXPECT_TRUE(IsDataLine(rows[1])) << "a page starts with " << rows[1];
      ++continued;
    }
    for (size_t i = 0; i < rows.size(); ++i) {
      const std::string& line = rows[i];
      if (IsDataLine(line)) ++printedData;
      if (StartsWith(line, "小计 ")) ++subtotals;
      // Group texts come in the report's order.
      if (nextGroup < groups.size() && line.find(groups[nextGroup]) != std::string::npos) ++nextGroup;
    }
    if (p + 1 < count) {
      EXPECT_FALSE(StartsWith(rows.back(), "旅行社 :")) << "page ends on the group row " << rows.back();
    }
  }
  EXPECT_EQ(nextGroup, groups.size()) << "missing or out of order: " << (nextGroup < groups.size() ? groups[nextGroup] : "");
  EXPECT_EQ(printedData, dataRows);
  EXPECT_EQ(subtotals, static_cast<int>(groups.size()));
  EXPECT_GT(continued, 0) << "no page starts inside an agency; the sample should have some";

  // The grand total: labelled, the footer's amount and head count on one line of the last page.
  std::vector<std::string> sums;
  for (size_t i = 1; i < total.size(); ++i)
    if (!total[i].empty() && total[i] != "合计") sums.push_back(total[i]);
  ASSERT_EQ(sums.size(), 2u);
  const std::string totalLine = "合计 " + sums[0] + " " + sums[1];
  const std::vector<std::string> last = TableLines(pages.back());
  EXPECT_NE(std::find(last.begin(), last.end(), totalLine), last.end()) << totalLine;
  EXPECT_NE(pages.back().find("已核对：各旅行社小计之和 = 合计"), std::string::npos);
}

TEST_F(PrintedReport, PreviewWritesThePdfAndOneImagePerPage) {
  const std::string pages = dir_->File("pages");
  fs::create_directories(pages);
  // An image left from a longer earlier preview.
  const std::string stale = pages + "/page-900.png";
  std::ofstream(stale) << "old";
  Result r = Shell(*dir_, Report("--preview " + Quote(pages)));
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string pdf = pages + "/preview.pdf";
  const int count = PdfInfoPages(*dir_, pdf);
  ASSERT_GT(count, 1);
  EXPECT_NE(r.err.find(pages + "/page-001.png"), std::string::npos) << r.err;

  int images = 0;
  for (const auto& e : fs::directory_iterator(pages))
    if (e.path().extension() == ".png") ++images;
  // page-900.png stays: only page numbers right after the last are swept.
  EXPECT_EQ(images, count + 1);
  for (int p = 1; p <= count; ++p) {
    char name[32];
    std::snprintf(name, sizeof name, "/page-%03d.png", p);
    const std::string png = ReadFile(pages + name);
    ASSERT_GT(png.size(), 24u) << name;
    EXPECT_EQ(png.substr(1, 3), "PNG") << name;
    // IHDR: landscape A4 at 120 dpi.
    auto be32 = [&](size_t at) {
      return (static_cast<unsigned char>(png[at]) << 24) | (static_cast<unsigned char>(png[at + 1]) << 16) |
             (static_cast<unsigned char>(png[at + 2]) << 8) | static_cast<unsigned char>(png[at + 3]);
    };
    EXPECT_EQ(be32(16), 1403) << name;
    EXPECT_EQ(be32(20), 992) << name;
  }
}

// The figures at the end of a label line ("小计 1234.5 12", "挂账 …"),
// with the label.
struct Figures {
  std::string label;
  double amount = 0;
  long people = 0;
};
bool ReadFigures(const std::string& line, Figures& f) {
  std::istringstream in(line);
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  if (words.size() != 3) return false;
  f.label = words[0];
  char* end;
  f.amount = std::strtod(words[1].c_str(), &end);
  if (*end) return false;
  f.people = std::strtol(words[2].c_str(), &end, 10);
  return !*end;
}

// Payment types split every subtotal and the total; each split adds up to
// what it splits, on paper as in the CSV.
TEST_F(PrintedReport, SumsSplitByPaymentTypeAddUpToWhatTheySplit) {
  const std::string pdf = dir_->File("split.pdf");
  Result r = Shell(*dir_, Report("--format csv --pay-split on --pdf " + Quote(pdf)));
  ASSERT_EQ(r.status, 0) << r.err;
  int csvSplits = 0;
  for (const std::string& line : Lines(r.out)) csvSplits += StartsWith(line, "group-split,") || StartsWith(line, "footer-split,");

  std::vector<std::string> rows;
  for (const std::string& page : PdfPages(*dir_, pdf))
    for (const std::string& line : TableLines(page)) rows.push_back(line);
  int checked = 0, splits = 0;
  for (size_t i = 0; i < rows.size(); ++i) {
    Figures whole;
    if (!(StartsWith(rows[i], "小计 ") || StartsWith(rows[i], "合计 ")) || !ReadFigures(rows[i], whole)) continue;
    SCOPED_TRACE(rows[i]);
    double amount = 0;
    long people = 0;
    std::vector<std::string> types;
    Figures part;
    for (size_t j = i + 1; j < rows.size() && !StartsWith(rows[j], "旅行社 :") && ReadFigures(rows[j], part) && part.label != "合计"; ++j) {
      amount += part.amount;
      people += part.people;
      types.push_back(part.label);
      ++splits;
    }
    ASSERT_FALSE(types.empty());
    EXPECT_NEAR(amount, whole.amount, 0.05);
    EXPECT_EQ(people, whole.people);
    ++checked;
    if (whole.label == "合计") {
      for (const char* type : {"挂账", "现金", "微信"}) EXPECT_NE(std::find(types.begin(), types.end(), type), types.end()) << type;
    }
  }
  EXPECT_GT(checked, 20);
  EXPECT_EQ(splits, csvSplits);
  EXPECT_NE(rows.empty() ? std::string::npos : PdfPages(*dir_, pdf).back().find("已核对：各旅行社小计之和 = 合计 = 各支付方式之和"), std::string::npos);
}

// The summary prints what the collapsed grid shows: one line per agency
// with its sums under their columns, then the total.
TEST_F(PrintedReport, TheSummaryIsOneLinePerAgency) {
  const std::string pdf = dir_->File("summary.pdf");
  Result r = Shell(*dir_, Report("--summary --format csv --pdf " + Quote(pdf)));
  ASSERT_EQ(r.status, 0) << r.err;
  int groups = 0;
  for (const std::string& line : Lines(r.out)) groups += StartsWith(line, "group,");
  ASSERT_GT(groups, 20);
  int lines = 0, agencies = 0;
  std::string total;
  std::vector<std::string> pages = PdfPages(*dir_, pdf);
  ASSERT_GT(pages.size(), 1u);
  // The last page is the chart of the run: the largest agencies, the rest
  // in one bar, the days' amounts and head counts.
  const std::string chart = Squeeze(pages.back());
  pages.pop_back();
  EXPECT_NE(chart.find("其他（" + std::to_string(groups - app::kChartBars) + " 家）"), std::string::npos) << chart;
  EXPECT_NE(chart.find("金额（元）"), std::string::npos);
  EXPECT_NE(chart.find("已核对"), std::string::npos);
  for (const std::string& page : pages)
    for (const std::string& line : TableLines(page)) {
      ++lines;
      if (StartsWith(line, "旅行社 :")) ++agencies;
      if (StartsWith(line, "合计 ")) total = line;
      EXPECT_FALSE(IsDataLine(line)) << line;
    }
  EXPECT_EQ(agencies, groups);
  EXPECT_EQ(lines, groups + 1);
  EXPECT_FALSE(total.empty());
  EXPECT_LE(PdfInfoPages(*dir_, pdf), (groups + 1) / 30 + 2);
}

// One agency over many pages, each agency on pages of its own: the heading
// names it, each page it goes on from carries its running sums forward and
// the next brings them back.
TEST_F(PrintedReport, AnAgencyOnPagesOfItsOwnCarriesItsSumsForward) {
  const std::string db = dir_->File("big.db");
  ASSERT_EQ(Shell(*dir_, Host() + " sample-db " + Quote(db) + " --lines 20000 --seed 4").status, 0);
  const std::string base = Host() + " report --db " + Quote(db) + " --from 2026-01-01 --to 2026-12-31 --log " + Quote(dir_->File("big.log"));
  // The agency with the most lines, and its amounts in order.
  Result all = Shell(*dir_, base + " --format csv");
  ASSERT_EQ(all.status, 0) << all.err;
  std::map<std::string, int> lines;
  for (const std::string& line : Lines(all.out)) {
    std::vector<std::string> f = CsvFields(line);
    if (f[0] == "data") ++lines[f[1]];
  }
  const auto biggest = std::max_element(lines.begin(), lines.end(), [](auto& a, auto& b) { return a.second < b.second; });
  ASSERT_GT(biggest->second, 60) << "the sample should give one agency two pages";
  const std::string agency = biggest->first;

  const std::string pdf = dir_->File("agency.pdf");
  Result r = Shell(*dir_, base + " --format csv --page-per-group on --title 年度对账单 --agency " + Quote(agency) + " --pdf " + Quote(pdf));
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<double> amounts;
  int amountColumn = -1;
  for (const std::string& line : Lines(r.out)) {
    std::vector<std::string> f = CsvFields(line);
    if (f[0].find("kind") != std::string::npos) amountColumn = static_cast<int>(std::find(f.begin(), f.end(), "金额") - f.begin());
    if (f[0] == "data" && amountColumn > 0) amounts.push_back(std::strtod(f[static_cast<size_t>(amountColumn)].c_str(), nullptr));
  }
  ASSERT_EQ(static_cast<int>(amounts.size()), biggest->second);

  const std::vector<std::string> pages = PdfPages(*dir_, pdf);
  ASSERT_GE(pages.size(), 2u);
  size_t printed = 0;
  Figures carried;
  for (size_t p = 0; p < pages.size(); ++p) {
    SCOPED_TRACE("page " + std::to_string(p + 1));
    EXPECT_NE(pages[p].find("年度对账单"), std::string::npos);
    EXPECT_NE(pages[p].find("旅行社：" + agency), std::string::npos);
    const std::vector<std::string> rows = TableLines(pages[p]);
    ASSERT_GE(rows.size(), 3u);
    if (p > 0) {
      EXPECT_NE(rows[0].find("（续）"), std::string::npos) << rows[0];
      Figures brought;
      ASSERT_TRUE(ReadFigures(rows[1], brought)) << rows[1];
      EXPECT_EQ(brought.label, "承上页");
      EXPECT_EQ(brought.amount, carried.amount);
      EXPECT_EQ(brought.people, carried.people);
    }
    for (const std::string& line : rows) printed += IsDataLine(line);
    if (p + 1 < pages.size()) {
      ASSERT_TRUE(ReadFigures(rows.back(), carried)) << rows.back();
      EXPECT_EQ(carried.label, "过次页");
      double sum = 0;
      for (size_t i = 0; i < printed; ++i) sum += amounts[i];
      EXPECT_NEAR(carried.amount, sum, 0.05);
    }
  }
  EXPECT_EQ(printed, amounts.size());
}

TEST_F(PrintedReport, FailuresAreReportedAndLeaveNoFile) {
  struct Case {
    const char* name;
    std::string options;
    const char* says;
  };
  const std::string missing = dir_->File("no/such/dir/out.pdf");
  const std::string blocked = dir_->File("plain-file");
  std::ofstream(blocked) << "x";
  const Case cases[] = {
      {"PDF in a missing folder", "--pdf " + Quote(missing), "out.pdf"},
      {"preview folder under a file", "--preview " + Quote(blocked + "/pages"), "plain-file/pages"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result r = Shell(*dir_, Report(c.options));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("打印失败"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("PrintPreview"), std::string::npos) << "the log's operation name is no message: " << r.err;
  }
  EXPECT_FALSE(fs::exists(missing));
}

// The settings print without their flags, and every output keeps its
// name's bytes: one that is not UTF-8 is written as given, not as U+FFFD.
TEST_F(PrintedReport, SettingsPrintAndNamesKeepTheirBytes) {
  const std::string folder = dir_->File("names");
  fs::create_directories(folder);
  const std::string pdf = folder + "/\xB1\xA8\xB1\xED-\xff.pdf";  // GBK "报表" and a stray byte
  const std::string pages = folder + "/\xD4\xA4\xC0\xC0";          // GBK "预览"
  const std::string settings = dir_->File("print.settings");
  std::ofstream(settings) << "pdf = " << pdf << "\npreview-dir = " << pages << "\n";
  Result r = Shell(*dir_, Report("--settings " + Quote(settings)));
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{pdf.substr(folder.size() + 1), pages.substr(folder.size() + 1)}));
  EXPECT_GT(PdfInfoPages(*dir_, pdf), 1);
  EXPECT_TRUE(fs::exists(pages + "/page-001.png"));
  EXPECT_NE(r.err.find(" 页到 " + pdf), std::string::npos) << r.err;
}

// A CUPS scheduler of the test's own in a temporary folder (it needs root
// and cupsd), with one queue whose backend writes each job to a file.
class PrivateCups {
 public:
  static bool Available() { return geteuid() == 0 && fs::exists("/usr/sbin/cupsd") && fs::exists("/usr/sbin/lpadmin"); }
  PrivateCups() {
    const std::string d = dir_.File("");
    for (const char* sub : {"spool", "cache", "state", "log", "ppd", "out", "bin/backend"}) fs::create_directories(dir_.File(sub));
    std::ofstream(dir_.File("cupsd.conf")) << "Listen " << Socket() << "\nLogLevel warn\nWebInterface No\nBrowsing Off\n"
                                          << "<Location />\n  Order allow,deny\n  Allow all\n</Location>\n"
                                          << "<Policy default>\n  <Limit All>\n    Order deny,allow\n  </Limit>\n</Policy>\n";
    std::ofstream(dir_.File("cups-files.conf")) << "RequestRoot " << d << "spool\nCacheDir " << d << "cache\nStateDir " << d
                                                << "state\nErrorLog " << d << "log/error_log\nAccessLog " << d << "log/access_log\n"
                                                << "PageLog " << d << "log/page_log\nServerRoot " << d << "\nServerBin " << d << "bin\n"
                                                << "DataDir /usr/share/cups\n";
    for (const char* x : {"filter", "daemon", "cgi-bin", "monitor", "notifier", "driver"})
      if (fs::exists(std::string("/usr/lib/cups/") + x)) fs::create_directory_symlink(std::string("/usr/lib/cups/") + x, dir_.File(std::string("bin/") + x));
    const std::string backend = dir_.File("bin/backend/testfile");
    std::ofstream(backend) << "#!/bin/sh\n"
                              "[ $# -eq 0 ] && { echo 'file testfile \"Unknown\" \"Test file\"'; exit 0; }\n"
                              "out=${DEVICE_URI#testfile:}\n"
                              "if [ $# -ge 6 ]; then cat \"$6\" > \"$out.part\"; else cat > \"$out.part\"; fi\n"
                              "mv \"$out.part\" \"$out\"\n";
    fs::permissions(backend, fs::perms::owner_all);
    pid_ = fork();
    if (pid_ == 0) {
      execl("/usr/sbin/cupsd", "cupsd", "-f", "-c", dir_.File("cupsd.conf").c_str(), "-s", dir_.File("cups-files.conf").c_str(), nullptr);
      _exit(127);
    }
    for (int i = 0; i < 100 && !Shell(dir_, Env() + " lpstat -r").out.starts_with("scheduler is running"); ++i) usleep(50000);
  }
  ~PrivateCups() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  std::string Socket() const { return dir_.File("cups.sock"); }
  std::string Env() const { return "CUPS_SERVER=" + Quote(Socket()); }
  // Adds a queue whose jobs land in `Output(name)`.
  bool AddQueue(const std::string& name) {
    return Shell(dir_, Env() + " lpadmin -p " + name + " -E -v " + Quote("testfile:" + Output(name))).status == 0;
  }
  std::string Output(const std::string& name) const { return dir_.File("out/" + name + ".job"); }
  // Waits for the job's file, as the backend moves it in once whole.
  bool WaitFor(const std::string& file) const {
    for (int i = 0; i < 200; ++i, usleep(50000))
      if (fs::exists(file)) return true;
    return false;
  }

 private:
  TempDir dir_;
  pid_t pid_ = -1;
};

// A named printer gets the job: a real CUPS queue prints what the PDF
// shows; a printer that does not exist is named in the failure.
TEST_F(PrintedReport, ANamedCupsPrinterGetsTheReport) {
  if (!PrivateCups::Available()) GTEST_SKIP() << "a private CUPS scheduler needs root and cupsd";
  PrivateCups cups;
  ASSERT_TRUE(cups.AddQueue("TestOut"));
  Result r = Shell(*dir_, cups.Env() + " " + Report("--unit-code U-9 --printer TestOut"));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("已送往打印机 TestOut"), std::string::npos) << r.err;
  const std::string job = cups.Output("TestOut");
  ASSERT_TRUE(cups.WaitFor(job)) << "the queue never wrote the job";
  const std::vector<std::string> pages = PdfPages(*dir_, job);
  ASSERT_GT(pages.size(), 1u);
  for (const char* heading : {"组合销售明细表", "销售日期：2026-01-01 至 2026-12-31", "单位：U-9"}) EXPECT_NE(pages[0].find(heading), std::string::npos) << heading;
  EXPECT_NE(pages.back().find("合计"), std::string::npos);

  r = Shell(*dir_, cups.Env() + " " + Report("--printer NoSuchPrinter"));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("打印失败: 找不到打印机“NoSuchPrinter”（可用的打印机：TestOut）"), std::string::npos) << r.err;
}

// In process, printing draws on the Qt application the host makes at start-up.
void StartQt() { static app::QtApplication qt(app::QtApplication::Kind::Offscreen); }

// A spreadsheet book prints each page's used range, paginated, in process.
TEST(PrintedBook, UsedRangeOfEachPage) {
  StartQt();
  TempDir dir;
  vcl::TcxSpreadSheetBook book;
  vcl::TcxSSBookSheet* first = book.GetPage(0);
  for (int r = 0; r < 80; ++r) {
    first->DataStorage()->SetCellTextEx(0, r, "行" + std::to_string(r + 1), true, false);
    first->DataStorage()->SetCellTextEx(3, r, std::to_string((r + 1) * 10), false, true);
  }
  vcl::TcxSSBookSheet* second = book.AddPage("汇总");
  second->DataStorage()->SetCellTextEx(1, 1, "合计金额", true, false);

  app::HostSettings settings;
  settings.pdfFile = dir.File("book.pdf");
  settings.title = "票务汇总";
  std::ostringstream err;
  auto service = app::MakePrintService(settings, err);
  service->Print(&book, "U1", "FormName");

  const std::vector<std::string> pages = PdfPages(dir, settings.pdfFile);
  ASSERT_GE(pages.size(), 3u);
  EXPECT_EQ(PdfInfoPages(dir, settings.pdfFile), static_cast<int>(pages.size()));
  std::vector<std::string> lines;
  for (const std::string& p : pages)
    for (const std::string& l : Lines(p)) lines.push_back(Squeeze(l));
  for (int r = 1; r <= 80; ++r) {
    std::string cell = "行" + std::to_string(r);
    // Each row once, with its number beside it.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), cell + " " + std::to_string(r * 10)), 1) << cell;
  }
  EXPECT_NE(pages.back().find("合计金额"), std::string::npos);
  EXPECT_NE(pages.back().find("汇总"), std::string::npos);
  for (const std::string& p : pages) EXPECT_NE(p.find("票务汇总"), std::string::npos);
}

// Sales of three agencies in a grid whose level names the report, printed
// in process.
struct PrintedGrid : ::testing::Test {
  vcl::Owned<vcl::TComponent> form{new vcl::TComponent};
  vcl::TcxGrid* grid = new vcl::TcxGrid(form.get());
  vcl::TcxGridTableView* view = new vcl::TcxGridTableView(form.get());
  vcl::TcxGridLevel* level = new vcl::TcxGridLevel(form.get());
  TempDir dir;
  app::HostSettings settings;

  PrintedGrid() {
    StartQt();
    level->Caption = "团队对账表";
    level->SetGridView(view);
    grid->AddLevel(level);
    vcl::TcxGridColumn* agency = view->CreateColumn("旅行社");
    vcl::TcxGridColumn* date = view->CreateColumn("销售日期");
    vcl::TcxGridColumn* amount = view->CreateColumn("金额", "Float");
    agency->SetVisible(false);
    agency->SetGroupIndex(0);
    view->OptionsView.Footer = true;
    view->OptionsView.GroupFooters = vcl::TcxCustomGridTableView::TGroupFooters::gfVisibleWhenExpanded;
    auto& sums = view->DataController()->Summary();
    sums.DefaultGroupSummaryItems = {{amount, vcl::TcxSummaryKind::skSum, "0.0", vcl::TcxSummaryPosition::spFooter}};
    sums.FooterSummaryItems = {{amount, vcl::TcxSummaryKind::skSum, "0.0", vcl::TcxSummaryPosition::spFooter}};
    auto& dc = *view->DataController();
    dc.BeginUpdate();
    dc.SetRecordCount(60);
    const char* agencies[] = {"甲社", "乙社", "丙社"};
    for (int r = 0; r < 60; ++r) {
      dc.SetValue(r, agency->Index(), agencies[r % 3]);
      dc.SetValue(r, date->Index(), "2026-10-" + std::to_string(10 + r % 20));
      dc.SetValue(r, amount->Index(), std::to_string(r + 1));
    }
    dc.EndUpdate();
    settings.pdfFile = dir.File("grid.pdf");
  }
  std::vector<std::string> Printed() {
    std::ostringstream err;
    app::MakePrintService(settings, err)->Print(grid, "", "FormName");
    std::vector<std::string> rows;
    for (const std::string& page : PdfPages(dir, settings.pdfFile))
      for (const std::string& line : Lines(page))
        if (!Squeeze(line).empty()) rows.push_back(Squeeze(line));
    return rows;
  }
};

// Collapsed, each agency is one line with its sum: the summary of a month
// on a page, as the grid shows it.
TEST_F(PrintedGrid, CollapsedGroupsPrintOneLineEach) {
  view->DataController()->FullCollapse();
  const std::vector<std::string> rows = Printed();
  // Title, heading, captions, three agencies, the total, the page number.
  ASSERT_EQ(rows.size(), 8u) << ::testing::PrintToString(rows);
  EXPECT_EQ(rows[0], "团队对账表");
  EXPECT_EQ(rows[2], "销售日期 金额");
  // 甲社: 1 + 4 + … + 58 = 590; 乙社 610; 丙社 630 (groups in pinyin order).
  EXPECT_EQ(rows[3], "旅行社 : 丙社 630.0");
  EXPECT_EQ(rows[4], "旅行社 : 甲社 590.0");
  EXPECT_EQ(rows[5], "旅行社 : 乙社 610.0");
  EXPECT_EQ(rows[6], "合计 1830.0");
}

// One amount with 分 prints every sum to the 分: the subtotals, the total,
// a collapsed agency's line and the running sums of a page that an agency
// goes on from; they add up on paper.
TEST_F(PrintedGrid, SumsWithFenPrintToTheFen) {
  view->DataController()->SetValue(0, 2, "44027.95");  // 甲社's first line: 甲社 then sums to 44616.95
  std::vector<std::string> rows = Printed();
  for (const char* line : {"小计 630.00", "小计 44616.95", "小计 610.00", "合计 45856.95"})
    EXPECT_NE(std::find(rows.begin(), rows.end(), line), rows.end()) << line << " in " << ::testing::PrintToString(rows);
  EXPECT_TRUE(std::any_of(rows.begin(), rows.end(), [](const std::string& l) { return l.find("已核对：各旅行社小计之和 = 合计") != std::string::npos; }));

  app::printing::LayoutOptions options;
  options.groupPerPage = true;
  app::printing::PageGeometry short_ = app::printing::LandscapeA4();
  short_.height = 220;  // a few lines a page
  const app::printing::Document doc = app::printing::LayOut(grid, options, short_);
  int carried = 0;
  for (const app::printing::Page& page : doc.pages)
    for (const auto* sums : {&page.carriedForward, &page.broughtForward})
      if (!sums->empty()) {
        ++carried;
        const std::string& amount = sums->at(1);  // under 金额
        ASSERT_GE(amount.size(), 3u);
        EXPECT_EQ(amount[amount.size() - 3], '.') << amount;
      }
  EXPECT_GT(carried, 2);

  view->DataController()->FullCollapse();
  rows = Printed();
  EXPECT_EQ(rows[4], "旅行社 : 甲社 44616.95");
  EXPECT_EQ(rows[6], "合计 45856.95");
}

// An amount of more digits than a double keeps prints whole, and so do its
// 小计, the 合计 and the running sums of the pages its agency goes on over
// (a double would end them in .75 or .5).
TEST_F(PrintedGrid, DecimalsPastADoublePrintExactlyInEverySum) {
  view->DataController()->SetValue(0, 2, "1234567890123456.78");  // 甲社's first line
  std::vector<std::string> rows = Printed();
  for (const char* line : {"2026-10-10 1234567890123456.78", "小计 1234567890124045.78", "合计 1234567890125285.78"})
    EXPECT_NE(std::find(rows.begin(), rows.end(), line), rows.end()) << line << " in " << ::testing::PrintToString(rows);
  app::printing::LayoutOptions options;
  options.groupPerPage = true;
  app::printing::PageGeometry short_ = app::printing::LandscapeA4();
  short_.height = 220;
  const app::printing::Document doc = app::printing::LayOut(grid, options, short_);
  int carried = 0;
  for (const app::printing::Page& page : doc.pages)
    for (const auto* sums : {&page.carriedForward, &page.broughtForward})
      if (!sums->empty() && sums->at(1).size() > 15) {
        ++carried;
        EXPECT_TRUE(sums->at(1).starts_with("12345678901") && sums->at(1).ends_with(".78")) << sums->at(1);
      }
  EXPECT_GT(carried, 1);
}

// Sums that no longer add up (the grid's rows changed behind a data-bound
// view) stop the print with the reason; nothing is written.
TEST_F(PrintedGrid, TotalsThatDoNotAddUpAreNeverPrinted) {
  auto* ds = new vcl::TDataSet(form.get());
  ds->AddField("agency", vcl::TFieldType::ftString);
  ds->AddField("amount", vcl::TFieldType::ftFloat);
  ds->AddField("pay", vcl::TFieldType::ftString);
  for (auto [agency, amount] : {std::pair{"甲社", 10.0}, {"乙社", 5.0}}) {
    ds->AppendRecord();
    ds->SetText(0, agency);
    ds->SetFloat(1, amount);
    ds->SetText(2, "挂账");
  }
  ds->Open();
  auto* source = new vcl::TDataSource(form.get());
  source->SetDataSet(ds);
  auto* bound = new vcl::TcxGridDBTableView(form.get());
  auto* agency = new vcl::TcxGridDBColumn(form.get());
  agency->DataBinding.FieldName = "agency";
  agency->SetGridView(bound);
  agency->SetGroupIndex(0);
  auto* amount = new vcl::TcxGridDBColumn(form.get());
  amount->SetCaption("金额");
  amount->DataBinding.FieldName = "amount";
  amount->SetGridView(bound);
  auto* pay = new vcl::TcxGridDBColumn(form.get());
  pay->DataBinding.FieldName = "pay";
  pay->SetGridView(bound);
  bound->Report.FooterSplit = {pay, true};  // the split reads the rows as they are now
  bound->DataController()->SetDataSource(source);
  bound->OptionsView.Footer = true;
  bound->DataController()->Summary().DefaultGroupSummaryItems = {{amount, vcl::TcxSummaryKind::skSum, "0.0", vcl::TcxSummaryPosition::spFooter}};
  bound->DataController()->Summary().FooterSummaryItems = {{amount, vcl::TcxSummaryKind::skSum, "0.0", vcl::TcxSummaryPosition::spFooter}};
  level->SetGridView(bound);
  EXPECT_GT(Printed().size(), 3u);
  fs::remove(settings.pdfFile);

  ds->SetFloat(1, 7.5);  // the last record, without telling the view
  std::ostringstream err;
  try {
    app::MakePrintService(settings, err)->Print(grid, "", "FormName");
    ADD_FAILURE() << "printed totals that do not add up";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("合计不符：金额"), std::string::npos) << e.what();
  }
  EXPECT_FALSE(fs::exists(settings.pdfFile));
}

TEST(PrintedBook, AnUnknownPrinterIsNamed) {
  StartQt();
  vcl::TcxSpreadSheetBook book;
  book.GetPage(0)->DataStorage()->SetCellTextEx(0, 0, "x", true, false);
  app::HostSettings settings;
  settings.printer = "no-such-printer-42";
  std::ostringstream err;
  auto service = app::MakePrintService(settings, err);
  try {
    service->Print(&book, "", "FormName");
    ADD_FAILURE() << "printed to a printer that does not exist";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("no-such-printer-42"), std::string::npos) << e.what();
  }
}

#endif  // COMBOSALE_PRINTING

}  // namespace
