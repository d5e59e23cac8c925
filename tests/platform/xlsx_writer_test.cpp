// The .xlsx writer on cells that XML and zip make hard, read back by the
// export's own scan and by openpyxl.
#include "platform/xlsx/xlsx_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <sstream>

#include "platform/xls/biff_reader.h"
#include "platform/xls/biff_writer.h"
#include "platform/xlsx/xlsx_scan.h"
#include "xls/xls_test_util.h"

namespace {

using xls::testing::TempDir;

// The position in kCases is also the row: case i goes to row i, column 1 of the first sheet, and
// both readers look it up there.
struct Case {
  xls::Value value;
  std::string formula;  // with the value cached
  std::string openpyxl;  // what openpyxl reads (the cached value)
};

// The openpyxl column holds a tab as backslash and t, and a line feed as backslash and n, because
// the dump is parsed by lines and tabs. The cached 3.5 is not what SUBTOTAL would give over B1:B2,
// which hold the text of the first two rows, so a reader that recalculated instead of taking the
// cached value would fail that row.
const Case kCases[] = {
    {xls::Value("a<b & c>d \"q\" 'a'"), "", "a<b & c>d \"q\" 'a'"},
    {xls::Value("  blanks kept  "), "", "  blanks kept  "},
    {xls::Value("tab\tand\nline"), "", "tab\\tand\\nline"},
    {xls::Value("_x0041_ as typed"), "", "_x0041_ as typed"},
    {xls::Value("旅行社 : 奥布莱恩(O'Brien)"), "", "旅行社 : 奥布莱恩(O'Brien)"},
    // A character XML cannot hold goes in the _xHHHH_ escape, which openpyxl
    // leaves as it stands (Excel and LibreOffice read the character).
    {xls::Value("bell\x07"), "", "bell_x0007_"},
    {xls::Value(123456789.125), "", "123456789.125"},
    {xls::Value(-0.1), "", "-0.1"},
    {xls::Value(1e300), "", "1e+300"},
    {xls::Value(true), "", "TRUE"},
    {xls::Value(xls::ErrorCode::Div0), "", "#DIV/0!"},
    {xls::Value(3.5), "SUBTOTAL(9,'O''Brien''s (2)'!B1:B2)", "3.5"},
    {xls::Value("甲&乙"), "A1&\"&\"", "甲&乙"},
    {xls::Value(false), "1>2", "FALSE"},
};

TEST(XlsxWriter, EveryCellReadsBackAsWritten) {
  xls::Workbook book(xlsx::kLimits);
  xls::Sheet& sheet = book.AddSheet("O'Brien's (2)");
  // This text stands in column 0, which the scan below does not ask for, so it would trip the
  // column check if the scan reported it. The sheet still counts towards the two that ScanWorkbook
  // returns.
  book.AddSheet("第二页").SetText(0, 0, "次页");
  for (size_t i = 0; i < std::size(kCases); ++i) {
    const Case& c = kCases[i];
    if (c.formula.empty())
      sheet.Set(static_cast<uint32_t>(i), 1, c.value);
    else
      sheet.SetFormula(static_cast<uint32_t>(i), 1, c.formula, c.value);
  }
  xls::PageSetup page;
  // Rows count from 0 here and both ends are included: {0, 1} is expected back as $1:$2 in the
  // page line.
  page.titleRows = {{0, 1}};
  page.footer = "&L左 &R第 &P 页";
  sheet.SetPageSetup(page);
  TempDir dir;
  const std::string path = dir.File("cells.xlsx");
  xlsx::SaveWorkbook(book, path);

  std::map<std::pair<size_t, uint32_t>, xls::Cell> scanned;
  // The flags select columns by index, so {false, true} asks for column 1 and leaves out column 0.
  const size_t sheets = xlsx::ScanWorkbook(xls::LoadFile(path), {false, true},
                                           [&](size_t s, uint32_t row, uint32_t col, const xls::Cell& c) {
                                             EXPECT_EQ(col, 1u) << "only the column asked for";
                                             scanned[{s, row}] = c;
                                           });
  EXPECT_EQ(sheets, 2u);
  for (size_t i = 0; i < std::size(kCases); ++i) {
    SCOPED_TRACE("row " + std::to_string(i));
    // A row the scan did not report makes at() throw, which ends the test here rather than
    // comparing against an empty cell.
    const xls::Cell& c = scanned.at({0, static_cast<uint32_t>(i)});
    EXPECT_EQ(c.value, kCases[i].value);
    EXPECT_EQ(c.formula, kCases[i].formula);
  }

  // The scan's checks have already run by now, so a machine without openpyxl skips just the second
  // reader.
  if (xls::testing::Run("/usr/bin/python3 -c 'import openpyxl' 2>/dev/null").second != 0) GTEST_SKIP() << "openpyxl missing";
  auto [dump, status] = xls::testing::Run("/usr/bin/python3 " SOURCE_DIR "/tests/app/sheet_dump.py openpyxl '" + path + "' 2>&1");
  ASSERT_EQ(status, 0) << dump;
  std::map<uint32_t, std::vector<std::string>> cells;
  std::string pageLine;
  std::istringstream in(dump);
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> f = xls::testing::SplitTabs(line);
    // Fields are the kind, the sheet index and the row, with the value in f[4] and the formula in
    // f[5]. Lines of the second sheet are dropped, or its row 0 would replace the first case.
    if (f[0] == "cell" && f[1] == "0") cells[static_cast<uint32_t>(std::stoul(f[2]))] = f;
    if (f[0] == "page" && f[1] == "0") pageLine = line;
  }
  for (size_t i = 0; i < std::size(kCases); ++i) {
    SCOPED_TRACE("row " + std::to_string(i));
    ASSERT_TRUE(cells.contains(static_cast<uint32_t>(i)));
    const auto& f = cells[static_cast<uint32_t>(i)];
    EXPECT_EQ(f[4], kCases[i].openpyxl);
    // The dump shows a formula with its leading '=', which the writer is not given.
    EXPECT_EQ(f[5], kCases[i].formula.empty() ? "" : "=" + kCases[i].formula);
  }
  // The titles of a sheet whose name needs quotes; a footer in the left
  // and right sections leaves the middle empty.
  EXPECT_EQ(pageLine, "page\t0\t$1:$2\tNone\tNone\tportrait\tNone\tNone\tNone\tTrue") << dump;
}

