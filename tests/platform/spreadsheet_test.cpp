// The spreadsheet book: cells from text, word wrap, recalculation, and the
// .xls round trip, with gnumeric as a second opinion on formula results.
#include "platform/spreadsheet.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "platform/xls/biff_reader.h"
#include "platform/xls/workbook.h"
#include "platform/xlsx/xlsx_scan.h"
#include "xls/xls_test_util.h"
#include "xlsx/xlsx_test_util.h"

using namespace vcl;
using xls::testing::TempDir;

namespace {

void Set(TcxSpreadSheetBook& b, int page, int col, int row, const std::string& text) {
  b.GetPage(page)->DataStorage()->SetCellTextEx(col, row, text, false, true);
}
Variant At(TcxSpreadSheetBook& b, int page, int col, int row) { return b.GetPage(page)->CellValue(col, row); }
bool Wraps(TcxSpreadSheetBook& b, int page, int col, int row) {
  std::unique_ptr<TcxSSCellObject> c(b.GetPage(page)->GetCellObject(col, row));
  return c->GetStyle()->WordBreak();
}
void Wrap(TcxSpreadSheetBook& b, int page, int col, int row, bool on = true) {
  std::unique_ptr<TcxSSCellObject> c(b.GetPage(page)->GetCellObject(col, row));
  c->GetStyle()->SetWordBreak(on);
}

std::string Contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Two pages of ticket sales: prices and counts, a total per line, and a
// summary page that refers back to them.
void SalesBook(TcxSpreadSheetBook& b) {
  b.GetPage(0);
  b.AddPage("汇总");
  Set(b, 0, 0, 0, "80");
  Set(b, 0, 1, 0, "3");
  Set(b, 0, 2, 0, "=A1*B1");
  Set(b, 0, 0, 1, "45.5");
  Set(b, 0, 1, 1, "2");
  Set(b, 0, 2, 1, "=A2*B2");
  Set(b, 1, 0, 0, "=SUM(Sheet1!C1:C2)");
  Set(b, 1, 1, 0, "=A1/Sheet1!B1+ROUND(Sheet1!A2,0)");
  Set(b, 1, 2, 0, "=IF(A1>300,\"达标\",\"未达标\")");
}

TEST(SpreadSheetBook, PagesStartWithOneAndAreCountedFromZero) {
  TcxSpreadSheetBook b;
  ASSERT_EQ(b.PageCount(), 1);
  EXPECT_EQ(b.GetPage(0)->Caption(), "Sheet1");
  EXPECT_EQ(b.GetPage(0)->LastRow(), -1);
  TcxSSBookSheet* second = b.AddPage("明细");
  EXPECT_EQ(b.PageCount(), 2);
  EXPECT_EQ(b.GetPage(1), second);
  EXPECT_EQ(second->Caption(), "明细");
  EXPECT_THROW(b.GetPage(2), EPlatformError);
  EXPECT_THROW(b.GetPage(-1), EPlatformError);
  EXPECT_THROW(b.GetPage(0)->GetCellObject(256, 0), EPlatformError);
  EXPECT_THROW(b.GetPage(0)->GetCellObject(0, 65536), EPlatformError);
  EXPECT_THROW(b.GetPage(0)->CellValue(-1, 0), EPlatformError);
}

TEST(SpreadSheetBook, TextIsReadAsAFormulaOrANumberOnlyWhenAnalysed) {
  struct Case {
    std::string text;
    bool asString, analyze;
    Variant value;
    std::string formula;
  };
  const Case cases[] = {
      {"12.5", false, true, 12.5, ""},
      {"0012345", false, true, 12345.0, ""},
      {"0012345", true, true, "0012345", ""},
      {"12.5", false, false, "12.5", ""},
      {"=A1*2", false, true, 42.0, "=A1*2"},
      {"=A1*2", true, true, "=A1*2", ""},
      {"=A1*2", false, false, "=A1*2", ""},
      {"=", false, true, "=", ""},
      {"门票", false, true, "门票", ""},
      {"", false, true, Variant(), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text + (c.asString ? " as string" : "") + (c.analyze ? " analysed" : ""));
    TcxSpreadSheetBook b;
    Set(b, 0, 0, 0, "21");
    b.GetPage(0)->DataStorage()->SetCellTextEx(1, 3, c.text, c.asString, c.analyze);
    EXPECT_EQ(At(b, 0, 1, 3), c.value);
    EXPECT_EQ(b.GetPage(0)->CellFormula(1, 3), c.formula);
  }
}

TEST(SpreadSheetBook, WordWrapOnCellsKeepsTheirContentAndTheDefaultStyleIsSeparate) {
  TcxSpreadSheetBook b;
  Set(b, 0, 0, 0, "2");
  Set(b, 0, 1, 0, "=A1+1");
  Set(b, 0, 2, 0, "售票员");
  for (int col : {0, 1, 2, 5}) Wrap(b, 0, col, 0);
  for (int col : {0, 1, 2, 5}) EXPECT_TRUE(Wraps(b, 0, col, 0)) << col;
  EXPECT_EQ(At(b, 0, 0, 0), Variant(2.0));
  EXPECT_EQ(b.GetPage(0)->CellFormula(1, 0), "=A1+1");
  EXPECT_EQ(At(b, 0, 1, 0), Variant(3.0));
  EXPECT_EQ(At(b, 0, 2, 0), Variant("售票员"));
  EXPECT_TRUE(At(b, 0, 5, 0).IsNull()) << "a wrapped empty cell stays empty";
  EXPECT_FALSE(Wraps(b, 0, 3, 0));
  EXPECT_FALSE(b.GetDefaultStyle()->WordBreak());

  b.GetDefaultStyle()->SetWordBreak(true);
  EXPECT_TRUE(b.GetDefaultStyle()->WordBreak());
  EXPECT_TRUE(Wraps(b, 0, 3, 0)) << "an unformatted cell follows the default style";
  Wrap(b, 0, 0, 0, false);
  EXPECT_FALSE(Wraps(b, 0, 0, 0));
  EXPECT_TRUE(b.GetDefaultStyle()->WordBreak());
  EXPECT_EQ(At(b, 0, 0, 0), Variant(2.0));
}

TEST(SpreadSheetBook, RecalculationFollowsUpdatesAndTheAutomaticSwitch) {
  TcxSpreadSheetBook b;
  Set(b, 0, 0, 0, "1");
  Set(b, 0, 1, 0, "=A1*10");
  EXPECT_EQ(At(b, 0, 1, 0), Variant(10.0)) << "automatic: at once";

  b.BeginUpdate();
  b.BeginUpdate();
  Set(b, 0, 0, 0, "2");
  EXPECT_EQ(At(b, 0, 1, 0), Variant(10.0));
  b.EndUpdate();
  EXPECT_EQ(At(b, 0, 1, 0), Variant(10.0)) << "still inside the outer update";
  b.EndUpdate();
  EXPECT_EQ(At(b, 0, 1, 0), Variant(20.0));

  b.SetAutoRecalc(false);
  Set(b, 0, 0, 0, "3");
  b.BeginUpdate();
  b.EndUpdate();
  EXPECT_EQ(At(b, 0, 1, 0), Variant(20.0)) << "manual: not even at the end of an update";
  b.Recalc();
  EXPECT_EQ(At(b, 0, 1, 0), Variant(30.0));
  Set(b, 0, 0, 0, "4");
  b.SetAutoRecalc(true);
  EXPECT_EQ(At(b, 0, 1, 0), Variant(40.0)) << "switching back on catches up";
}

TEST(SpreadSheetBook, FormulasAcrossPagesAndChainsAreComputed) {
  TcxSpreadSheetBook b;
  b.SetAutoRecalc(false);
  SalesBook(b);
  // A chain written back to front: each link depends on the next cell.
  for (int r = 0; r < 50; ++r) Set(b, 1, 4, r, r == 49 ? "=Sheet1!B2" : "=E" + std::to_string(r + 2) + "+1");
  // A circular pair gives an error, not a hang.
  Set(b, 1, 5, 0, "=F2");
  Set(b, 1, 5, 1, "=F1");
  b.Recalc();
  EXPECT_EQ(At(b, 0, 2, 0), Variant(240.0));
  EXPECT_EQ(At(b, 0, 2, 1), Variant(91.0));
  EXPECT_EQ(At(b, 1, 0, 0), Variant(331.0));
  EXPECT_DOUBLE_EQ(At(b, 1, 1, 0).ToNumber(), 331.0 / 3 + 46);
  EXPECT_EQ(At(b, 1, 2, 0), Variant("达标"));
  EXPECT_EQ(At(b, 1, 4, 0), Variant(51.0));
  EXPECT_EQ(At(b, 1, 5, 0), Variant("#REF!"));
}

TEST(SpreadSheetBook, AnUnknownFunctionKeepsItsTextAndShowsNameError) {
  TcxSpreadSheetBook b;
  Set(b, 0, 0, 0, "=售票合计(A2:A3)");
  Set(b, 0, 1, 0, "=NOSUCHFUNC(1)+1");
  Set(b, 0, 2, 0, "=A1+1");
  b.Recalc();
  EXPECT_EQ(b.GetPage(0)->CellFormula(0, 0), "=售票合计(A2:A3)");
  EXPECT_EQ(b.GetPage(0)->CellFormula(1, 0), "=NOSUCHFUNC(1)+1");
  EXPECT_EQ(At(b, 0, 0, 0), Variant("#NAME?"));
  EXPECT_EQ(At(b, 0, 1, 0), Variant("#NAME?"));
  EXPECT_EQ(At(b, 0, 2, 0), Variant("#NAME?")) << "the error travels to dependants";
}

TEST(SpreadSheetBook, SaveAndLoadKeepFormulasValuesAndWrap) {
  TempDir dir;
  const std::string path = dir.File("销售.xls");
  TcxSpreadSheetBook b;
  SalesBook(b);
  Set(b, 0, 3, 0, "0012345");
  b.GetPage(0)->DataStorage()->SetCellTextEx(4, 0, "0012345", true, false);
  Wrap(b, 0, 2, 1);
  b.SaveToFile(path);

  TcxSpreadSheetBook back;
  back.LoadFromFile(path);
  ASSERT_EQ(back.PageCount(), 2);
  EXPECT_EQ(back.GetPage(1)->Caption(), "汇总");
  for (int page = 0; page < 2; ++page)
    for (int row = 0; row < 2; ++row)
      for (int col = 0; col < 5; ++col) {
        SCOPED_TRACE(testing::Message() << page << ":" << col << "," << row);
        EXPECT_EQ(back.GetPage(page)->CellFormula(col, row), b.GetPage(page)->CellFormula(col, row));
        EXPECT_EQ(At(back, page, col, row), At(b, page, col, row));
        EXPECT_EQ(Wraps(back, page, col, row), Wraps(b, page, col, row));
      }
  EXPECT_EQ(back.GetPage(1)->CellFormula(0, 0), "=SUM(Sheet1!C1:C2)");
  EXPECT_EQ(At(back, 0, 4, 0), Variant("0012345"));
  // The loaded formulas are live.
  Set(back, 0, 1, 0, "4");
  EXPECT_EQ(At(back, 1, 0, 0), Variant(411.0));
}

// A book saved under an .xlsx name is an Office Open XML workbook.
TEST(SpreadSheetBook, AnXlsxNameSavesOfficeOpenXml) {
  TempDir dir;
  const std::string path = dir.File("销售.xlsx");
  TcxSpreadSheetBook b;
  SalesBook(b);
  b.SaveToFile(path);
  std::map<std::pair<size_t, uint32_t>, xls::Cell> first;
  const size_t sheets = xlsx::ScanWorkbook(xls::LoadFile(path), {true}, [&](size_t s, uint32_t row, uint32_t, const xls::Cell& c) {
    first[{s, row}] = c;
  });
  ASSERT_EQ(sheets, 2u);
  EXPECT_EQ(first.at({1, 0}).formula, "SUM(Sheet1!C1:C2)");
  EXPECT_EQ(first.at({1, 0}).value, xls::Value(At(b, 1, 0, 0).ToNumber())) << "its value cached";
}

TEST(SpreadSheetBook, LoadsAnXlsxWorkbookByItsContent) {
  using namespace xlsx::testing;
  TempDir dir;
  const std::string path = dir.File("导入.xls");
  auto items = MinimalBook(std::string("<worksheet xmlns=\"") + kMain + "\"><cols><col min=\"1\" max=\"16384\" width=\"9\"/></cols>" +
                          "<sheetData><row r=\"1\"><c r=\"A1\"><v>3</v></c><c r=\"B1\"><f>A1*2</f><v>6</v></c></row></sheetData></worksheet>");
  items[1].data = WorkbookXml("<sheet name=\"明细\" sheetId=\"1\" r:id=\"rId1\"/>");
  WriteFile(path, Zip(items));
  TcxSpreadSheetBook b;
  b.LoadFromFile(path);
  ASSERT_EQ(b.PageCount(), 1);
  EXPECT_EQ(b.GetPage(0)->Caption(), "明细");
  EXPECT_EQ(b.GetPage(0)->CellFormula(1, 0), "=A1*2");
  EXPECT_EQ(At(b, 0, 1, 0), Variant(6.0));
  // The loaded formula is live.
  Set(b, 0, 0, 0, "4");
  EXPECT_EQ(At(b, 0, 1, 0), Variant(8.0));
  // Its sheets are an .xlsx sheet's size: widths on every column (as
  // LibreOffice writes them) still save as .xls, which leaves out those past
  // its 256 columns; a cell past the .xls grid is refused under an .xls name.
  b.SaveToFile(dir.File("宽度.xls"));
  Set(b, 0, 300, 70000, "9");
  EXPECT_THROW(b.GetPage(0)->GetCellObject(16384, 0), EPlatformError);
  std::unique_ptr<TcxSSCellObject>(b.GetPage(0)->GetCellObject(16383, 1048575));
  try {
    b.SaveToFile(dir.File("另存.xls"));
    ADD_FAILURE() << "saved";
  } catch (const EPlatformError& e) {
    EXPECT_NE(std::string(e.what()).find("工作表 明细 的内容超出 .xls 工作簿的 65536 行 × 256 列，请保存为 .xlsx 工作簿"), std::string::npos) << e.what();
  }
  EXPECT_FALSE(std::filesystem::exists(dir.File("另存.xls")));
  b.SaveToFile(dir.File("另存.xlsx"));
  TcxSpreadSheetBook back;
  back.LoadFromFile(dir.File("另存.xlsx"));
  EXPECT_EQ(At(back, 0, 300, 70000), Variant(9.0));
  EXPECT_EQ(back.Workbook().GetSheet(0).ColumnWidth(16383), 9.0);
}

TEST(SpreadSheetBook, AFailedLoadRaisesAClearErrorAndKeepsTheBook) {
  TempDir dir;
  const std::string garbage = dir.File("坏.xls");
  std::ofstream(garbage) << std::string(600, 'x');
  const std::string folder = dir.File("目录.xls");
  std::filesystem::create_directory(folder);
  struct Case {
    std::string path, says;
  };
  for (const Case& c : {Case{dir.File("没有.xls"), "无法读取文件 " + dir.File("没有.xls")},
                        Case{garbage, "文件 " + garbage + " 不是有效的Excel工作簿"},
                        Case{folder, folder}}) {
    SCOPED_TRACE(c.path);
    TcxSpreadSheetBook b;
    SalesBook(b);
    TcxSSBookSheet* page = b.GetPage(1);
    try {
      b.LoadFromFile(c.path);
      ADD_FAILURE() << "loaded";
    } catch (const EPlatformError& e) {
      EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
    }
    ASSERT_EQ(b.PageCount(), 2);
    EXPECT_EQ(b.GetPage(1), page) << "the pages are the ones the book had";
    EXPECT_EQ(At(b, 1, 0, 0), Variant(331.0));
    Set(b, 0, 1, 0, "4");
    EXPECT_EQ(At(b, 1, 0, 0), Variant(411.0)) << "and still recalculate";
  }
}

TEST(SpreadSheetBook, AFailedSaveLeavesWhatWasThere) {
  TempDir dir;
  TcxSpreadSheetBook b;
  SalesBook(b);
  // The target is a folder: the old content stays, no temporary file is left.
  const std::string folder = dir.File("目录.xls");
  std::filesystem::create_directory(folder);
  std::ofstream(folder + "/inside") << "keep";
  EXPECT_THROW(b.SaveToFile(folder), EPlatformError);
  EXPECT_TRUE(std::filesystem::is_directory(folder));
  EXPECT_TRUE(std::filesystem::exists(folder + "/inside"));
  // The target's folder is a plain file.
  const std::string plain = dir.File("plain");
  std::ofstream(plain) << "keep";
  EXPECT_THROW(b.SaveToFile(plain + "/x.xls"), EPlatformError);
  EXPECT_EQ(Contents(plain), "keep");
  // A formula the file format cannot hold: an earlier save stays as it was.
  const std::string path = dir.File("销售.xls");
  b.SaveToFile(path);
  const std::string before = Contents(path);
  Set(b, 0, 5, 5, "=NOSUCHFUNC(1)");
  EXPECT_THROW(b.SaveToFile(path), EPlatformError);
  EXPECT_EQ(Contents(path), before);
  TcxSpreadSheetBook back;
  back.LoadFromFile(path);
  EXPECT_EQ(back.GetPage(0)->CellFormula(5, 5), "");
  EXPECT_EQ(At(back, 1, 0, 0), Variant(331.0));
  size_t entries = 0;
  for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(dir.path())) ++entries;
  EXPECT_EQ(entries, 3u) << "no temporary file left behind";
}

