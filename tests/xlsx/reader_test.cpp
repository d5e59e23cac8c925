// The .xlsx reader against openpyxl on files written by openpyxl, by hand
// as Excel writes them, and by LibreOffice; hostile archives refused; a
// large sheet read in stretches as it reads whole.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/xls/biff_format.h"
#include "platform/xls/workbook.h"
#include "platform/xlsx/workbook_file.h"
#include "platform/xlsx/xlsx_reader.h"
#include "xls/xls_test_util.h"
#include "xlsx/xlsx_test_util.h"

namespace {

using xls::testing::Run;
using xls::testing::TempDir;
using xls::testing::Unescape;
using namespace xlsx::testing;

bool HaveOpenpyxl() {
  static const bool ok = Run("/usr/bin/python3 -c 'import openpyxl' 2>/dev/null").second == 0;
  return ok;
}

struct RefCell {
  char kind;  // s n b e d, '-' no cached value
  std::string value, formula;
};
struct RefSheet {
  std::string name;
  std::map<std::pair<uint32_t, uint32_t>, RefCell> cells;
  std::set<std::tuple<uint32_t, uint32_t, uint32_t, uint32_t>> merged;
};

std::vector<RefSheet> ReadWithOpenpyxl(const std::string& path, std::string& error) {
  auto [out, status] = Run("/usr/bin/python3 " SOURCE_DIR "/tests/xlsx/openpyxl_dump.py '" + path + "' 2>/dev/null");
  std::vector<RefSheet> sheets;
  xls::testing::ForEachDumpLine(out, [&](const std::vector<std::string>& f) {
    if (f[0] == "error") error = out;
    if (f[0] == "sheet" && f.size() == 2) sheets.push_back({Unescape(f[1]), {}, {}});
    if (f[0] == "cell" && f.size() == 6 && !sheets.empty())
      sheets.back().cells[{std::stoul(f[1]), std::stoul(f[2])}] = {f[3][0], Unescape(f[4]), Unescape(f[5])};
    if (f[0] == "merged" && f.size() == 5 && !sheets.empty())
      sheets.back().merged.insert({std::stoul(f[1]), std::stoul(f[2]), std::stoul(f[3]), std::stoul(f[4])});
  });
  if (status != 0 && error.empty()) error = "exit " + std::to_string(status);
  return sheets;
}

// Why our cell differs from openpyxl's reading; empty when it agrees.
std::string Differs(const xls::Workbook& book, const xls::Cell& c, const RefCell& want) {
  const xls::Value& v = c.value;
  if (c.formula != want.formula) return "formula '" + c.formula + "'";
  switch (want.kind) {
    case 's': return v.IsText() && v.Text() == want.value ? "" : "not that text";
    case 'b': return v.IsBool() && v.Bool() == (want.value == "1") ? "" : "not that boolean";
    case 'e': return v.IsError() && xls::ErrorText(v.Error()) == want.value ? "" : "not that error";
    // openpyxl reads a cached empty text (REPT("x",0)) as no value.
    case '-': return v.IsEmpty() || (v.IsText() && v.Text().empty()) ? "" : "a cached value openpyxl does not see";
    case 'n':
      if (!v.IsNumber() || v.Number() != std::stod(want.value)) return "not that number";
      return book.IsDateStyle(c.style) ? "a date" : "";
    case 'd':
      if (!v.IsNumber() || std::abs(v.Number() - std::stod(want.value)) > 1e-9) return "not that date serial";
      return book.IsDateStyle(c.style) ? "" : "no date style";
    default: return "kind " + std::string(1, want.kind);
  }
}

class XlsxCorpus : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    if (!HaveOpenpyxl()) return;
    xls::testing::Run("/usr/bin/python3 " SOURCE_DIR "/tests/xlsx/openpyxl_corpus.py '" + dir_->path().string() + "'");
    // LibreOffice's .xlsx of real-world .xls files: formulas with cached
    // values, the 1904 date system, several sheets, every cell type.
    std::string files;
    for (const char* f : {"xlrd-formula_test_sjmachin.xls", "libxls-dates-1904.xls", "readxl-datasets.xls",
                          "libxls-types.xls", "xlrd-Formate.xls"})
      files += std::string(" " SOURCE_DIR "/tests/data/xls/") + f;
    if (xls::testing::Run("command -v soffice >/dev/null 2>&1").second == 0)
      xls::testing::Run("soffice -env:UserInstallation=file://" + dir_->File("lo-profile") + " --headless --convert-to xlsx --outdir '" +
          dir_->path().string() + "'" + files + " >/dev/null 2>&1");
  }
  static void TearDownTestSuite() { delete dir_; }
  static TempDir* dir_;
};
TempDir* XlsxCorpus::dir_ = nullptr;

