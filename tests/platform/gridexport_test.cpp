// The grid export, read back by independent readers: xlrd for cells, types,
// formats and merges, LibreOffice for how the numbers show.
#include "platform/gridexport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/application.h"
#include "platform/grid.h"
#include "platform/grid_render.h"
#include "platform/gridview.h"
#include "platform/numfmt.h"
#include "platform/spreadsheet.h"
#include "platform/xls/biff_reader.h"
#include "platform/xlsx/xlsx_scan.h"
#include "platform/xlsx/xlsx_writer.h"
#include "tests/sales_grid.h"
#include "tests/scripted_backend.h"
#include "xls/xls_test_util.h"

using namespace vcl;
using xls::testing::TempDir;

namespace {

// Reads the whole file as raw bytes, so two exports can be compared byte for byte. A file that
// cannot be opened gives an empty string, not an error, so a caller comparing two files has to
// rule out that both are missing.
std::string Contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Sales lines grouped by agency as the report shows them: the agency column
// hidden, group-row summaries in people and yuan, group footers and a footer.
struct SalesGrid : testgrid::SalesGrid {
  // The members create the columns in declaration order, and the rows passed to Fill and the
  // indexes passed to SetValue follow that order: 旅行社 is 0, 金额 4, 导游证 6. Grouping hides 旅行社, so a
  // sheet column is one less than the data index: 金额 lands in column 3 (D) and 人数 in column 4 (E).
  // Moving a member shifts the cell positions the tests expect.
  TcxGridColumn* agency = Add("旅行社", "String");
  TcxGridColumn* date = Add("销售日期", "String");
  TcxGridColumn* model = Add("票型", "String");
  TcxGridColumn* price = Add("单价", "String");
  TcxGridColumn* amount = Add("金额", "Float");
  TcxGridColumn* people = Add("人数", "Integer");
  TcxGridColumn* guideNo = Add("导游证", "String");
  TcxGridColumn* soldAt = Add("售出时间", "DateTime");
  TcxGridColumn* refunded = Add("已退票", "Boolean");

  // The caption comes back twice in an export: as the title in row 0 and as the name of the sheet.
  explicit SalesGrid(const std::string& caption = "组合销售明细表") : testgrid::SalesGrid(caption.c_str()) {
    GroupBy(agency);
    amount->DisplayFormat = "0.00";
    using K = TcxSummaryKind;
    using P = TcxSummaryPosition;
    // The spFooter items fill cells in a group's 小计 row; the spGroup items become the bracketed
    // text of the group row, as in "(15人, 1200.0元)", with the units taken from their formats.
    Sums().DefaultGroupSummaryItems = {{people, K::skSum, "0", P::spFooter},
                                       {amount, K::skSum, "0.0", P::spFooter},
                                       {people, K::skSum, "0人", P::spGroup},
                                       {amount, K::skSum, "0.0元", P::spGroup}};
    // The first item names no column and leaves no number in the sheet: the 合计 row is expected to
    // hold its label and the sums of 金额 and 人数.
    Sums().FooterSummaryItems = {{nullptr, K::skSum, "0", P::spFooter},
                                 {people, K::skSum, "0", P::spFooter},
                                 {amount, K::skSum, "0.0", P::spFooter}};
  }

