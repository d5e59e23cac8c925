// Export to Excel: the save dialog, which data view is written and how, and
// the Cell control's route (its own copy, reopened to add word wrap and the
// formulas it cannot write) with its clean-up on every failing step.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "cell/CELL50Lib_TLB.h"
#include "cell_standin.h"
#include "fake_host.h"
#include "framework/DllWindow.h"
#include "module/ModuleState.h"
#include "platform/grid.h"
#include "platform/spreadsheet.h"
#include "platform/xls/biff_reader.h"
#include "window_fixture.h"
#include "xls/xls_test_util.h"

using namespace vcl;
using xls::testing::TempDir;

namespace {

// The dialog numbers its filters from 1, so 1 is .xls and 2 is .xlsx in the answers below.
const char* const kFilter = "Mircrosoft Excel工作簿(*.xls)|*.xls|Excel 工作簿(*.xlsx)|*.xlsx";
// What each logged export error starts with; the exception's message follows the last bar.
const char* const kLogPrefix = "SaveToExcel|导出Excel数据发生异常错误|";

// What xlrd reads back (tests/plugin/xlrd_cells.py).
struct XCell {
  // The cell type as xlrd numbers it: 1 is text, 2 a number and 6 a blank cell that carries just a
  // format.
  int type = 0;
  std::string value;
  int wrap = 0, bold = 0;
  // Lets whole maps of cells be compared in one check; the stream operator below makes a mismatch
  // readable.
  bool operator==(const XCell&) const = default;
};
std::ostream& operator<<(std::ostream& o, const XCell& c) {
  return o << "{" << c.type << " '" << c.value << "' wrap " << c.wrap << " bold " << c.bold << "}";
}
struct XSheet {
  std::string name;
  std::map<std::pair<int, int>, XCell> cells;  // (row, col)
};
struct XBook {
  std::string error;
  // Stays -1 if the script printed no default line, so a missing answer differs from both 0 and 1.
  int defaultWrap = -1;
  std::vector<XSheet> sheets;
};

// Runs the script and parses its tab-separated lines. A cell line belongs to the sheet line before
// it, so the order of the output matters. Problems end up in error, which callers must check
// before they trust the rest.
XBook ReadWithXlrd(const std::string& path) {
  auto [out, status] = xls::testing::Run("/usr/bin/python3 " SOURCE_DIR "/tests/plugin/xlrd_cells.py '" + path + "' 2>&1");
  XBook b;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    auto f = xls::testing::SplitTabs(line);
    if (f[0] == "error") b.error = line;
    if (f[0] == "default") b.defaultWrap = std::stoi(f[1]);
    if (f[0] == "sheet") b.sheets.push_back({xls::testing::Unescape(f[1]), {}});
    // The size check protects the fields up to f[6], and a cell before the first sheet line has no
    // sheet to go to.
    if (f[0] == "cell" && f.size() == 7 && !b.sheets.empty())
      b.sheets.back().cells[{std::stoi(f[1]), std::stoi(f[2])}] = {std::stoi(f[3]), xls::testing::Unescape(f[4]),
                                                                   std::stoi(f[5]), std::stoi(f[6])};
  }
  // The script may fail without printing an error line, for instance when Python cannot start. Its
  // output then becomes the error text.
  if (status != 0 && b.error.empty()) b.error = "exit " + std::to_string(status) + ": " + out;
  return b;
}