TEST_F(XlsxCorpus, ReadsAsOpenpyxlReads) {
  if (!HaveOpenpyxl()) GTEST_SKIP() << "python3-openpyxl missing";
  const std::vector<std::string> files = {"openpyxl.xlsx", "handmade.xlsx", "prefixed.xlsx",
                                          "xlrd-formula_test_sjmachin.xlsx", "libxls-dates-1904.xlsx",
                                          "readxl-datasets.xlsx", "libxls-types.xlsx", "xlrd-Formate.xlsx"};
  for (const std::string& name : files) {
    SCOPED_TRACE(name);
    const std::string path = dir_->File(name);
    std::string error;
    const std::vector<RefSheet> ref = ReadWithOpenpyxl(path, error);
    ASSERT_EQ(error, "");
    const xls::Workbook book = xlsx::LoadAnyWorkbook(path);
    ASSERT_EQ(book.SheetCount(), ref.size());
    size_t compared = 0;
    for (size_t s = 0; s < ref.size(); ++s) {
      const xls::Sheet& sheet = book.GetSheet(s);
      EXPECT_EQ(sheet.Name(), ref[s].name);
      int mismatches = 0;
      for (const auto& [at, want] : ref[s].cells) {
        const std::string why = Differs(book, sheet.Get(at.first, at.second), want);
        ++compared;
        if (!why.empty() && ++mismatches <= 5)
          ADD_FAILURE() << "sheet '" << ref[s].name << "' cell (" << at.first << "," << at.second << "): openpyxl "
                        << want.kind << " '" << want.value << "' '" << want.formula << "', we: " << why;
      }
      sheet.ForEachCell([&](uint32_t r, uint32_t c, const xls::Cell& cell) {
        if ((!cell.value.IsEmpty() || !cell.formula.empty()) && !ref[s].cells.count({r, c}) && ++mismatches <= 5)
          ADD_FAILURE() << "sheet '" << ref[s].name << "' cell (" << r << "," << c << ") only we see";
      });
      std::set<std::tuple<uint32_t, uint32_t, uint32_t, uint32_t>> merged;
      for (const xls::Range& m : sheet.Merges()) merged.insert({m.firstRow, m.lastRow, m.firstCol, m.lastCol});
      EXPECT_EQ(merged, ref[s].merged) << ref[s].name;
    }
    EXPECT_GT(compared, 3u);
  }
}

TEST_F(XlsxCorpus, ShowsCellsAsSpreadsheetsDo) {
  if (!HaveOpenpyxl()) GTEST_SKIP() << "python3-openpyxl missing";
  const xls::Workbook book = xlsx::LoadAnyWorkbook(dir_->File("handmade.xlsx"));
  const xls::Sheet& s = book.GetSheet(0);
  // Dates and times by their number formats, the way the .xls reader shows them.
  EXPECT_EQ(xls::CellText(book, s.Get(1, 5)), "2026-10-01 06:34:00");
  EXPECT_EQ(xls::CellText(book, s.Get(1, 6)), "06:34");
  EXPECT_EQ(xls::CellText(book, s.Get(1, 7)), "2026-10-01");
  EXPECT_EQ(book.GetSheet(1).Name(), "Second");
  // The 1904 system as the workbook says.
  EXPECT_TRUE(xlsx::LoadAnyWorkbook(dir_->File("libxls-dates-1904.xlsx")).date1904);
  // Rows past the 65,536 of an .xls sheet and the last column are held.
  const xls::Workbook far = xlsx::LoadAnyWorkbook(dir_->File("openpyxl.xlsx"));
  EXPECT_EQ(far.GetSheet(1).ValueAt(70000, 16383), xls::Value("last column"));
  EXPECT_EQ(far.GetSheet(1).UsedRange()->lastRow, 70000u);
}