  // 66,000 lines: 65,000 of 杭州春秋, then 1,000 of 北京青旅 (sorted first).
  void FillLongAgency() {
    // One person and 80 yuan per line make the head-count sums equal the line counts: 1000, 65000
    // and 66000. With their group rows and footers the lines exceed the 65,536 rows of one .xls
    // sheet.
    std::vector<std::vector<std::string>> rows;
    for (int r = 0; r < 66000; ++r)
      rows.push_back({r < 65000 ? "杭州春秋" : "北京青旅", "2024-05-01", "成人票", "80", "80", "1", "0012345",
                      "2024-05-01 09:30:15", "False"});
    Fill(rows);
  }
  // 北京青旅 sums to 1 person and 40 yuan, 杭州春秋 to 2 + 13 = 15 people and 160 + 1040 = 1200 yuan,
  // which makes 16 and 1240 in total. Many expected values below are these sums. The rows are out
  // of group order on purpose of sorting: 北京青旅 is record 1 but becomes group 0.
  void FillSmall() {
    Fill({{"杭州春秋", "2024-05-01", "成人票", "80", "160", "2", "0012345", "2024-05-01 09:30:15", "False"},
          {"北京青旅", "2024-05-01", "儿童票", "40", "40", "1", "0098765", "2024-05-01 14:05:00", "True"},
          {"杭州春秋", "2024-05-02", "成人票", "80", "1040", "13", "0012345", "2024-05-02 10:00:00", "False"}});
  }
};

void Export(const std::string& path, SalesGrid& g, const std::string& unitCode = "", const TGridExportOptions& options = {}) {
  ExportGrid4ToExcel(path, g.grid, true, true, true, unitCode, "xls", false, options);
}

TEST(GridExport, AGroupedViewReadsBackWithTypesFormatsAndMerges) {
  SalesGrid g;
  g.FillSmall();
  TempDir dir;
  const std::string path = dir.File("明细.xls");
  Export(path, g);
  // The skip comes after the export, so a machine without xlrd still runs the export itself and
  // fails if it throws.
  if (!xls::testing::HaveXlrd()) GTEST_SKIP() << "xlrd missing";
  auto book = xls::testing::ReadWithXlrd(path, true);
  ASSERT_EQ(book.error, "");
  ASSERT_EQ(book.sheets.size(), 1u);
  const auto& s = book.sheets[0];
  EXPECT_EQ(s.name, "组合销售明细表");

  // (row, col) -> ctype, value, format, bold; cells not listed must be empty.
  struct Want {
    // The type is xlrd's cell type: 1 text, 2 number, 3 date, 4 boolean, and 6 a cell that has a
    // format but no value.
    int row, col, type;
    std::string value, format;
    int bold;
  };
  // Dates are stored as day numbers: 45413 is 2024-05-01, and 14:05 is 845 of the day's 1440
  // minutes.
  const double at1405 = 45413 + (14 * 60 + 5) / 1440.0;
  std::vector<Want> want = {
      {2, 0, 1, "旅行社 : 北京青旅 (1人, 40.0元)", "General", 1},
      {3, 0, 1, "2024-05-01", "General", 0},
      {3, 1, 1, "儿童票", "General", 0},
      {3, 2, 1, "40", "General", 0},
      {3, 3, 2, "40.0", "0.00", 0},
      {3, 4, 2, "1.0", "General", 0},
      {3, 5, 1, "0098765", "General", 0},
      {3, 6, 3, std::to_string(at1405), "yyyy-mm-dd hh:mm:ss", 0},
      {3, 7, 4, "1", "General", 0},
      {4, 0, 1, "小计", "General", 1},
      {4, 3, 2, "40.0", "0.0", 1},
      {4, 4, 2, "1.0", "0", 1},
      {5, 0, 1, "旅行社 : 杭州春秋 (15人, 1200.0元)", "General", 1},
      {6, 3, 2, "160.0", "0.00", 0},
      {6, 5, 1, "0012345", "General", 0},
      {6, 7, 4, "0", "General", 0},
      {7, 4, 2, "13.0", "General", 0},
      {8, 0, 1, "小计", "General", 1},
      {8, 3, 2, "1200.0", "0.0", 1},
      {8, 4, 2, "15.0", "0", 1},
      {9, 0, 1, "合计", "General", 1},
      {9, 3, 2, "1240.0", "0.0", 1},
      {9, 4, 2, "16.0", "0", 1},
  };
  // Without a unit code there is no unit line, so the captions stand in row 1, straight under the
  // title.
  const char* captions[] = {"销售日期", "票型", "单价", "金额", "人数", "导游证", "售出时间", "已退票"};
  for (int c = 0; c < 8; ++c) want.push_back({1, c, 1, captions[c], "General", 1});
  want.push_back({0, 0, 1, "组合销售明细表", "General", 1});  // the title
  for (const Want& w : want) {
    SCOPED_TRACE(testing::Message() << "cell " << w.row << "," << w.col);
    auto it = s.cells.find({w.row, w.col});
    ASSERT_NE(it, s.cells.end());
    EXPECT_EQ(it->second.type, w.type);
    // std::to_string keeps six decimals, so the expected time is itself rounded by up to 0.0000005
    // and an exact comparison would fail. The tolerance is still well under a second, which is
    // about 0.0000116 of a day.
    if (w.type == 3) {
      EXPECT_NEAR(std::stod(it->second.value), std::stod(w.value), 1e-6);
    } else {
      EXPECT_TRUE(xls::testing::SameCell(it->second, {w.type, w.value})) << it->second.value;
    }
    EXPECT_EQ(s.styles.at({w.row, w.col}).format, w.format);
    EXPECT_EQ(s.styles.at({w.row, w.col}).bold, w.bold);
  }
  // Nothing else (杭州春秋's data rows are listed in part): no hidden agency
  // column, nothing in a group row but its text, nothing in empty summaries.
  std::map<std::pair<int, int>, int> listed;
  for (const Want& w : want) listed[{w.row, w.col}] = 1;
  for (const auto& [at, cell] : s.cells) {
    // Blank cells carry a format but nothing to show, so they are no surprise in merged rows or
    // empty summaries. Rows 6 and 7 are the two lines of 杭州春秋, skipped just across the eight shown
    // columns: a ninth column there would still be reported.
    if (cell.type == 6 || ((at.first == 6 || at.first == 7) && at.second < 8)) continue;
    EXPECT_TRUE(listed.count(at)) << "unexpected cell " << at.first << "," << at.second << " " << cell.value;
  }
  // A range is first row, last row, first column, last column. The title and both group rows span
  // the eight shown columns, and no other merge is allowed.
  EXPECT_EQ(s.merged, (std::vector<xls::Range>{{0, 0, 0, 7}, {2, 2, 0, 7}, {5, 5, 0, 7}}));
}

// One amount with 分 shows every sum of the book to the 分: its number
// format and the group row's text; a book without one keeps one decimal.
// The cached value shows in its format as the grid shows the sum.
TEST(GridExport, SumsShowFenInTheirFormatWhenAnAmountCarriesIt) {
  struct Case {
    const char* amount;  // 杭州春秋's second line
    const char* format;
    const char* groupRow;
    const char* subtotals[2];  // 北京青旅, 杭州春秋
    const char* total;
  };
  // The summary items ask for one decimal. 160 + 1040.05 = 1200.05 needs two, so the whole book
  // goes to "0.00" and even 北京青旅's round 40 shows as 40.00. With 1040.5 the sums fit one decimal
  // and the declared "0.0" stays.
  const Case cases[] = {
      {"1040.05", "0.00", "旅行社 : 杭州春秋 (15人, 1200.05元)", {"40.00", "1200.05"}, "1240.05"},
      {"1040.5", "0.0", "旅行社 : 杭州春秋 (15人, 1200.5元)", {"40.0", "1200.5"}, "1240.5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.amount);
    SalesGrid g;
    g.Fill({{"杭州春秋", "2024-05-01", "成人票", "80", "160", "2", "", "2024-05-01 09:30:15", "False"},
            {"北京青旅", "2024-05-01", "儿童票", "40", "40", "1", "", "2024-05-01 14:05:00", "True"},
            {"杭州春秋", "2024-05-02", "成人票", "80", c.amount, "13", "", "2024-05-02 10:00:00", "False"}});
    TempDir dir;
    const std::string path = dir.File("分.xls");
    Export(path, g);
    if (!xls::testing::HaveXlrd()) GTEST_SKIP() << "xlrd missing";
    auto book = xls::testing::ReadWithXlrd(path, true);
    ASSERT_EQ(book.error, "");
    const auto& s = book.sheets[0];
    // Rows: 2 group 北京青旅, 3 its line, 4 its footer, 5 group 杭州春秋, 8 its footer, 9 the footer.
    EXPECT_EQ(s.cells.at({5, 0}).value, c.groupRow);
    // Pairs each sum's row with the text it should show. The row numbers hold for an export
    // without a unit line, which would push them down by one.
    const std::pair<int, const char*> sums[] = {{4, c.subtotals[0]}, {8, c.subtotals[1]}, {9, c.total}};
    for (const auto& [row, shown] : sums) {
      EXPECT_EQ(s.styles.at({row, 3}).format, c.format) << "row " << row;
      // The file holds a plain number and a format, so the test applies the format itself to get
      // the text a reader would see.
      EXPECT_EQ(FormatFloat(c.format, std::stod(s.cells.at({row, 3}).value)), shown) << "row " << row;
      EXPECT_EQ(s.styles.at({row, 4}).format, "0") << "head counts stay whole, row " << row;
    }
    EXPECT_EQ(s.styles.at({3, 3}).format, "0.00") << "a line keeps its column's own format";
  }
}

TEST(GridExport, TheFlagsChooseGroupsRecordsTextAndTheUnitLine) {
  struct Case {
    const char* what;
    bool expand, saveAll, native;
    std::string unitCode;
    // The length of this list is also the expected number of rows, so a missing or extra row fails
    // before the cells are compared.
    std::vector<std::string> firstColumn;  // column 0 of each row as text
    std::vector<bool> numeric;             // whether column 3 (金额) holds a number, per row
  };
  // Groups are sorted by agency, so 北京青旅 comes first although its record is the second one filled
  // in.
  const std::string g1 = "旅行社 : 北京青旅 (1人, 40.0元)", g2 = "旅行社 : 杭州春秋 (15人, 1200.0元)";
  const std::vector<Case> cases = {
      {"expanded, all, native, unit line", true, true, true, "330100",
       {"组合销售明细表", "单位：330100", "销售日期", g1, "2024-05-01", "小计", g2, "2024-05-01", "2024-05-02", "小计", "合计"},
       {false, false, false, false, true, true, false, true, true, true, true}},
      {"groups as they stand", false, true, true, "",
       {"组合销售明细表", "销售日期", g1, g2, "2024-05-01", "2024-05-02", "小计", "合计"},
       {false, false, true, false, true, true, true, true}},  // the collapsed group's row carries its sums
      {"text as shown", true, true, false, "",
       {"组合销售明细表", "销售日期", g1, "2024-05-01", "小计", g2, "2024-05-01", "2024-05-02", "小计", "合计"},
       {false, false, false, false, false, false, false, false, false, false}},
  };
  // The first group is collapsed before each export, so the cases differ by the flags alone.
  // Expanding writes its line and its 小计 regardless of the screen; otherwise both are left out and
  // the group row holds the sums in their place.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SalesGrid g;
    g.FillSmall();
    auto& dc = *g.view->DataController();
    dc.SetGroupExpanded(0, false);  // 北京青旅 collapsed on screen
    TempDir dir;
    // The path has no extension here, so the "xls" argument supplies it and the file read back is
    // r.xls.
    ExportGrid4ToExcel(dir.File("r"), g.grid, c.expand, c.saveAll, c.native, c.unitCode, "xls", false);
    EXPECT_FALSE(dc.GroupExpanded(0)) << "the screen stays as it was";
    EXPECT_TRUE(dc.GroupExpanded(1));
    const xls::Workbook b = xls::LoadWorkbook(dir.File("r.xls"));
    const xls::Sheet& s = b.GetSheet(0);
    // Rows count from 0, so the last used row plus one is the number of rows.
    ASSERT_EQ(s.UsedRange()->lastRow + 1, c.firstColumn.size());
    for (uint32_t r = 0; r < c.firstColumn.size(); ++r) {
      const xls::Value v = s.ValueAt(r, 0);
      EXPECT_EQ(v.IsText() ? v.Text() : std::string(), c.firstColumn[r]) << "row " << r;
      EXPECT_EQ(s.ValueAt(r, 3).IsNumber(), c.numeric[r]) << "row " << r;
    }
    if (!c.native) {
      // Row 3 is 北京青旅's line. As text the amount keeps the column's display format, "40.00", where
      // a native cell would hold the number 40.
      EXPECT_EQ(s.ValueAt(3, 3), xls::Value("40.00"));
    }
  }
}

TEST(GridExport, AViewWithoutRowsStillHasItsUnitLineAndCaptions) {
  SalesGrid g;  // no records
  // Without the footer nothing follows the captions, so row 2 is the last one used: title, unit
  // line, captions.
  g.view->OptionsView.Footer = false;
  TempDir dir;
  Export(dir.File("empty.xls"), g, "330100");
  const xls::Workbook b = xls::LoadWorkbook(dir.File("empty.xls"));
  ASSERT_EQ(b.SheetCount(), 1u);
  const xls::Sheet& s = b.GetSheet(0);
  EXPECT_EQ(s.Name(), "组合销售明细表");
  EXPECT_EQ(s.ValueAt(0, 0), xls::Value("组合销售明细表"));
  EXPECT_EQ(s.ValueAt(1, 0), xls::Value("单位：330100"));
  EXPECT_EQ(s.ValueAt(2, 0), xls::Value("销售日期"));
  EXPECT_EQ(s.UsedRange()->lastRow, 2u);
}

TEST(GridExport, AViewShowingNoColumnStillWritesItsGroupsAndHeading) {
  SalesGrid g;
  g.FillSmall();
  // The agency column is already hidden by the grouping, so hiding these eight leaves no column at
  // all. The caption row still takes its place, which is why the first group stands in row 2.
  for (TcxGridColumn* c : {g.date, g.model, g.price, g.amount, g.people, g.guideNo, g.soldAt, g.refunded}) c->SetVisible(false);
  TempDir dir;
  Export(dir.File("bare.xls"), g);
  const xls::Workbook b = xls::LoadWorkbook(dir.File("bare.xls"));
  EXPECT_EQ(b.GetSheet(0).ValueAt(0, 0), xls::Value("组合销售明细表"));
  EXPECT_EQ(b.GetSheet(0).ValueAt(2, 0), xls::Value("旅行社 : 北京青旅 (1人, 40.0元)"));
}

TEST(GridExport, ALongViewContinuesOnMoreSheetsWithTheCaptionsAgain) {
  // 70,000 records, more than one sheet's 65,536 rows.
  Owned<TComponent> form(new TComponent);
  auto* grid = new TcxGrid(form.get());
  auto* view = new TcxGridTableView(form.get());
  auto* level = new TcxGridLevel(form.get());
  // The caption is 10 characters but 28 bytes in UTF-8. With " (2)" added it makes 14 characters,
  // well inside the 31 a sheet name may have, but 32 bytes, so cutting by bytes would shorten it.
  level->Caption = "A组合销售明细表汇总";  // ASCII and CJK: the continuation name is cut by characters
  level->SetGridView(view);
  grid->AddLevel(level);
  const char* columns[][2] = {{"编号", "Integer"}, {"票号", "String"}};
  for (auto& col : columns) view->CreateColumn(col[0], col[1]);
  constexpr int kRecords = 70000;
  auto& dc = *view->DataController();
  dc.BeginUpdate();
  dc.SetRecordCount(kRecords);
  for (int r = 0; r < kRecords; ++r) {
    // The integer and the text both carry the record number, so reading back can tell a lost,
    // repeated or misplaced record from its neighbours.
    dc.SetValue(r, 0, Variant(r));
    dc.SetValue(r, 1, Variant("T" + std::to_string(r)));
  }
  dc.EndUpdate();
  TempDir dir;
  const std::string path = dir.File("long.xls");
  ExportGrid4ToExcel(path, grid, true, true, true, "", "xls", false);
  if (!xls::testing::HaveXlrd()) GTEST_SKIP() << "xlrd missing";
  auto book = xls::testing::ReadWithXlrd(path);
  ASSERT_EQ(book.error, "");
  ASSERT_EQ(book.sheets.size(), 2u);
  EXPECT_EQ(book.sheets[0].name, "A组合销售明细表汇总");
  EXPECT_EQ(book.sheets[1].name, "A组合销售明细表汇总 (2)");
  // Runs on across the sheets. The first holds the title, the captions and 65,534 records, so the
  // second has to begin with record 65534 and carry the remaining 4,466.
  int next = 0;
  for (const auto& s : book.sheets) {
    SCOPED_TRACE(s.name);
    EXPECT_EQ(s.cells.at({0, 0}).value, "A组合销售明细表汇总");
    EXPECT_EQ(s.cells.at({1, 0}).value, "编号");
    EXPECT_EQ(s.cells.at({1, 1}).value, "票号");
    // Stops at the first row without a number. A gap would therefore end the loop early, and the
    // count after the loops is what turns that into a failure.
    for (int r = 2;; ++r) {
      auto it = s.cells.find({r, 0});
      if (it == s.cells.end()) break;
      ASSERT_EQ(it->second.type, 2);
      ASSERT_EQ(std::stod(it->second.value), next) << "row " << r;
      ASSERT_EQ(s.cells.at({r, 1}).value, "T" + std::to_string(next));
      ++next;
    }
  }
  EXPECT_EQ(next, kRecords);
  EXPECT_EQ(book.sheets[0].cells.count({65535, 0}), 1u) << "the first sheet is full";
}

// A long agency runs on into the second sheet: that sheet starts with the
// heading, the captions and the agency's row marked as going on; both print
// their captions on every page and keep them on screen.
TEST(GridExport, ASheetThatStartsInsideAnAgencySaysWhoseRowsGoOn) {
  SalesGrid g;
  g.FillLongAgency();
  TempDir dir;
  const std::string path = dir.File("long.xls");
  Export(path, g);  // its check reads every sum back, SUBTOTALs over both sheets
  if (!xls::testing::HaveXlrd()) GTEST_SKIP() << "xlrd missing";
  auto book = xls::testing::ReadWithXlrd(path, true);
  ASSERT_EQ(book.error, "");
  ASSERT_EQ(book.sheets.size(), 2u);
  const auto& first = book.sheets[0];
  const auto& second = book.sheets[1];
  EXPECT_EQ(second.name, "组合销售明细表 (2)");
  // 北京青旅 (sorted first) fits on the first sheet, 杭州春秋's 65,000 lines do not.
  std::string agency;
  // Takes the group row's full text, sums included, from the first sheet, so the continued row can
  // be compared with it exactly. The sums in it cover the lines of both sheets.
  for (const auto& [at, cell] : first.cells)
    if (at.second == 0 && cell.value.rfind("旅行社 : 杭州春秋", 0) == 0) agency = cell.value;
  ASSERT_NE(agency, "");
  EXPECT_EQ(second.cells.at({0, 0}).value, "组合销售明细表");
  EXPECT_EQ(second.cells.at({1, 0}).value, "销售日期");
  EXPECT_EQ(second.cells.at({2, 0}).value, agency + "（续）");
  // The continued row has outline level 1 like a normal group row, so the lines that follow on
  // this sheet can be folded under it.
  EXPECT_EQ(second.outline.at(2), 1);
  EXPECT_EQ(second.cells.at({3, 1}).value, "成人票") << "the agency's lines follow";
  EXPECT_EQ(second.merged.front(), (xls::Range{0, 0, 0, 7}));
  for (const auto* s : {&first, &second}) {
    SCOPED_TRACE(s->name);
    EXPECT_EQ(s->frozenRows, 2) << "title and captions stay on screen";
    EXPECT_EQ(s->firstScrolledRow, 2);
    // The repeated print row is row 1, the captions; columns 0 to 255 are the full width of an
    // .xls sheet.
    EXPECT_EQ(s->titles, (std::vector<xls::Range>{{1, 1, 0, 255}})) << "the captions print on every page";
  }
}

// The same 66,000 lines as .xlsx fit one sheet of 1,048,576 rows; its
// check read every sum back from the archive.
TEST(GridExport, AnXlsxSheetHoldsWhatTakesTwoXlsSheets) {
  SalesGrid g;
  g.FillLongAgency();
  TempDir dir;
  const std::string path = dir.File("long.xlsx");
  Export(path, g);
  const std::vector<uint8_t> bytes = xls::LoadFile(path);
  // Flags by column which cells the scan hands to the callback. Just 人数, column 4, is set, which
  // is why three sums arrive although 金额 has its own three formulas in the same rows.
  std::vector<bool> people(5);
  people[4] = true;
  std::vector<std::pair<uint32_t, xls::Cell>> sums;
  uint32_t last = 0;
  const size_t sheets = xlsx::ScanWorkbook(bytes, people, [&](size_t, uint32_t row, uint32_t, const xls::Cell& c) {
    last = row;
    if (!c.formula.empty()) sums.emplace_back(row, c);
  });
  EXPECT_EQ(sheets, 1u);
  // The title and the captions; per agency its row, its lines and its
  // footer; the footer: every line on the one sheet.
  EXPECT_EQ(last, 2u + (1 + 1000 + 1) + (1 + 65000 + 1));
  ASSERT_EQ(sums.size(), 3u);
  // The formula counts rows from 1: 杭州春秋's lines are rows 1005 to 66004 counted from 0, hence
  // E1006:E66005. Its group row and its 小计 stay outside the range.
  EXPECT_EQ(sums[1].second.formula, "SUBTOTAL(9,E1006:E66005)");
  EXPECT_EQ(sums[1].second.value, xls::Value(65000.0));
  EXPECT_EQ(sums[2].second.value, xls::Value(66000.0));
}

// LibreOffice prints an export, .xls or .xlsx, as the report prints:
// landscape, every column on the page, the captions atop each page and
// "第 k 页 / 共 n 页" at its foot.
TEST(GridExport, LibreOfficePrintsEveryColumnOnEachPageWithCaptionsAndPageNumbers) {
  if (xls::testing::Run("command -v soffice >/dev/null 2>&1 && command -v pdftotext >/dev/null 2>&1").second != 0)
    GTEST_SKIP() << "LibreOffice or poppler missing";
  SalesGrid g;
  std::vector<std::vector<std::string>> rows;
  // 150 lines are enough to fill more than one page, without which the repeated captions and the
  // page count would go untested. The guide numbers share a prefix that can be looked for on each
  // page.
  for (int i = 0; i < 150; ++i)
    rows.push_back({i < 100 ? "杭州春秋" : "北京青旅", "2024-05-01", "成人票", "80", "160", "2",
                    "D-3302-81471" + std::to_string(i % 10), "2024-05-01 09:30:15", "False"});
  g.Fill(rows);
  for (const std::string ext : {"xls", "xlsx"}) {
    SCOPED_TRACE(ext);
    TempDir dir;
    Export(dir.File("report." + ext), g, "330100");
    // The profile lies in the temporary folder, so the conversion neither touches the user's
    // settings nor meets an instance that is already running. The timeout turns a hang into a
    // failed status.
    auto [out, status] = xls::testing::Run("cd '" + dir.path().string() + "' && timeout 180 soffice -env:UserInstallation=file://" +
                                           dir.path().string() + "/profile --headless --convert-to pdf report." + ext + " 2>&1");
    ASSERT_EQ(status, 0) << out;
    auto [text, ok] = xls::testing::Run("pdftotext -layout '" + dir.File("report.pdf") + "' -");
    ASSERT_EQ(ok, 0);
    std::vector<std::string> pages;
    // pdftotext ends each page with a form feed. Pages with nothing but blanks and line breaks are
    // dropped, so the page total compared with the footer counts those that print something.
    std::istringstream in(text);
    for (std::string page; std::getline(in, page, '\f');)
      if (page.find_first_not_of(" \n") != std::string::npos) pages.push_back(page);
    ASSERT_GE(pages.size(), 2u) << text;
    auto landscape = xls::testing::Run("pdfinfo '" + dir.File("report.pdf") + "' | grep 'Page size'").first;
    // An A4 page lying on its side is 297 mm wide, which is 841.89 points; upright, the two
    // numbers would be the other way round.
    EXPECT_NE(landscape.find("841.89 x 595.3"), std::string::npos) << landscape;
    for (size_t p = 0; p < pages.size(); ++p) {
      SCOPED_TRACE("page " + std::to_string(p + 1));
      for (const char* caption : {"销售日期", "票型", "单价", "金额", "人数", "导游证", "售出时间", "已退票"})
        EXPECT_NE(pages[p].find(caption), std::string::npos) << caption;
      EXPECT_NE(pages[p].find("D-3302-81471"), std::string::npos) << "the last column's lines";
      // pdftotext leaves out the blanks between CJK and digits as it likes.
      std::string squeezed = pages[p];
      std::erase(squeezed, ' ');
      const std::string footer = "第" + std::to_string(p + 1) + "页/共" + std::to_string(pages.size()) + "页";
      EXPECT_NE(squeezed.find(footer), std::string::npos) << footer;
    }
  }
}

TEST(GridExport, ThreadsWriteTheFileOneThreadWrites) {
  // Grouped sales lines of every kind of cell, more than one sheet holds:
  // large enough for threads to read the rows.
  SalesGrid g;
  std::vector<std::vector<std::string>> rows;
  for (int r = 0; r < 70000; ++r) {
    // The days run from 10 to 27, so they have two digits without padding.
    const std::string day = std::to_string(10 + r % 18);
    // The remainders use different divisors, so agencies, long and short names, amounts, times of
    // sale with and without an hour, and both booleans meet in changing combinations.
    rows.push_back({"旅行社" + std::to_string(r % 37), "2024-05-" + day, r % 3 ? "成人票" : "儿童票超长名称" + std::to_string(r % 7),
                    "80", std::to_string(r % 500) + ".5", std::to_string(1 + r % 9), "00" + std::to_string(r % 1000),
                    r % 4 ? "2024-05-" + day + " 09:30:15" : "2024-05-" + day, r % 5 ? "False" : "True"});
  }
  g.Fill(rows);
  TempDir dir;
  Export(dir.File("one.xls"), g, "", {.Threads = 1});
  Export(dir.File("four.xls"), g, "", {.Threads = 4});
  const std::string one = Contents(dir.File("one.xls"));
  // Two missing files would both read as empty and compare equal; the size rules that out.
  ASSERT_GT(one.size(), 1000000u);
  // Compared inside EXPECT_TRUE because EXPECT_EQ would print both files, megabytes of bytes, when
  // they differ.
  EXPECT_TRUE(one == Contents(dir.File("four.xls")));
  EXPECT_EQ(xls::LoadWorkbook(dir.File("four.xls")).SheetCount(), 2u);
}

// A caption's bad bytes become U+FFFD in the file, one per bad sequence:
// the sheet name is cut by those characters, so it always fits.
TEST(GridExport, ASheetNameFromBadBytesIsCutAsTheWriterReadsIt) {
  const std::string bad = "\xEF\xBF\xBD";  // U+FFFD
  // Each case comes to 40 replacement characters. In the second, 0xC0 and 0xAF count as one bad
  // sequence each, so 20 pairs give 40 and not 20.
  const std::string cases[] = {
      std::string(40, '\x80'),                             // continuation bytes alone
      [] { std::string s; for (int i = 0; i < 20; ++i) s += "\xC0\xAF"; return s; }(),  // overlong '/'
      std::string(40, '\xF8'),                             // no lead byte at all
  };
  for (const auto& caption : cases) {
    SalesGrid g(caption);
    g.FillSmall();
    TempDir dir;
    const std::string path = dir.File("bad.xls");
    ASSERT_NO_THROW(Export(path, g));
    xls::Workbook book = xls::LoadWorkbook(path);
    std::string expected;
    // The name is cut to 28 characters, which is 84 bytes of UTF-8 here. Had a pair in the second
    // case counted once, 20 characters would remain and the comparison would fail.
    for (int i = 0; i < 28; ++i) expected += bad;
    EXPECT_EQ(book.GetSheet(0).Name(), expected);
  }
}

TEST(GridExport, AFailedExportLeavesTheOldFileUntouched) {
  TempDir dir;
  const std::string path = dir.File("old.xls");
  // The stream is a temporary, so the text is flushed and the file closed at the end of this
  // statement, before an export touches it.
  std::ofstream(path) << "the earlier export";
  struct Case {
    const char* what;
    // Changes the filled grid just before the export; the cases that fail for another reason leave
    // it alone.
    std::function<void(SalesGrid&)> spoil;
    std::string target;
    // Passed as the export's last argument; setting it is enough to make the export throw.
    bool reserved = false;
  };
  // The first case fails while cells are written, since 40,000 characters exceed the 32,767 a cell
  // can hold. The last one fails on the target, whose parent is a file and not a folder.
  const std::vector<Case> cases = {
      {"a text longer than a cell holds",
       [](SalesGrid& g) { g.view->DataController()->SetValue(0, 6, Variant(std::string(40000, 'x'))); }, path},
      {"opening after the export is not offered", [](SalesGrid&) {}, path, true},
      {"the folder is a plain file", [](SalesGrid&) {}, path + "/new.xls"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SalesGrid g;
    g.FillSmall();
    c.spoil(g);
    EXPECT_ANY_THROW(ExportGrid4ToExcel(c.target, g.grid, true, true, true, "", "xls", c.reserved));
    EXPECT_EQ(Contents(path), "the earlier export");
    // The folder is shared by all the cases and should still hold just the old file, so a
    // temporary file left by one case would also fail the later ones.
    size_t entries = 0;
    for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(dir.path())) ++entries;
    EXPECT_EQ(entries, 1u) << "no temporary file left";
  }
}

// A CSV line into fields (RFC 4180 quoting).
std::vector<std::string> CsvFields(const std::string& line) {
  // Starts with one empty field, so an empty line gives one field and a trailing comma gives an
  // empty last one.
  std::vector<std::string> out(1);
  bool quoted = false;
  for (size_t i = 0; i < line.size(); ++i) {
    char ch = line[i];
    if (quoted) {
      // Inside quotes a doubled quote stands for one, and the extra step skips its second half; a
      // single quote ends the quoted part. So "学生票,半价",5 gives two fields, with the comma kept in
      // the first. The caller splits by lines first, so a field must not contain a line break.
      if (ch == '"' && i + 1 < line.size() && line[i + 1] == '"') out.back() += '"', ++i;
      else if (ch == '"') quoted = false;
      else out.back() += ch;
    } else if (ch == '"') {
      quoted = true;
    } else if (ch == ',') {
      out.emplace_back();
    } else if (ch != '\r') {
      out.back() += ch;
    }
  }
  return out;
}

TEST(GridExport, LibreOfficeShowsWhatTheGridShows) {
  if (xls::testing::Run("command -v soffice >/dev/null 2>&1").second != 0) GTEST_SKIP() << "LibreOffice missing";
  SalesGrid g;
  std::vector<std::vector<std::string>> rows;
  const char* agencies[] = {"杭州春秋", "北京青旅", "上海国旅", "散客"};
  // The last model contains a comma, so both CSV files have to quote it and the parser has to undo
  // that.
  const char* models[] = {"成人票", "儿童票", "老人票", "学生票,半价"};
  for (int i = 0; i < 40; ++i) {
    const int people = 1 + i % 7;
    const double price = 40 + 20 * (i % 3) + 0.5 * (i % 2);
    char when[32];
    snprintf(when, sizeof when, "2024-05-%02d %02d:%02d:%02d", 1 + i % 28, 8 + i % 10, (i * 7) % 60, (i * 13) % 60);
    rows.push_back({agencies[i % 4], std::string(when).substr(0, 10), models[i % 4], std::to_string(static_cast<int>(price)),
                    std::to_string(price * people), std::to_string(people), "00" + std::to_string(12345 + i % 5), when,
                    i % 5 == 0 ? "True" : "False"});
  }
  g.Fill(rows);
  TempDir dir;
  Export(dir.File("report.xls"), g, "330100");
  // The numbers in the filter are LibreOffice's codes: 44 the comma between fields, 34 the double
  // quote around text, 76 UTF-8.
  auto [out, status] = xls::testing::Run(
      "cd '" + dir.path().string() + "' && timeout 180 soffice -env:UserInstallation=file://" + dir.path().string() +
      "/profile --headless --convert-to 'csv:Text - txt - csv (StarCalc):44,34,76' report.xls 2>&1");
  ASSERT_EQ(status, 0) << out;
  std::ifstream in(dir.File("report.csv"));
  ASSERT_TRUE(in) << out;

  // What the grid shows, row by row, under the unit line and the captions.
  std::vector<std::vector<std::string>> shown;
  std::istringstream csv;
  {
    std::ostringstream o;
    // Without this option a byte order mark would stick to the first field of the first line.
    RenderCsv(*g.view, o, {.ByteOrderMark = false});
    csv.str(o.str());
  }
  for (std::string line; std::getline(csv, line);) {
    auto f = CsvFields(line);
    f.erase(f.begin(), f.begin() + 2);  // the row kind and the agency
    shown.push_back(f);
  }
  // RenderCsv starts with the captions, while the sheet has the title and the unit line above
  // them; adding both here makes the row numbers agree.
  shown.insert(shown.begin(), {std::vector<std::string>{"组合销售明细表"}, std::vector<std::string>{"单位：330100"}});
  size_t row = 0;
  for (std::string line; std::getline(in, line); ++row) {
    ASSERT_LT(row, shown.size()) << line;
    auto got = CsvFields(line);
    const auto& want = shown[row];
    // The two sides may differ in how many empty fields end a line, so the shorter one is read as
    // if padded with empty text.
    for (size_t c = 0; c < std::max(got.size(), want.size()); ++c) {
      std::string a = c < got.size() ? got[c] : "", b = c < want.size() ? want[c] : "";
      // LibreOffice's CSV shows a boolean cell as 1 or 0 (an xlwt file's too).
      if (c == 7 && row > 2 && !b.empty()) b = b == "True" ? "1" : "0";
      EXPECT_EQ(a, b) << "row " << row << " column " << c;
    }
  }
  // The loop ends with LibreOffice's file, so rows missing at its end show up here alone.
  EXPECT_EQ(row, shown.size());
}

}  // namespace