// The export's check reads a written archive as the reader does, held to
// the same checks: a damaged file fails it with the reader's words.
TEST(XlsxWriter, TheScanRefusesADamagedArchiveAsTheReaderDoes) {
  xls::Workbook book(xlsx::kLimits);
  xls::Sheet& sheet = book.AddSheet("Sheet1");
  for (uint32_t r = 0; r < 100; ++r) sheet.SetNumber(r, 0, r);
  TempDir dir;
  xlsx::SaveWorkbook(book, dir.File("ok.xlsx"));
  const std::vector<uint8_t> good = xls::LoadFile(dir.File("ok.xlsx"));
  const std::string name = "xl/worksheets/sheet1.xml";
  const std::string bytes(good.begin(), good.end());
  // Finds the sheet's central directory record by its signature. The file name starts 46 bytes
  // into such a record. The search moves on by one byte, not by a record, since the signature's
  // bytes may also turn up by chance in compressed data.
  size_t central = bytes.find(std::string("PK\x01\x02", 4));
  while (central != std::string::npos && bytes.compare(central + 46, name.size(), name) != 0)
    central = bytes.find(std::string("PK\x01\x02", 4), central + 1);
  ASSERT_NE(central, std::string::npos);
  struct Case {
    const char* what;
    // Offset 16 holds the CRC-32 and offset 24 the uncompressed size, both four bytes, low byte
    // first.
    size_t field;  // in the sheet's central directory record
    int32_t add;
    std::string says;
  };
  for (const Case& c : {Case{"a wrong CRC", 16, 1, "fails its CRC check"}, Case{"a size too small", 24, -1, "inflates past its declared size"},
                        Case{"a size too large", 24, 1, "is shorter than its declared size"}}) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> bad = good;
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= uint32_t{bad[central + c.field + i]} << (8 * i);
    // The cast turns -1 into 0xFFFFFFFF, and the unsigned sum wraps: a size of 500 becomes 499.
    v += static_cast<uint32_t>(c.add);
    for (int i = 0; i < 4; ++i) bad[central + c.field + i] = static_cast<uint8_t>(v >> (8 * i));
    try {
      xlsx::ScanWorkbook(bad, {true}, [](size_t, uint32_t, uint32_t, const xls::Cell&) {});
      ADD_FAILURE() << "scanned";
    } catch (const xls::FormatError& e) {
      // Other exception types are not caught here and fail the test as well.
      EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
    }
  }
}

// The last cell of a sheet: column XFD, row 1,048,576; one past it is refused.
TEST(XlsxWriter, ASheetHoldsItsLastCellAndNoMore) {
  xls::Workbook book(xlsx::kLimits);
  xls::Sheet& sheet = book.AddSheet("Sheet1");
  // Indexes count from 0. XFD is 24*676 + 6*26 + 4 = 16384 as a column number, so its index is
  // 16383.
  sheet.SetNumber(1048575, 16383, 7);
  EXPECT_THROW(sheet.SetNumber(1048576, 0, 1), std::out_of_range);
  EXPECT_THROW(sheet.SetNumber(0, 16384, 1), std::out_of_range);
  TempDir dir;
  xlsx::SaveWorkbook(book, dir.File("far.xlsx"));
  std::vector<std::pair<uint32_t, uint32_t>> at;
  // The mask needs all 16,384 flags, because the one cell lies under the last of them.
  xlsx::ScanWorkbook(xls::LoadFile(dir.File("far.xlsx")), std::vector<bool>(16384, true),
                     [&](size_t, uint32_t row, uint32_t col, const xls::Cell& c) {
                       at.emplace_back(row, col);
                       EXPECT_EQ(c.value, xls::Value(7.0));
                     });
  // A single entry also shows that the two refused cells left nothing in the sheet.
  EXPECT_EQ(at, (std::vector<std::pair<uint32_t, uint32_t>>{{1048575, 16383}}));
  EXPECT_THROW(xls::SerializeWorkbook(book), std::length_error) << "an .xls sheet holds no such cell";
}

}  // namespace