// ---- layout past the .xls grid ----

// The book has the format's size: widths and row outlines are kept on any
// column and row, and cells go anywhere the format allows.
TEST(XlsxLayout, KeptWhereverTheFormatAllows) {
  const std::string sheet = std::string("<worksheet xmlns=\"") + kMain + "\"><cols>"
      "<col min=\"1\" max=\"16384\" width=\"9\"/>"           // every column, as LibreOffice writes
      "<col min=\"300\" max=\"301\" width=\"20\"/>"          // over the first: the later entry wins
      "<col min=\"16384\" max=\"4294967295\" width=\"30\"/>"  // past the last column: cut there
      "</cols><sheetData>"
      "<row r=\"70000\" outlineLevel=\"2\" hidden=\"1\"><c r=\"KN70000\"><v>1</v></c></row>"
      "<row r=\"70001\" outlineLevel=\"1\" collapsed=\"true\"/>"
      "<row r=\"1048576\" outlineLevel=\"7\" hidden=\"1\"/>"
      "</sheetData></worksheet>";
  xls::Workbook book = xlsx::ParseWorkbook(Bytes(Zip(MinimalBook(sheet))));
  EXPECT_EQ(book.Limits(), xlsx::kLimits);
  xls::Sheet& s = book.GetSheet(0);
  EXPECT_EQ(s.WidthColumns(), 16384u);
  for (auto [col, width] : std::vector<std::pair<uint32_t, double>>{{0, 9}, {298, 9}, {299, 20}, {300, 20}, {301, 9}, {16382, 9}, {16383, 30}})
    EXPECT_EQ(s.ColumnWidth(col), width) << "column " << col;
  EXPECT_EQ(s.ValueAt(69999, 299), xls::Value(1.0));
  struct Row {
    uint32_t row;
    int level;
    bool hidden, collapsed;
  };
  for (const Row& r : {Row{69999, 2, true, false}, Row{70000, 1, false, true}, Row{1048575, 7, true, false}}) {
    EXPECT_EQ(s.RowOutlineLevel(r.row), r.level) << r.row;
    EXPECT_EQ(s.RowHidden(r.row), r.hidden) << r.row;
    EXPECT_EQ(s.RowCollapsed(r.row), r.collapsed) << r.row;
  }
  // In range by the model's own checks, not only through the reader's appends.
  s.SetNumber(1048575, 16383, 2);
  EXPECT_EQ(s.ValueAt(1048575, 16383), xls::Value(2.0));
  EXPECT_THROW(s.SetNumber(1048576, 0, 2), std::out_of_range);
  EXPECT_THROW(s.SetColumnWidth(16384, 2), std::out_of_range);
}

// ---- a large sheet, read in stretches on threads ----

TEST(XlsxLargeSheet, ReadInStretchesAsWhole) {
  constexpr uint32_t kRows = 120000;  // about 9 MB of XML: several stretches
  struct Variant {
    const char* what;
    bool numbered;   // rows after the first carry their number
    bool comments;   // a comment holding a row tag before every row: cuts land in them
  };
  for (const Variant& v : {Variant{"plain", true, false}, Variant{"rows without numbers", false, false},
                           Variant{"row tags inside comments", true, true}}) {
    SCOPED_TRACE(v.what);
    std::string rows;
    rows.reserve(kRows * 80);
    for (uint32_t r = 0; r < kRows; ++r) {
      const std::string n = std::to_string(r + 1);
      if (v.comments) rows += "<!--<row>-->";
      rows += (v.numbered || r == 0) ? "<row r=\"" + n + "\">" : "<row>";
      rows += "<c r=\"A" + n + "\"><v>" + n + "</v></c>";
      // One shared formula over the whole column: its master is in the first stretch only.
      rows += r == 0 ? "<c r=\"B1\"><f t=\"shared\" ref=\"B1:B" + std::to_string(kRows) + "\" si=\"0\">A1*2</f><v>2</v></c>"
                     : "<c r=\"B" + n + "\"><f t=\"shared\" si=\"0\"/><v>" + std::to_string(2 * (r + 1)) + "</v></c>";
      rows += "<c r=\"C" + n + "\" t=\"inlineStr\"><is><t>行" + n + "</t></is></c></row>";
    }
    const xls::Workbook book = xlsx::ParseWorkbook(Bytes(Zip(MinimalBook(SheetXml(rows)))));
    const xls::Sheet& s = book.GetSheet(0);
    ASSERT_EQ(s.CellCount(), kRows * 3);
    int bad = 0;
    for (uint32_t r = 0; r < kRows && bad < 5; ++r) {
      const std::string n = std::to_string(r + 1);
      const xls::Cell f = s.Get(r, 1);
      if (s.ValueAt(r, 0) != xls::Value(double(r + 1)) || f.formula != "A" + n + "*2" || f.value != xls::Value(2.0 * (r + 1)) ||
          s.ValueAt(r, 2) != xls::Value("行" + n)) {
        ++bad;
        ADD_FAILURE() << "row " << r << ": " << xls::CellText(book, s.Get(r, 0)) << " " << f.formula << " "
                      << xls::CellText(book, s.Get(r, 2));
      }
    }
  }
}