namespace {

// Changes cells of a written file, as a person editing it in a spreadsheet
// would (formulas stay, their cached values go stale).
void Edit(const std::string& path, const std::function<void(xls::Sheet&)>& change) {
  xls::Workbook b = xls::LoadWorkbook(path);
  change(b.GetSheet(0));
  xls::SaveWorkbook(b, path);
}

// Columns 3 (金额) and 4 (人数) of every row, as ssconvert computes them
// afresh.
std::vector<std::pair<std::string, std::string>> Recalculated(const std::string& xlsPath, const std::string& csvPath) {
  // The --recalc switch makes ssconvert compute the formulas again, so stale cached values in the
  // file do not reach the CSV.
  auto [out, status] = xls::testing::Run("ssconvert --recalc '" + xlsPath + "' '" + csvPath + "' 2>&1");
  EXPECT_EQ(status, 0) << out;
  std::vector<std::pair<std::string, std::string>> rows;
  std::ifstream in(csvPath);
  for (std::string line; std::getline(in, line);) {
    auto f = CsvFields(line);
    // A short line, such as the title, may have fewer than five fields; padding it keeps the reads
    // of fields 3 and 4 in range, and the result still has one entry per row.
    f.resize(std::max<size_t>(f.size(), 5));
    rows.emplace_back(f[3], f[4]);
  }
  return rows;
}

}  // namespace

