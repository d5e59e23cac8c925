// Written files: our reader gives back the model, xlrd reads the same
// values, types, names and formatting, and saving is atomic.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <bit>
#include <bitset>
#include <cmath>
#include <filesystem>
#include <fstream>

#include "xls/xls_test_util.h"

namespace xls {
namespace {

using testing::ReadWithXlrd;
using testing::TempDir;

// One of each kind of cell, style and layout the model has.
Workbook Sample() {
  Workbook b;
  b.date1904 = false;
  Style wrap;
  wrap.wrap = true;
  wrap.vAlign = VAlign::Top;
  wrap.font.name = "宋体";
  wrap.font.height = 240;
  const uint16_t sWrap = b.AddStyle(wrap);
  Style people;
  people.numFormat = "0人";
  people.hAlign = HAlign::Right;
  const uint16_t sPeople = b.AddStyle(people);
  Style money;
  money.numFormat = "0.0元";
  money.font.bold = true;
  money.font.colour = 10;
  const uint16_t sMoney = b.AddStyle(money);
  Style date;
  date.numFormat = "yyyy-mm-dd";
  const uint16_t sDate = b.AddStyle(date);
  Style one;
  one.numFormat = "0";
  const uint16_t sOne = b.AddStyle(one);

  Sheet& s = b.AddSheet("票务统计");
  s.SetText(0, 0, "影院 / Cinema");
  s.SetText(0, 1, "场次\n说明", sWrap);
  s.SetText(0, 2, "😀 emoji outside the BMP");
  s.SetText(0, 3, "");
  s.SetNumber(1, 0, 42, sPeople);
  s.SetNumber(1, 1, 1234.5, sMoney);
  s.SetNumber(1, 2, 3.14159265358979);
  s.SetNumber(1, 3, -0.01);
  s.SetNumber(1, 4, 45000, sDate);
  s.SetNumber(1, 5, 7, sOne);
  s.SetNumber(1, 6, 1e-300);
  s.Set(2, 0, Value(true));
  s.Set(2, 1, Value(false));
  for (ErrorCode e : {ErrorCode::Null, ErrorCode::Div0, ErrorCode::Value, ErrorCode::Ref, ErrorCode::Name,
                      ErrorCode::Num, ErrorCode::NA})
    s.Set(3, static_cast<uint32_t>(e) % 8, Value(e));
  s.Set(4, 2, Value(), sWrap);  // formatted blanks, adjacent ones become MULBLANK
  s.Set(4, 3, Value(), sWrap);
  s.Set(4, 4, Value(), sMoney);
  for (uint32_t c = 0; c < 20; ++c) s.SetNumber(5, c, c * 1.5);  // MULRK runs
  s.SetColumnWidth(0, 20);
  s.SetColumnWidth(1, 8.5);
  s.SetColumnWidth(2, 8.5);
  s.SetRowHeight(0, 30);
  s.SetRowHeight(9, 15.75);  // a height on a row without cells
  s.Merge({6, 7, 0, 2});
  s.Merge({8, 8, 3, 255});
  b.AddSheet("Empty");
  Sheet& t = b.AddSheet("It's 31 characters long, really");
  t.SetText(0, 0, "second sheet");
  t.SetText(1, 0, "影院 / Cinema");  // shared string used twice
  return b;
}

TEST(RoundTrip, ReadBackEqualsWritten) {
  Workbook b = Sample();
  Workbook back = ParseWorkbook(SerializeWorkbook(b));
  EXPECT_TRUE(back == b);
  for (size_t i = 0; i < b.SheetCount(); ++i) {
    const Sheet& x = b.GetSheet(i);
    const Sheet& y = back.GetSheet(i);
    x.ForEachCell([&](uint32_t r, uint32_t c, const Cell& cell) {
      Cell other = y.Get(r, c);
      EXPECT_TRUE(cell.value == other.value && b.GetStyle(cell.style) == back.GetStyle(other.style))
          << x.Name() << " " << r << "," << c;
    });
  }
  EXPECT_EQ(back.GetSheet(0).ValueAt(1, 1), Value(1234.5));
  EXPECT_EQ(back.GetStyle(back.GetSheet(0).Get(1, 0).style).numFormat, "0\"人\"");
  EXPECT_TRUE(back.IsDateStyle(back.GetSheet(0).Get(1, 4).style));
  EXPECT_EQ(back.GetSheet(0).Merges().size(), 2u);
  EXPECT_DOUBLE_EQ(back.GetSheet(0).RowHeight(9), 15.75);
  // And the changed model is not equal: the comparison does compare.
  back.GetSheet(2).SetText(1, 0, "other");
  EXPECT_FALSE(back == b);

  Workbook mac;
  mac.date1904 = true;
  mac.AddSheet("M").SetNumber(0, 0, 1);
  EXPECT_TRUE(ParseWorkbook(SerializeWorkbook(mac)).date1904);
}

TEST(RoundTrip, AScanOfSomeColumnsSeesJustTheirCells) {
  Workbook b = Sample();
  Sheet& s = b.GetSheet(0);
  s.SetFormula(6, 5, "SUM(A2:B2)", Value(1276.5));
  s.SetFormula(7, 6, "\"ab\"&\"c\"", Value(std::string("abc")));  // its text follows in a STRING record
  s.SetFormula(8, 1, "\"x\"&\"y\"", Value(std::string("xy")));  // a text formula in a column left out before it
  s.SetFormula(8, 2, "\"u\"&\"v\"", Value(std::string("uv")));
  const std::vector<uint8_t> bytes = SerializeWorkbook(b);
  const Workbook all = ParseWorkbook(bytes);
  std::bitset<biff::kMaxCols> kept;
  kept.set(1).set(5).set(6);
  // The cells of those columns, each once, in file order, text results included.
  size_t seen = 0;
  const size_t sheets = ScanWorkbook(bytes, kept, [&](size_t sheet, uint32_t r, uint32_t c, const Cell& cell) {
    ++seen;
    EXPECT_TRUE(kept[c]) << c;
    EXPECT_EQ(cell, all.GetSheet(sheet).Get(r, c)) << sheet << ": " << r << "," << c;
  });
  EXPECT_EQ(sheets, all.SheetCount());
  size_t expected = 0;
  for (size_t i = 0; i < all.SheetCount(); ++i)
    all.GetSheet(i).ForEachCell([&](uint32_t, uint32_t c, const Cell&) { expected += kept[c]; });
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(all.GetSheet(0).Get(7, 6).value, Value(std::string("abc")));
  EXPECT_EQ(all.GetSheet(0).Get(8, 1).value, Value(std::string("xy")));

}

TEST(Workbook, ARowsCellsGoInAtOnceAsTheSettersPutThem) {
  using detail::CellData;
  using detail::Kind;
  Workbook b;
  Sheet& t = b.AddSheet("T");
  const uint32_t id = b.InternText("票价");
  const auto nan = std::bit_cast<uint64_t>(std::nan(""));
  t.SetRowCells(1, {{id, 0, 0, Kind::Text}, {std::bit_cast<uint64_t>(2.5), 2, 0, Kind::Number}, {nan, 3, 0, Kind::Number}});
  EXPECT_EQ(t.ValueAt(1, 0), Value(std::string("票价")));
  EXPECT_EQ(t.ValueAt(1, 2), Value(2.5));
  EXPECT_EQ(t.ValueAt(1, 3), Value(ErrorCode::Num));  // as SetNumber stores a NaN
  EXPECT_THROW(t.SetRowCells(2, {{id + 1, 0, 0, Kind::Text}}), std::out_of_range);
  EXPECT_THROW(t.SetRowCells(2, {{0, 0, 7, Kind::Bool}}), std::out_of_range);  // no such style
  EXPECT_THROW(t.SetRowCells(2, {{0, 3, 0, Kind::Bool}, {0, 1, 0, Kind::Bool}}), std::invalid_argument);
  EXPECT_THROW(t.SetRowCells(2, {{0, 0, 0, Kind::Formula}}), std::invalid_argument);
  EXPECT_FALSE(t.Has(2, 0));
}

TEST(RoundTrip, XlrdReadsWhatWeWrote) {
  if (!testing::HaveXlrd()) GTEST_SKIP() << "python3-xlrd not installed";
  TempDir dir;
  const std::string path = dir.File("sample.xls");
  Workbook b = Sample();
  SaveWorkbook(b, path);
  auto ref = ReadWithXlrd(path, true);
  testing::ExpectSameAsXlrd(b, ref, "sample");
  ASSERT_EQ(ref.sheets.size(), 3u);
  const auto& s = ref.sheets[0];
  EXPECT_EQ(ref.datemode, 0);
  // Blanks with a style are there as blanks.
  EXPECT_EQ(s.cells.at({4, 3}).type, 6);
  struct Want {
    int row, col, wrap, hAlign, vAlign, bold, height;
    const char* font;
    const char* format;
  } wants[] = {
      {0, 0, 0, 0, 2, 0, 200, "Arial", "General"},
      {0, 1, 1, 0, 0, 0, 240, "宋体", "General"},
      {1, 0, 0, 3, 2, 0, 200, "Arial", "0\"人\""},
      {1, 1, 0, 0, 2, 1, 200, "Arial", "0.0\"元\""},
      {1, 4, 0, 0, 2, 0, 200, "Arial", "yyyy-mm-dd"},
      {1, 5, 0, 0, 2, 0, 200, "Arial", "0"},
  };
  for (const auto& w : wants) {
    const auto& got = s.styles.at({w.row, w.col});
    EXPECT_EQ(got.wrap, w.wrap) << w.row << "," << w.col;
    EXPECT_EQ(got.hAlign, w.hAlign) << w.row << "," << w.col;
    EXPECT_EQ(got.vAlign, w.vAlign) << w.row << "," << w.col;
    EXPECT_EQ(got.bold, w.bold) << w.row << "," << w.col;
    EXPECT_EQ(got.height, w.height) << w.row << "," << w.col;
    EXPECT_EQ(got.font, w.font) << w.row << "," << w.col;
    EXPECT_EQ(got.format, w.format) << w.row << "," << w.col;
  }
  EXPECT_EQ(s.widths.at(0), 20 * 256);
  EXPECT_EQ(s.widths.at(2), 8 * 256 + 128);
  EXPECT_EQ(s.merged, (std::vector<Range>{{6, 7, 0, 2}, {8, 8, 3, 255}}));
}

TEST(RoundTrip, GnumericAndLibreOfficeOpenIt) {
  // Two more independent readers, through their CSV export of sheet one.
  TempDir dir;
  const std::string path = dir.File("sample.xls");
  Workbook b;
  Sheet& s = b.AddSheet("S");
  s.SetText(0, 0, "票务");
  s.SetNumber(0, 1, 12.5);
  s.Set(0, 2, Value(true));
  SaveWorkbook(b, path);
  bool ran = false;
  if (testing::Run("command -v ssconvert >/dev/null").second == 0) {
    ran = true;
    auto [out, st] = testing::Run("ssconvert '" + path + "' '" + dir.File("g.csv") + "' 2>&1");
    ASSERT_EQ(st, 0) << out;
    std::ifstream in(dir.File("g.csv"));
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, "票务,12.5,TRUE");
  }
  if (testing::Run("command -v soffice >/dev/null").second == 0) {
    ran = true;
    auto [out, st] = testing::Run("cd '" + dir.path().string() + "' && HOME='" + dir.path().string() +
                                  "' timeout 120 soffice --headless --convert-to csv:\"Text - txt - csv (StarCalc)\":44,34,76 sample.xls 2>&1");
    ASSERT_EQ(st, 0) << out;
    std::ifstream in(dir.File("sample.csv"));
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, "票务,12.5,1");  // LibreOffice shows booleans as numbers here, xlwt's too
  }
  if (!ran) GTEST_SKIP() << "neither gnumeric nor LibreOffice installed";
}