// ---- shared formulas ----

TEST(XlsxSharedFormula, MovesRelativeReferencesOnly) {
  struct Case {
    const char* text;
    int rows, cols;
    const char* want;
  };
  for (const Case& c : {
           Case{"A1+$B$2+B$3+$C4", 2, 1, "B3+$B$2+C$3+$C6"},
           Case{"SUM(A1:B2)*Sheet2!C3", 1, 0, "SUM(A2:B3)*Sheet2!C4"},
           Case{"'My Sheet'!A1&\"A1\"&'it''s'!B2", 1, 1, "'My Sheet'!B2&\"A1\"&'it''s'!C3"},
           Case{"LOG10(A1)+ATAN2(B1,C1)", 0, 1, "LOG10(B1)+ATAN2(C1,D1)"},
           Case{"SUM(A:A)+SUM(1:1)+SUM($A:B)", 2, 1, "SUM(B:B)+SUM(3:3)+SUM($A:C)"},
           Case{"A1-1.5E+3+TRUE", 1, 0, "A2-1.5E+3+TRUE"},
           Case{"A2+B1", -1, 0, "A1+#REF!"},
           Case{"XFD1+A1048576", 1, 1, "#REF!+#REF!"},
           Case{"Table1[Amount]+A1", 1, 0, "Table1[Amount]+A2"},
       }) {
    EXPECT_EQ(xlsx::ShiftFormula(c.text, c.rows, c.cols), c.want) << c.text;
  }
}

// ---- hostile and damaged archives ----

std::string Patched(std::string bytes, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(v >> (8 * i));
  return bytes;
}

// The offset of the central directory record of the entry named.
size_t CentralRecord(const std::string& zip, const std::string& name) {
  size_t p = zip.find(std::string("PK\x01\x02", 4));
  while (p != std::string::npos && zip.compare(p + 46, name.size(), name) != 0) p = zip.find(std::string("PK\x01\x02", 4), p + 1);
  return p;
}