TEST(GridExport, ASpreadsheetFoldsTheGroupsAndRecomputesTheSums) {
  SalesGrid g;
  g.FillSmall();
  // Record 0 belongs to 杭州春秋, so the long model is in a group that stays open. It is there for the
  // width check further down.
  g.view->DataController()->SetValue(0, 2, Variant(std::string("门票+索道套票")));
  g.view->DataController()->SetGroupExpanded(0, false);
  TempDir dir;
  const std::string path = dir.File("r.xls");
  Export(path, g, "330100");

  // Rows: 0 title, 1 unit line, 2 captions, 3 group 北京青旅, 4 its line,
  // 5 its footer, 6 group 杭州春秋, 7-8 its lines, 9 its footer, 10 the footer.
  const xls::Workbook b = xls::LoadWorkbook(path);
  const xls::Sheet& s = b.GetSheet(0);
  // Formulas count rows from 1, so rows 7 and 8 are D8:D9. The total spans D4:D10 with 北京青旅's 小计
  // inside it; SUBTOTAL skips other SUBTOTAL cells in its range, so that gives 40 + 160 + 1040 =
  // 1240 and no line counts twice.
  EXPECT_EQ(s.Get(9, 3).formula, "SUBTOTAL(9,D8:D9)");
  EXPECT_EQ(s.Get(9, 3).value, xls::Value(1200.0));
  EXPECT_EQ(s.Get(5, 4).formula, "SUBTOTAL(9,E5)");
  EXPECT_EQ(s.Get(10, 3).formula, "SUBTOTAL(9,D4:D10)");
  EXPECT_EQ(s.Get(10, 4).value, xls::Value(16.0));
  // Lines have level 2, group rows and their 小计 level 1, and the rest 0. Folding a group therefore
  // hides its lines and leaves its row and its sum in view.
  const int levels[] = {0, 0, 0, 1, 2, 1, 1, 2, 2, 1, 0};
  for (uint32_t r = 0; r < 11; ++r) EXPECT_EQ(s.RowOutlineLevel(r), levels[r]) << "our reader, row " << r;

  if (!xls::testing::HaveXlrd()) GTEST_SKIP() << "xlrd missing";
  auto book = xls::testing::ReadWithXlrd(path, true);
  ASSERT_EQ(book.error, "");
  const auto& x = book.sheets[0];
  EXPECT_EQ(x.outline, (std::map<int, int>{{3, 1}, {4, 2}, {5, 1}, {6, 1}, {7, 2}, {8, 2}, {9, 1}}));
  EXPECT_EQ(x.hidden, std::vector<int>{4}) << "北京青旅, collapsed on screen, is written folded";
  // The collapsed mark sits on the row below the folded lines, here 北京青旅's 小计 in row 5, and not on
  // the hidden line itself.
  EXPECT_TRUE(s.RowCollapsed(5));
  EXPECT_FALSE(s.RowCollapsed(9));
  for (int c = 0; c < 8; ++c) EXPECT_EQ(x.styles.at({2, c}).bold, 1) << "caption " << c;
  // Dates, the long ticket model and the time of sale show whole.
  EXPECT_GE(x.widths.at(0), 11 * 256);
  // Widths are in 1/256 of a character. The model has six CJK characters of double width and a
  // plus sign, 13 in all, and the limit leaves one to spare; the date (10) and the time of sale
  // (19) are treated the same way.
  EXPECT_GE(x.widths.at(1), 14 * 256);
  EXPECT_GE(x.widths.at(6), 20 * 256);
  EXPECT_LT(x.widths.at(7), 12 * 256) << "a narrow column stays narrow";
  EXPECT_EQ(x.cells.at({9, 3}).value, "1200.0") << "the cached value";

  if (xls::testing::Run("command -v ssconvert >/dev/null 2>&1").second != 0) GTEST_SKIP() << "gnumeric missing";
  auto sums = Recalculated(path, dir.File("a.csv"));
  ASSERT_EQ(sums.size(), 11u);
  EXPECT_EQ(sums[5], (std::pair<std::string, std::string>{"40", "1"}));
  EXPECT_EQ(sums[9], (std::pair<std::string, std::string>{"1200", "15"}));
  EXPECT_EQ(sums[10], (std::pair<std::string, std::string>{"1240", "16"}));
  // A line edited: its group's sum and the total follow, the total
  // counting the group sum once.
  Edit(path, [](xls::Sheet& sh) {
    // Row 7 goes from 160 yuan and 2 people to 1160 and 12, so the group becomes 1160 + 1040 =
    // 2200 and 12 + 13 = 25. Passing the old style keeps the cell's format.
    sh.SetNumber(7, 3, 1160.0, sh.Get(7, 3).style);
    sh.SetNumber(7, 4, 12, sh.Get(7, 4).style);
  });
  sums = Recalculated(path, dir.File("b.csv"));
  EXPECT_EQ(sums[9], (std::pair<std::string, std::string>{"2200", "25"}));
  EXPECT_EQ(sums[10], (std::pair<std::string, std::string>{"2240", "26"}));
}