TEST(SpreadSheetBook, GnumericComputesTheSameFormulaValues) {
  if (xls::testing::Run("command -v ssconvert >/dev/null 2>&1").second != 0) GTEST_SKIP() << "gnumeric's ssconvert missing";
  TempDir dir;
  const std::string path = dir.File("sales.xls");
  TcxSpreadSheetBook b;
  SalesBook(b);
  Set(b, 1, 3, 0, "=AVERAGE(Sheet1!A1:B2)*2-MAX(Sheet1!C1:C2)/4");
  b.SaveToFile(path);
  // One CSV per sheet, every formula recomputed by gnumeric.
  auto [out, status] = xls::testing::Run("cd '" + dir.path().string() + "' && HOME='" + dir.path().string() +
                                         "' ssconvert --recalc -S sales.xls 'g%n.csv' 2>&1");
  ASSERT_EQ(status, 0) << out;
  for (int page = 0; page < 2; ++page) {
    std::ifstream in(dir.File("g" + std::to_string(page) + ".csv"));
    ASSERT_TRUE(in) << out;
    std::string line;
    int row = 0;
    for (; std::getline(in, line); ++row) {
      auto fields = xls::testing::SplitTabs([&] {
        std::string s = line;
        std::replace(s.begin(), s.end(), ',', '\t');
        return s;
      }());
      for (size_t col = 0; col < fields.size(); ++col) {
        const Variant ours = At(b, page, static_cast<int>(col), row);
        SCOPED_TRACE(testing::Message() << "page " << page << " " << col << "," << row << ": " << fields[col]);
        if (ours.kind() == Variant::Kind::Float)
          EXPECT_NEAR(std::stod(fields[col]), ours.ToNumber(), 1e-9);
        else
          EXPECT_EQ(fields[col], ours.ToText());
      }
    }
    EXPECT_EQ(row, page == 0 ? 2 : 1) << "rows gnumeric wrote for page " << page;
  }
}

}  // namespace