using Bytes = std::vector<uint8_t>;

TEST(RoundTrip, LargeSheetAtTheLimits) {
  // 65,536 rows by a few columns, and a row of 256 columns.
  Workbook b;
  Sheet& s = b.AddSheet("Big");
  for (uint32_t r = 0; r < 65536; ++r) {
    s.SetNumber(r, 0, r);
    s.SetText(r, 1, r % 3 ? "观众" : "audience " + std::to_string(r % 1000));
  }
  for (uint32_t c = 0; c < 256; ++c) s.SetNumber(0, c, c + 0.25);
  Bytes file = SerializeWorkbook(b);
  Workbook back = ParseWorkbook(file);
  EXPECT_TRUE(back == b);
  EXPECT_EQ(*back.GetSheet(0).UsedRange(), (Range{0, 65535, 0, 255}));
  if (!testing::HaveXlrd()) return;
  TempDir dir;
  SaveWorkbook(b, dir.File("big.xls"));
  testing::ExpectSameAsXlrd(b, ReadWithXlrd(dir.File("big.xls")), "big");
}

TEST(Save, AtomicReplaceKeepsOldFileOnFailure) {
  TempDir dir;
  const std::string path = dir.File("report.xls");
  Workbook b;
  b.AddSheet("S").SetText(0, 0, "first");
  SaveWorkbook(b, path);
  chmod(path.c_str(), 0640);
  b.GetSheet(0).SetText(0, 0, "second");
  SaveWorkbook(b, path);
  EXPECT_EQ(LoadWorkbook(path).GetSheet(0).ValueAt(0, 0), Value("second"));
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);  // the replaced file's permissions carry over

  // Serialising fails (a formula that does not compile): nothing changes.
  Workbook bad;
  bad.AddSheet("S").SetFormula(0, 0, "SUM(", Value(1.0));
  EXPECT_ANY_THROW(SaveWorkbook(bad, path));
  // Renaming fails (the target is a non-empty folder): the temporary goes.
  std::filesystem::create_directory(dir.File("folder.xls"));
  std::ofstream(dir.File("folder.xls/keep")) << "x";
  EXPECT_THROW(SaveWorkbook(b, dir.File("folder.xls")), std::system_error);
  // Folder missing: cannot even create the temporary.
  EXPECT_THROW(SaveWorkbook(b, dir.File("missing/report.xls")), std::system_error);
  EXPECT_EQ(LoadWorkbook(path).GetSheet(0).ValueAt(0, 0), Value("second"));
  size_t files = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) files += e.is_regular_file();
  EXPECT_EQ(files, 1u) << "a temporary file was left behind";
}

TEST(Serialize, RefusesAnEmptyWorkbook) { EXPECT_THROW(SerializeWorkbook(Workbook{}), std::invalid_argument); }

}  // namespace
}  // namespace xls