// Public: the case tables build through a reference to the fixture.
class ExportTest : public fake::WindowFixture<fake::DialogBackend> {
 public:
  // Builds a plain table view with three records, grouped by its first column. The level's caption
  // is what the export proposes as the file name and uses as the title.
  TcxGrid* Grid(TComponent* owner, const std::string& caption = "销售明细") {
    auto* g = new TcxGrid(owner);
    auto* v = new TcxGridTableView(owner);
    auto* l = new TcxGridLevel(owner);
    l->Caption = caption;
    l->SetGridView(v);
    g->AddLevel(l);
    const char* columns[][2] = {{"旅行社", "String"}, {"票型", "String"}, {"人数", "Integer"}};
    for (auto& col : columns) v->CreateColumn(col[0], col[1]);
    // Grouped and hidden, the first column gets no column of its own in the exported sheet. 票型
    // moves to column 0 and 人数 to column 1.
    v->GetColumn(0)->SetGroupIndex(0);
    v->GetColumn(0)->SetVisible(false);
    // The values are given as text even for the Integer column; the export test expects them back
    // as numbers.
    const char* rows[][3] = {{"杭州春秋", "成人票", "2"}, {"北京青旅", "儿童票", "1"}, {"杭州春秋", "成人票", "13"}};
    auto& dc = *v->DataController();
    dc.BeginUpdate();
    dc.SetRecordCount(3);
    for (int r = 0; r < 3; ++r)
      for (int i = 0; i < 3; ++i) dc.SetValue(r, i, rows[r][i]);
    dc.EndUpdate();
    return g;
  }
  TcxSpreadSheetBook* Book(TComponent* owner, const std::string& text) {
    auto* b = new TcxSpreadSheetBook(owner);
    b->GetPage(0)->DataStorage()->SetCellTextEx(0, 0, text, true, false);
    return b;
  }
  // The control's report: a formula at column 3 row 2 over the first row,
  // and a cell beyond the totals it reports.
  void ReportSheets() {
    // The totals say 3 columns by 2 rows, so {4, 1} lies outside them. This sheet is filled before
    // the next AddSheet, which may move the sheets and invalidate the reference.
    auto& s = control.AddSheet("报表", 3, 2);
    s.cells[{1, 1}] = {10.0, "", true};
    s.cells[{2, 1}] = {20.5, "", false};
    s.cells[{3, 2}] = {30.5, "A1+B1", false};
    s.cells[{4, 1}] = {"备注", "", true};
    // The text 0012345 has to stay text, since as a number it would lose its leading zeros. With
    // totals of 1 by 1, {2, 1} is the cell outside.
    auto& d = control.AddSheet("明细", 1, 1);
    d.cells[{1, 1}] = {"0012345", "", false};
    d.cells[{2, 1}] = {"外", "", false};
  }
  // Adds to each export the check that the host's calls balance, whether it succeeds or fails.
  bool Save() {
    const bool ok = window->SaveToExcel();
    EXPECT_TRUE(factory.Balanced());
    return ok;
  }

  TempDir dir;

 protected:
  // The unit code set here is expected in the second row of an exported grid.
  void Opened(TDllWindowForm& w) override { w.UnitCode = "330100"; }
};

TEST_F(ExportTest, EachCallAsksWithAFreshDialogAndNoViewMeansNoDialog) {
  new TPanel(window);
  Grid(new TFrame(window));  // unbanded: no data view inside a frame
  // Having nothing to export counts as success, and the user is not asked for a name.
  EXPECT_TRUE(Save());
  EXPECT_TRUE(backend.dialogs.empty());

  Fresh();
  Book(window, "一");
  backend.dialogAnswers = {dir.File("a.xls"), dir.File("b.xls")};
  EXPECT_TRUE(Save());
  // The second save must ask again: the name a.xls may not be reused or offered, and b.xls has to
  // be written as a file of its own.
  EXPECT_TRUE(Save());
  ASSERT_EQ(backend.dialogs.size(), 2u);
  for (const auto& d : backend.dialogs) {
    EXPECT_EQ(d.title, "另存为Excel");
    EXPECT_EQ(d.filter, kFilter);
    EXPECT_EQ(d.defaultExt, "xls");
    EXPECT_EQ(d.fileName, "") << "a book proposes no name, and nothing is left from the call before";
  }
  EXPECT_TRUE(std::filesystem::exists(dir.File("a.xls")));
  EXPECT_TRUE(std::filesystem::exists(dir.File("b.xls")));
}