// The platform's own book recomputes the exported sums as a spreadsheet
// does: after an edit the group sum and the total follow, the total
// counting the group's sum once.
TEST(GridExport, OurBookRecomputesTheSumsAfterAnEdit) {
  SalesGrid g;
  g.FillSmall();
  TempDir dir;
  const std::string path = dir.File("r.xls");
  Export(path, g, "330100");
  Owned<TcxSpreadSheetBook> book(new TcxSpreadSheetBook(nullptr));
  book->LoadFromFile(path);
  // A reference into the book, not a copy: the edits below change the book itself, and the sums
  // read after Recalc are its new values.
  xls::Sheet& s = book->Workbook().GetSheet(0);
  // Rows as in ASpreadsheetFoldsTheGroupsAndRecomputesTheSums.
  ASSERT_EQ(s.Get(9, 3).formula, "SUBTOTAL(9,D8:D9)");
  s.SetNumber(7, 3, 1160.0, s.Get(7, 3).style);
  s.SetNumber(7, 4, 12, s.Get(7, 4).style);
  book->Recalc();
  const std::pair<int, double> sums[] = {{5, 40}, {9, 2200}, {10, 2240}};  // row, amount
  const std::pair<int, double> people[] = {{5, 1}, {9, 25}, {10, 26}};
  for (const auto& [row, v] : sums) EXPECT_EQ(s.Get(row, 3).value, xls::Value(v)) << "row " << row;
  for (const auto& [row, v] : people) EXPECT_EQ(s.Get(row, 4).value, xls::Value(v)) << "row " << row;
}

