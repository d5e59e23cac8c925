// Import from Excel: each book the window owns is offered the open dialog in
// turn until one is loaded.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "cell/CELL50Lib_TLB.h"
#include "cell_standin.h"
#include "fake_host.h"
#include "framework/DllWindow.h"
#include "module/ModuleState.h"
#include "platform/grid.h"
#include "platform/spreadsheet.h"
#include "platform/xls/biff_writer.h"
#include "platform/xlsx/xlsx_writer.h"
#include "window_fixture.h"
#include "xls/xls_test_util.h"

using namespace vcl;
using xls::testing::TempDir;

namespace {

// Writes real workbooks to a temporary directory, scripts the dialog's answers, runs ImportData on
// a window and looks at which book changed. The text in the first cell is the marker: a book
// starts with its own text and the file brings another, so FirstCell tells whether that book was
// loaded. Book creates the candidates in the order the walk meets them, and Import runs the call
// and checks that the host references were given back. The table tests call Fresh before each row
// because dialogs and log lines are counted per row.
std::string FirstCell(TcxSpreadSheetBook* b) { return b->GetPage(0)->CellText(0, 0); }

// Public: the case tables build through a reference to the fixture.
class ImportTest : public fake::WindowFixture<fake::DialogBackend> {
 public:
  // gtest calls just the most derived SetUp, so the base one has to be called from here.
  void SetUp() override {
    file = dir.File("数据.xls");
    Write(file, "导入的数据");
    WindowFixture::SetUp();
  }
  // The end of the path alone picks the format, and the match is exact: a name such as " 报表 .xls
  // ", with its trailing blank, falls to the xls writer.
  static void Write(const std::string& path, const std::string& text) {
    xls::Workbook b;
    b.AddSheet("导入").SetText(0, 0, text);
    path.ends_with(".xlsx") ? xlsx::SaveWorkbook(b, path) : xls::SaveWorkbook(b, path);
  }
  // The owner decides whether the walk can find the book, and it also frees it, so the tests
  // delete none.
  TcxSpreadSheetBook* Book(TComponent* owner, const std::string& text, intptr_t tag = 0) {
    auto* b = new TcxSpreadSheetBook(owner);
    b->GetPage(0)->DataStorage()->SetCellTextEx(0, 0, text, true, false);
    b->SetTag(tag);
    return b;
  }
  bool Import() {
    const bool ok = window->ImportData();
    EXPECT_TRUE(factory.Balanced());
    return ok;
  }