// The filter chosen in the save dialog is the format a grid is written in;
// a name's own workbook extension says it when no other filter was chosen.
TEST_F(ExportTest, TheSecondFilterWritesAnOfficeOpenXmlWorkbook) {
  // One answer in the dialog and the file it should lead to. The chosen format shows both in the
  // extension added to a bare name and in the file's first bytes.
  struct Case {
    int filter;  // 0: the dialog's own (the first)
    const char* answer;
    const char* written;
    bool ooxml;
  } cases[] = {
      {2, "月报", "月报.xlsx", true},
      {1, "月报", "月报.xls", false},
      {0, "年报.xlsx", "年报.xlsx", true},
      {1, "年报.XLSX", "年报.XLSX", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer + std::string(" filter ") + std::to_string(c.filter));
    Fresh();
    Grid(window, "组合销售明细表");
    backend.dialogAnswers = {dir.File(c.answer)};
    // For 0 no filter answer is queued, so the dialog keeps its own filter and the extension in
    // the name decides.
    if (c.filter) backend.filterAnswers = {c.filter};
    // The folder is shared by the cases, so an older file of that name must not pass for this
    // one's result.
    std::filesystem::remove(dir.File(c.written));
    EXPECT_TRUE(Save());
    std::ifstream in(dir.File(c.written), std::ios::binary);
    ASSERT_TRUE(in);
    char magic[4] = {};
    in.read(magic, 4);
    // A zip archive, and so an .xlsx file, starts with these four bytes; an .xls file does not.
    // The explicit length builds the string from exactly four characters.
    EXPECT_EQ(std::string(magic, 4) == std::string("PK\3\4", 4), c.ooxml);
    const auto status = backend.Of("Status");
    ASSERT_FALSE(status.empty());
    // Matches the status text up to the opening of its verified part and leaves what follows free.
    EXPECT_NE(status.back().text.find(dir.File(c.written) + "（已校验 "), std::string::npos) << status.back().text;
  }
}

TEST_F(ExportTest, TheGridIsWrittenExpandedWithAllRecordsNativeNumbersAndTheUnitCode) {
  TcxGrid* grid = Grid(window, "组合销售明细表");
  auto* view = static_cast<TcxGridTableView*>(grid->ActiveView());
  // Collapses a group and moves the focus to another record, to show that the export depends on
  // neither: the records of both groups are still expected.
  view->DataController()->SetGroupExpanded(0, false);
  view->DataController()->ChangeFocusedRecordIndex(1);
  backend.dialogAnswers = {dir.File("月报")};
  EXPECT_TRUE(Save());
  ASSERT_EQ(backend.dialogs.size(), 1u);
  EXPECT_EQ(backend.dialogs[0].fileName, "组合销售明细表") << "proposed: the active level's caption";
  // The extension comes from the export when the name has none.
  xls::Workbook book = xls::LoadWorkbook(dir.File("月报.xls"));
  const xls::Sheet& s = book.GetSheet(0);
  EXPECT_EQ(s.Name(), "组合销售明细表");
  EXPECT_EQ(s.ValueAt(0, 0), xls::Value("组合销售明细表")) << "the report's title";
  EXPECT_EQ(s.ValueAt(1, 0), xls::Value("单位：330100"));
  EXPECT_EQ(s.ValueAt(2, 0), xls::Value("票型"));
  // Group 北京青旅 (collapsed on screen) with its record, then 杭州春秋 with two.
  std::vector<xls::Value> people;
  // Title, unit and headings take rows 0 to 2. A group's own row has no number in column 1, so the
  // test keeps just the record rows.
  for (uint32_t r = 3; r <= s.UsedRange()->lastRow; ++r)
    if (s.ValueAt(r, 1).IsNumber()) people.push_back(s.ValueAt(r, 1));
  // Groups are sorted, so the second record (1) comes first, followed by 2 and 13 in the order
  // they were entered.
  EXPECT_EQ(people, (std::vector<xls::Value>{1.0, 2.0, 13.0}));
  EXPECT_FALSE(view->DataController()->GroupExpanded(0)) << "the screen stays as the user had it";
}

TEST_F(ExportTest, CancelOrAnEmptyNameWritesNothingAndEndsTheWalk) {
  struct Case {
    const char* what;
    std::function<void(ExportTest&)> build;
  };
  const std::vector<Case> cases = {
      {"grid", [](ExportTest& t) { t.Grid(t.window); }},
      {"book", [](ExportTest& t) { t.Book(t.window, "一"); }},
      {"cell", [](ExportTest& t) { t.Cell(t.window); }},
  };
  for (const Case& c : cases)
    for (const char* answer : {"\x1b", ""}) {
      // The escape character stands for a cancelled dialog, the empty string for one confirmed
      // without a name.
      SCOPED_TRACE(std::string(c.what) + (*answer ? " cancelled" : " empty name"));
      Fresh();
      c.build(*this);
      Book(window, "later");
      // The second answer is a trap: if the walk went on to the later book, it would write this
      // file and the folder would not be empty.
      backend.dialogAnswers = {answer, dir.File("later.xls")};
      EXPECT_TRUE(Save());
      EXPECT_EQ(backend.dialogs.size(), 1u) << "no further candidate";
      EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
      EXPECT_TRUE(control.calls.empty());
      // No wait message may be shown before there is a name to write to.
      EXPECT_TRUE(factory.main.waiting.empty());
    }
}