TEST(GridExport, TheCheckFindsAFileChangedAfterWriting) {
  TScriptedBackend backend;
  Application->SetBackend(&backend);
  // Detaches the backend when the test ends, also when an ASSERT leaves it early. It is declared
  // after the backend and so destroyed first, which keeps Application from pointing at a dead
  // object.
  struct Restore {
    ~Restore() { Application->SetBackend(nullptr); }
  } restore;
  struct Case {
    const char* what;
    std::function<void(xls::Sheet&)> change;  // null: unchanged
    // The text expected after the common prefix of the error message; it names the cell as a
    // spreadsheet does, so row 9, column 3 is D10.
    std::string says;
  };
  // The changes cover different comparisons. Editing a line leaves the formula and its cached 1200
  // intact, and computing the formula gives 2200. The range E7:E9 still adds up to 15, since E7
  // lies in the group row and holds no number, so the formula's text has to be compared. A plain
  // 1240 has the right value but no formula.
  const std::vector<Case> cases = {
      {"unchanged", nullptr, ""},
      {"a line's amount", [](xls::Sheet& s) { s.SetNumber(7, 3, 1160.0, s.Get(7, 3).style); },
       "组合销售明细表!D10 的公式在文件中算得 2200，表格为 1200"},
      {"a sum's cached value",
       [](xls::Sheet& s) { s.SetFormula(9, 3, s.Get(9, 3).formula, xls::Value(999.0), s.Get(9, 3).style); },
       "组合销售明细表!D10 应为 1200，文件中为 999"},
      {"a sum's formula", [](xls::Sheet& s) { s.SetFormula(9, 4, "SUBTOTAL(9,E7:E9)", xls::Value(15.0), s.Get(9, 4).style); },
       "组合销售明细表!E10 应为 =SUBTOTAL(9,E8:E9)，文件中为 =SUBTOTAL(9,E7:E9)"},
      {"a formula turned into its value", [](xls::Sheet& s) { s.SetNumber(10, 3, 1240.0, s.Get(10, 3).style); },
       "组合销售明细表!D11 应为 =SUBTOTAL(9,D4:D10)"},
  };
  // An .xlsx changed so: the .xls export's workbook changed and written as .xlsx.
  for (const std::string ext : {"xls", "xlsx"})
    for (const Case& c : cases) {
      SCOPED_TRACE(ext + ": " + c.what);
      SalesGrid g;
      g.FillSmall();
      TempDir dir;
      const std::string path = dir.File("r." + ext);
      backend.shown.clear();
      ExportGrid4ToExcel(dir.File("r"), g.grid, true, true, true, "330100", ext, false);
      ASSERT_EQ(backend.Of("Status").size(), 1u);
      // The three rows are the sales lines alone, without group rows or footers. The six sums are
      // 金额 and 人数 in two 小计 rows and the 合计 row.
      EXPECT_EQ(backend.Of("Status")[0].text, "已导出 3 行到 " + path + "（已校验 6 个合计）");
      if (!c.change) {
        EXPECT_NO_THROW(CheckGridExport(path, g.grid, true, true, true, "330100"));
        continue;
      }
      if (ext == "xls") {
        Edit(path, c.change);
      } else {
        // This second export reports to the same backend, so the status lines have to be checked
        // before it runs.
        Export(dir.File("r.xls"), g, "330100");
        xls::Workbook b = xls::LoadWorkbook(dir.File("r.xls"));
        c.change(b.GetSheet(0));
        xlsx::SaveWorkbook(b, path);
      }
      // Just the platform's own error counts as a finding; another kind of exception escapes the
      // handler and fails the test.
      try {
        CheckGridExport(path, g.grid, true, true, true, "330100");
        ADD_FAILURE() << "the check passed";
      } catch (const EPlatformError& e) {
        EXPECT_NE(std::string(e.what()).find("导出文件校验失败: " + c.says), std::string::npos) << e.what();
      }
    }
}

TEST(GridExport, ALongExportSaysHowManyRowsItHasWritten) {
  TScriptedBackend backend;
  Application->SetBackend(&backend);
  struct Restore {
    ~Restore() { Application->SetBackend(nullptr); }
  } restore;
  // The wait is the time before progress is first shown: an hour is far longer than this export
  // takes, and zero makes it show at once.
  for (const auto& [wait, says] : std::vector<std::pair<std::chrono::milliseconds, bool>>{{std::chrono::hours(1), false},
                                                                                           {std::chrono::milliseconds(0), true}}) {
    backend.shown.clear();
    SalesGrid g;
    g.FillSmall();
    TempDir dir;
    Export(dir.File("r.xls"), g, "", {.ProgressAfter = wait});
    const auto lines = backend.Of("Progress");
    if (!says) {
      EXPECT_TRUE(lines.empty()) << "a quick export shows no progress";
      continue;
    }
    // At least one count and the empty text that clears it are needed, or reading the last but one
    // entry would go out of range.
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2].text, "导出：8 / 8 行");  // 2 group rows, 3 lines, 2 小计, 合计
    EXPECT_EQ(lines.back().text, "") << "the progress line ends";
  }
}