  TempDir dir;
  std::string file;
};

TEST_F(ImportTest, OnlyBooksTheWindowOwnsAreOffered) {
  new TcxGrid(window);
  auto* cell = new TCell(window);
  test::CellStandIn control;
  cell->SetOleObject(&control);
  auto* frame = new TFrame(window);
  TcxSpreadSheetBook* inFrame = Book(frame, "框架里的");
  // A loadable file is ready, so an empty dialog list means that nothing was offered, not that an
  // answer was lacking. ImportData still returns true: having no book to fill is no failure.
  backend.dialogAnswers = {file};
  EXPECT_TRUE(Import());
  EXPECT_TRUE(backend.dialogs.empty());
  EXPECT_EQ(FirstCell(inFrame), "框架里的");
  EXPECT_TRUE(control.calls.empty());
  // The cell belongs to the window, which outlives this test body, while control is a local.
  // Freeing the cell here keeps it from holding a pointer to a destroyed control.
  TObject::Free(cell);
}

TEST_F(ImportTest, TheDialogIsOfferedToEachBookInTurnUntilOneLoads) {
  struct Case {
    const char* what;
    std::vector<std::string> answers;  // "\x1b" cancels
    intptr_t firstTag;
    size_t dialogs;
  };
  const std::string f = dir.File("数据.xls"), x = dir.File("数据.xlsx");
  Write(x, "导入的数据");
  // A row with answers {"\x1b", f} uses up the cancel on the first book and f on the second, which
  // gives 2 dialogs and a loaded second book. In the excluded row the first f is used up as well,
  // yet the first book keeps its text.
  const std::vector<Case> cases = {
      {"the first book loads and the walk ends", {f, f}, 0, 1},
      {"an .xlsx picked through its filter", {x, f}, 0, 1},
      {"cancelled on the first", {"\x1b", f}, 0, 2},
      {"blanks only on the first", {" \t ", f}, 0, 2},
      {"an empty name on the first", {"", f}, 0, 2},
      {"the first is excluded, after its dialog", {f, f}, ExcludedViewTag, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fresh();
    TcxSpreadSheetBook* first = Book(window, "一", c.firstTag);
    new TcxGrid(window);
    TcxSpreadSheetBook* second = Book(window, "二");
    TcxSpreadSheetBook* third = Book(window, "三");
    backend.dialogAnswers = c.answers;
    EXPECT_TRUE(Import());
    ASSERT_EQ(backend.dialogs.size(), c.dialogs);
    for (const auto& d : backend.dialogs) {
      EXPECT_EQ(d.title, "导入Excel");
      EXPECT_EQ(d.filter, "Mircrosoft Excel工作簿(*.xls)|*.xls|Excel 工作簿(*.xlsx)|*.xlsx");
      EXPECT_EQ(d.defaultExt, "");
    }
    EXPECT_EQ(backend.dialogs[0].fileName, "");
    // The number of dialogs tells which book took the file: 1 means the first, 2 means the second.
    // The third must stay as it was in both cases.
    const bool firstLoads = c.dialogs == 1;
    EXPECT_EQ(FirstCell(first), firstLoads ? "导入的数据" : "一");
    EXPECT_EQ(FirstCell(second), firstLoads ? "二" : "导入的数据");
    // Loading replaces the sheet's name along with its cells, so the caption shows it too.
    EXPECT_EQ(second->GetPage(0)->Caption(), firstLoads ? "Sheet1" : "导入");
    EXPECT_EQ(FirstCell(third), "三");
    EXPECT_TRUE(factory.log.lines.empty());
  }
}

TEST_F(ImportTest, EachCallHasAFreshDialog) {
  Book(window, "一");
  // The second call is cancelled for the only book and still returns true, so cancelling does not
  // count as an error.
  backend.dialogAnswers = {file, "\x1b"};
  EXPECT_TRUE(Import());
  EXPECT_TRUE(Import());
  ASSERT_EQ(backend.dialogs.size(), 2u);
  EXPECT_EQ(backend.dialogs[1].fileName, "") << "nothing left from the call before";
}

TEST_F(ImportTest, TheNameIsLoadedAsTheDialogReturnedIt) {
  // A file whose name has blanks around it; the trimmed name does not exist.
  const auto cwd = std::filesystem::current_path();
  // The file is named relative to the current directory so that the name itself begins with a
  // blank. The directory belongs to the whole process and is put back before the results are
  // checked.
  std::filesystem::current_path(dir.path());
  Write(" 报表 .xls ", "带空格的文件");
  TcxSpreadSheetBook* book = Book(window, "一");
  backend.dialogAnswers = {" 报表 .xls "};
  const bool ok = Import();
  std::filesystem::current_path(cwd);
  EXPECT_TRUE(ok);
  EXPECT_TRUE(factory.log.lines.empty());
  EXPECT_EQ(FirstCell(book), "带空格的文件");
}

TEST_F(ImportTest, AFailingLoadIsLoggedAndKeepsTheBook) {
  const std::string garbage = dir.File("坏.xls");
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before the import reads it.
  std::ofstream(garbage) << "这不是一个工作簿";
  struct Case {
    const char* what;
    std::string path;
    std::string says;
  };
  for (const Case& c : {Case{"missing", dir.File("没有.xls"), "无法读取文件 " + dir.File("没有.xls")},
                        Case{"garbage", garbage, "文件 " + garbage + " 不是有效的Excel工作簿"}}) {
    SCOPED_TRACE(c.what);
    Fresh();
    TcxSpreadSheetBook* book = Book(window, "原来的");
    Book(window, "二");
    // The second answer would load, so the single dialog counted below shows that the second book
    // was not reached.
    backend.dialogAnswers = {c.path, file};
    EXPECT_FALSE(Import());
    ASSERT_EQ(factory.log.lines.size(), 1u);
    // rfind with position 0 tests for a prefix; the line may go on after the message.
    EXPECT_EQ(factory.log.lines[0].rfind("ImportData|导入Excel数据发生异常错误|" + c.says, 0), 0u) << factory.log.lines[0];
    EXPECT_EQ(FirstCell(book), "原来的");
    EXPECT_EQ(backend.dialogs.size(), 1u) << "the walk ends at the error";
  }
}

}  // namespace