TEST_F(ExportTest, ExcludedViewsArePassedOverForTheNextOne) {
  struct Case {
    const char* what;
    std::function<void(ExportTest&)> build;
  };
  const std::vector<Case> cases = {
      {"grid", [](ExportTest& t) { t.Grid(t.window)->SetTag(ExcludedViewTag); }},
      {"book", [](ExportTest& t) { t.Book(t.window, "excluded")->SetTag(ExcludedViewTag); }},
      {"cell", [](ExportTest& t) { t.Cell(t.window)->SetTag(ExcludedViewTag); }},
      {"book in a frame", [](ExportTest& t) { t.Book(new TFrame(t.window), "excluded")->SetTag(ExcludedViewTag); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fresh();
    c.build(*this);
    Book(window, "exported");
    const std::string path = dir.File(std::string(c.what) + ".xls");
    backend.dialogAnswers = {path};
    EXPECT_TRUE(Save());
    ASSERT_EQ(backend.dialogs.size(), 1u);
    EXPECT_EQ(backend.dialogs[0].fileName, "") << "the excluded grid proposed no name";
    // Reading the text back tells the two books apart, as the excluded one would have left its own
    // text in the file.
    EXPECT_EQ(xls::LoadWorkbook(path).GetSheet(0).ValueAt(0, 0), xls::Value("exported"));
    EXPECT_TRUE(control.calls.empty());
  }
}

TEST_F(ExportTest, TheCellRouteAddsWrapAndFormulasToTheControlsCopy) {
  ReportSheets();
  Cell(window);
  const std::string path = dir.File("报表.xls");
  backend.dialogAnswers = {path};
  // Puts the control's calls into the host's log, so that the wait messages and the control's work
  // can be compared as one sequence.
  control.onCall = [&](const std::string& call) { factory.calls.log.push_back("cell:" + call); };
  EXPECT_TRUE(Save());
  EXPECT_TRUE(factory.log.lines.empty());

  // Totals: columns once per sheet, rows again for every column.
  const std::vector<std::string> expected = {
      "SaveExcelCopy(" + path + ")", "SheetTotal()",
      "ColumnTotal(0)", "RowTotal(0)", "FormulaFlag(1,1,0)", "FormulaFlag(1,2,0)",
      "RowTotal(0)", "FormulaFlag(2,1,0)", "FormulaFlag(2,2,0)",
      "RowTotal(0)", "FormulaFlag(3,1,0)", "FormulaFlag(3,2,0)", "FormulaText(3,2,0)",
      "ColumnTotal(1)", "RowTotal(1)", "FormulaFlag(1,1,1)"};
  // FormulaText is asked for (3,2,0) alone, the one cell flagged as a formula. The cells outside
  // the totals, (4,1,0) and (2,1,1), are not asked about at all.
  EXPECT_EQ(control.calls, expected);
  // The second wait message follows the first with no hide between.
  std::vector<std::string> host;
  for (const auto& c : factory.calls.log)
    if (c.rfind("ShowWait", 0) == 0 || c == "HideWaitMessage" || c.rfind("cell:SaveExcelCopy", 0) == 0 ||
        c == "cell:SheetTotal()")
      host.push_back(c);
  EXPECT_EQ(host, (std::vector<std::string>{"ShowWaitMessage(正在导出Excel文件...)", "cell:SaveExcelCopy(" + path + ")",
                                            "ShowWaitMessage(正在设置Excel公式...)", "cell:SheetTotal()",
                                            "HideWaitMessage"}));

  const xls::Workbook ours = xls::LoadWorkbook(path);
  // Row and column from 0: this is the control's column 3, row 2. The control's copy held just its
  // value, 30.5, so the formula was added afterwards.
  EXPECT_EQ(ours.GetSheet(0).Get(1, 2).formula, "A1+B1");
  if (!xls::testing::HaveXlrd()) GTEST_SKIP() << "xlrd missing";
  XBook b = ReadWithXlrd(path);
  ASSERT_EQ(b.error, "");
  EXPECT_EQ(b.defaultWrap, 1);
  ASSERT_EQ(b.sheets.size(), 2u);
  EXPECT_EQ(b.sheets[0].name, "报表");
  using Cells = std::map<std::pair<int, int>, XCell>;
  // A cell inside the totals that the control left empty is still created, because it needs a
  // record to carry the wrap format.
  const XCell blankWrapped{6, "", 1, 0};
  // Keys are (row, column) from 0. Wrap is added to the format a cell already has, so the first
  // cell stays bold. The one at {0, 3} has the bold format rather than the default one, so
  // changing the default style does not reach it.
  EXPECT_EQ(b.sheets[0].cells, (Cells{{{0, 0}, {2, "10.0", 1, 1}},
                                      {{0, 1}, {2, "20.5", 1, 0}},
                                      {{0, 2}, blankWrapped},
                                      {{0, 3}, {1, "备注", 0, 1}},  // beyond the totals: as the control wrote it
                                      {{1, 0}, blankWrapped},
                                      {{1, 1}, blankWrapped},
                                      {{1, 2}, {2, "30.5", 1, 0}}}));
  // Beyond the totals in the default format: wraps with the default style.
  EXPECT_EQ(b.sheets[1].cells, (Cells{{{0, 0}, {1, "0012345", 1, 0}}, {{0, 1}, {1, "外", 1, 0}}}));
}

TEST_F(ExportTest, AControlWithoutSheetsHasItsCopySavedWithTheDefaultWrapOnly) {
  Cell(window);
  const std::string path = dir.File("空.xls");
  backend.dialogAnswers = {path};
  EXPECT_TRUE(Save());
  EXPECT_EQ(control.calls, (std::vector<std::string>{"SaveExcelCopy(" + path + ")", "SheetTotal()"}));
  // The control's copy has no wrap in its default style, so finding it here means the file was
  // saved again.
  EXPECT_TRUE(xls::LoadWorkbook(path).GetStyle(0).wrap) << "saved again after the copy";
  if (!xls::testing::HaveXlrd()) GTEST_SKIP() << "xlrd missing";
  XBook b = ReadWithXlrd(path);
  ASSERT_EQ(b.error, "");
  EXPECT_EQ(b.defaultWrap, 1);
  ASSERT_EQ(b.sheets.size(), 1u);
  EXPECT_TRUE(b.sheets[0].cells.empty());
}

TEST_F(ExportTest, AFailingStepOfTheCellRouteIsLoggedAndCleanedUp) {
  // A way to make one step fail, and what has to remain afterwards: the log line, the wait
  // messages, the control's calls and its copy.
  struct Case {
    const char* what;
    std::function<void(ExportTest&, const std::string& path)> arrange;
    std::string message;                 // the logged message after the prefix; "*" + text: contains text
    size_t waitMessages;                 // shown before the failure
    std::vector<std::string> lastCalls;  // the control's calls from SheetTotal on
    std::string copyAt;                  // where the control's copy stays untouched; empty: none written
  };
  const std::vector<Case> cases = {
      {"the control cannot write its copy",
       [](ExportTest& t, const std::string&) { t.control.raiseOn[cell::dispid::SaveExcelCopy] = "磁盘已满"; },
       "磁盘已满", 1, {}, ""},
      {"the control wrote no file",
       [](ExportTest& t, const std::string&) { t.control.writeNoFile = true; },
       "*无法读取文件", 1, {}, ""},
      {"the formula pass fails",
       [](ExportTest& t, const std::string&) { t.control.raiseOn[cell::dispid::FormulaFlag] = "公式读取失败"; },
       "公式读取失败", 2, {"SheetTotal()", "ColumnTotal(0)", "RowTotal(0)", "FormulaFlag(1,1,0)"}, "out/报表.xls"},
      {"the final save fails",
       [](ExportTest& t, const std::string& path) {
         // Once the copy is loaded, its folder gives way to a plain file.
         t.control.onCall = [&t, path](const std::string& call) {
           // SheetTotal is the control's first call after the copy has been loaded. Acting here
           // leaves the load intact and makes the later save fail.
           if (call != "SheetTotal()") return;
           // The copy moves along with its folder, so copyAt looks for it under moved. The plain
           // file then put in the folder's place makes the path impossible to write.
           std::filesystem::rename(std::filesystem::path(path).parent_path(), t.dir.File("moved"));
           std::ofstream(std::filesystem::path(path).parent_path()) << "not a folder";
         };
       },
       "*无法写入文件", 2, {}, "moved/报表.xls"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fresh();
    // The case before may have left a copy behind, and the last one turns the folder into a file,
    // so each starts from an empty tree.
    std::filesystem::remove_all(dir.path());
    std::filesystem::create_directories(dir.File("out"));
    ReportSheets();
    Cell(window);
    Book(window, "later");
    const std::string path = dir.File("out/报表.xls");
    // A second answer is ready for the later book, so the count of one dialog shows that the walk
    // stopped by itself and not for lack of an answer.
    backend.dialogAnswers = {path, dir.File("later.xls")};
    c.arrange(*this, path);
    EXPECT_FALSE(Save());
    EXPECT_EQ(backend.dialogs.size(), 1u) << "the walk ends at the error";
    ASSERT_EQ(factory.log.lines.size(), 1u);
    const std::string& line = factory.log.lines[0];
    ASSERT_EQ(line.rfind(kLogPrefix, 0), 0u) << line;
    if (c.message[0] == '*')
      EXPECT_NE(line.find(c.message.substr(1)), std::string::npos) << line;
    else
      EXPECT_EQ(line, kLogPrefix + c.message);
    EXPECT_EQ(factory.main.waiting.size(), c.waitMessages);
    // One hide covers one or two wait messages, as the second replaces the first.
    EXPECT_EQ(factory.main.hidden, 1) << "hidden once, whichever step failed";
    if (!c.lastCalls.empty()) {
      // Leaves out the first call, SaveExcelCopy, whose text holds the path of this run. The cases
      // with an empty list skip the comparison.
      std::vector<std::string> tail(control.calls.begin() + 1, control.calls.end());
      EXPECT_EQ(tail, c.lastCalls);
    }
    if (c.copyAt.empty()) {
      EXPECT_FALSE(std::filesystem::exists(path));
      EXPECT_EQ(control.Count("SheetTotal"), 0) << "nothing asked after the copy could not be read";
      continue;
    }
    // The control's copy is as it wrote it: no wrap anywhere, no formula.
    const xls::Workbook copy = xls::LoadWorkbook(dir.File(c.copyAt));
    EXPECT_FALSE(copy.GetStyle(0).wrap);
    EXPECT_FALSE(copy.GetStyle(copy.GetSheet(0).Get(0, 1).style).wrap);
    // The loaded workbook is changed in memory and written at the end, so a failure in the formula
    // pass or in the save must not leave a half-changed file.
    EXPECT_EQ(copy.GetSheet(0).Get(1, 2).formula, "");
    EXPECT_EQ(copy.GetSheet(0).ValueAt(1, 2), xls::Value(30.5));
  }
}

TEST_F(ExportTest, OtherExceptionsPassUnloggedAndTheCellRouteStillCleansUp) {
  struct Case {
    // Tells how far the export gets: SaveExcelCopy fails under the first wait message, the other
    // two under the second.
    const char* call;     // the control's call that throws
    size_t waitMessages;  // shown before it
  };
  for (const Case& c : {Case{"SaveExcelCopy", 1}, Case{"SheetTotal", 2}, Case{"FormulaText", 2}}) {
    SCOPED_TRACE(c.call);
    Fresh();
    ReportSheets();
    Cell(window);
    backend.dialogAnswers = {dir.File("报表.xls")};
    control.onCall = [&](const std::string& call) {
      // An int is not derived from std::exception, so a handler for that type does not take it and
      // it travels on to the caller. The bracket makes the name match as a whole.
      if (call.rfind(std::string(c.call) + "(", 0) == 0) throw 42;
    };
    // The exception has to arrive as thrown, not turned into a false result.
    EXPECT_THROW(window->SaveToExcel(), int);
    EXPECT_TRUE(factory.Balanced());
    EXPECT_TRUE(factory.log.lines.empty());
    EXPECT_EQ(factory.main.waiting.size(), c.waitMessages);
    // The wait message is hidden even though no handler logged the error, so the clean-up must run
    // while the exception passes through.
    EXPECT_EQ(factory.main.hidden, 1);
  }
}

}  // namespace