TEST(XlsxHostile, RefusedWithAClearError) {
  const std::string sheet = SheetXml("<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>");
  const std::string good = Zip(MinimalBook(sheet));
  auto book = [&](std::vector<ZipItem> extra) {
    auto items = MinimalBook(sheet);
    items.insert(items.end(), extra.begin(), extra.end());
    return Zip(items);
  };
  auto withSheet = [&](ZipItem s) {
    auto items = MinimalBook(sheet);
    s.name = "xl/worksheets/sheet1.xml";
    items[3] = s;
    return Zip(items);
  };
  auto withPart = [&](const std::string& name, const std::string& xml) {
    auto items = MinimalBook(sheet);
    for (auto& i : items)
      if (i.name == name) i.data = xml;
    return Zip(items);
  };
  // A bomb of honest entries: 1,100 of 1 MiB each, a few hundred KiB packed.
  std::string bomb;
  {
    ZipWriter w;
    for (int i = 0; i < 1100; ++i) w.Add({"xl/media/zero" + std::to_string(i) + ".bin", std::string(1 << 20, '0')});
    bomb = w.Finish();
  }
  // Two directory records for one entry's data.
  std::string overlap;
  {
    ZipWriter w;
    for (const auto& i : MinimalBook(sheet)) w.Add(i);
    const ZipItem again{"xl/worksheets/sheet1.xml", sheet};
    const std::string packed = Deflate(sheet);
    const size_t at = good.find("xl/worksheets/sheet1.xml") - 30;
    w.AddCentralOnly(again, at, static_cast<uint32_t>(packed.size()), static_cast<uint32_t>(sheet.size()),
                     static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(sheet.data()), static_cast<uInt>(sheet.size()))));
    overlap = w.Finish();
  }
  std::string deep;
  for (int i = 0; i < 200; ++i) deep += "<a>";
  const std::string laughs =
      "<?xml version=\"1.0\"?><!DOCTYPE lolz [<!ENTITY lol \"lol\"><!ENTITY lol2 \"&lol;&lol;&lol;&lol;\">]>"
      "<workbook>&lol2;</workbook>";
  std::string sheets;
  for (size_t i = 0; i <= xlsx::kMaxSheets; ++i) sheets += "<sheet name=\"S" + std::to_string(i) + "\" r:id=\"rId1\"/>";
  const size_t eocd = good.rfind(std::string("PK\x05\x06", 4));
  const size_t sheetRecord = CentralRecord(good, "xl/worksheets/sheet1.xml");

  struct Case {
    const char* what;
    std::string bytes;
    const char* says;
  };
  const std::vector<Case> cases = {
      {"zip bomb", bomb, "would inflate to"},
      {"ratio", book({{"xl/media/big.bin", std::string(8 << 20, 'x')}}), "inflates"},
      {"overlapping entries", overlap, "entries overlap"},
      {"entry past its declared size", withSheet({"", sheet, true, 100}), "inflates past its declared size"},
      {"entry short of its declared size", withSheet({"", sheet, true, 5000}), "shorter than its declared size"},
      {"CRC", Patched(good, sheetRecord + 16, 0xDEADBEEF), "CRC"},
      {"parent step", book({{"xl/../../evil.xml", "x"}}), "climbs out"},
      {"absolute path", book({{"/etc/passwd", "x"}}), "absolute"},
      {"drive", book({{"C:\\evil.xml", "x"}}), "absolute"},
      {"backslash parent step", book({{"xl\\..\\..\\evil.xml", "x"}}), "climbs out"},
      {"encrypted", book({{"xl/secret.bin", "x", true, -1, 0xFFFF, 1}}), "encrypted"},
      {"unknown method", book({{"xl/odd.bin", "x", false, -1, 12}}), "method 12"},
      {"deep XML", withPart("xl/workbook.xml", deep), "nested deeper than 100"},
      {"DTD with entities", withPart("xl/workbook.xml", laughs), "document type declaration"},
      {"too many sheets", withPart("xl/workbook.xml", WorkbookXml(sheets)), "more than 4096 sheets"},
      {"truncated", good.substr(0, good.size() / 2), "no end of central directory"},
      {"central directory outside", Patched(good, eocd + 16, 0x7FFFFFF0), "central directory lies outside"},
      {"broken central record", Patched(good, sheetRecord, 0x12345678), "broken central directory record"},
      {"row past the sheet", withSheet({"", SheetXml("<row r=\"1048577\"><c><v>1</v></c></row>")}), "beyond the 1,048,576 rows"},
      {"column past the sheet", withSheet({"", SheetXml("<row r=\"1\"><c r=\"XFE1\"><v>1</v></c></row>")}), "16,384 columns"},
      {"malformed XML", withSheet({"", SheetXml("<row r=\"1\"><c r=\"A1\"><v>1</c></row>")}), "not well-formed XML"},
      {"no workbook part", Zip({{"hello.txt", "hello"}}), "no workbook part"},
      {"a shared string that is not there", withSheet({"", SheetXml("<row r=\"1\"><c r=\"A1\" t=\"s\"><v>7</v></c></row>")}),
       "shared string that does not exist"},
  };
  EXPECT_EQ(xlsx::ParseAnyWorkbook(Bytes(good)).GetSheet(0).ValueAt(0, 0), xls::Value(1.0)) << "the unchanged archive reads";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      xlsx::ParseAnyWorkbook(Bytes(c.bytes));
      ADD_FAILURE() << "read";
    } catch (const xls::FormatError& e) {
      EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
    }
  }
}

}  // namespace
