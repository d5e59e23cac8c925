// The model's rules: limits, names, styles and number formats.
#include "platform/xls/workbook.h"

#include <gtest/gtest.h>

namespace xls {
namespace {

TEST(Workbook, RowAndColumnLimits) {
  Workbook b;
  Sheet& s = b.AddSheet("S");
  s.SetNumber(65535, 255, 1);
  EXPECT_EQ(s.ValueAt(65535, 255), Value(1.0));
  EXPECT_THROW(s.SetNumber(65536, 0, 1), std::out_of_range);
  EXPECT_THROW(s.SetText(0, 256, "x"), std::out_of_range);
  EXPECT_THROW(s.SetFormula(65536, 0, "1"), std::out_of_range);
  EXPECT_THROW(s.Set(0, 0, Value(true), 1), std::out_of_range);  // no style 1 yet
  EXPECT_THROW(s.SetColumnWidth(256, 10), std::out_of_range);
  EXPECT_THROW(s.Merge({0, 65536, 0, 1}), std::out_of_range);
}

TEST(Workbook, CellTextLimitCountsUtf16Units) {
  Workbook b;
  Sheet& s = b.AddSheet("S");
  s.SetText(0, 0, std::string(32767, 'a'));
  EXPECT_EQ(s.ValueAt(0, 0).Text().size(), 32767u);
  EXPECT_THROW(s.SetText(0, 1, std::string(32768, 'a')), std::length_error);
  // 票 is three UTF-8 bytes but one unit: 32,767 of them fit.
  std::string cjk;
  for (int i = 0; i < 32767; ++i) cjk += "\xE7\xA5\xA8";
  s.SetText(0, 2, cjk);
  // A character outside the BMP takes two units.
  std::string astral;
  for (int i = 0; i < 16384; ++i) astral += "\xF0\x9F\x8E\xAB";
  EXPECT_THROW(s.SetText(0, 3, astral), std::length_error);
  EXPECT_THROW(s.SetFormula(0, 4, "A1", Value(std::string(32768, 'a'))), std::length_error);
}

TEST(Workbook, SheetNames) {
  const char* bad[] = {"", "a[b", "a]b", "a:b", "a*b", "a?b", "a/b", "a\\b", "'quoted", "quoted'",
                       "12345678901234567890123456789012"};
  for (const char* n : bad) EXPECT_THROW(ValidateSheetName(n), std::invalid_argument) << n;
  const char* good[] = {"Sheet1", "1234567890123456789012345678901", "票务 统计(2024)", "it's", "a-b.c"};
  for (const char* n : good) EXPECT_NO_THROW(ValidateSheetName(n)) << n;
  // 31 CJK characters are 93 bytes but a valid name.
  std::string cjk31;
  for (int i = 0; i < 31; ++i) cjk31 += "\xE7\xA5\xA8";
  EXPECT_NO_THROW(ValidateSheetName(cjk31));
  Workbook b;
  b.AddSheet("Sales");
  EXPECT_THROW(b.AddSheet("SALES"), std::invalid_argument);
  b.AddSheet("Other");
  EXPECT_THROW(b.RenameSheet(1, "sales"), std::invalid_argument);
  b.RenameSheet(0, "SALES");
  EXPECT_EQ(b.GetSheet(0).Name(), "SALES");
  EXPECT_EQ(b.FindSheet("other"), &b.GetSheet(1));
}

TEST(Workbook, FormatQuoting) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"0", "0"},
      {"0.0", "0.0"},
      {"0人", "0\"人\""},
      {"0.0元", "0.0\"元\""},
      {"#,##0.00 元/张", "#,##0.00 \"元\"/\"张\""},
      {"0\"人\"", "0\"人\""},            // already quoted: unchanged
      {"[Red]0.0\"元\";-0", "[Red]0.0\"元\";-0"},
      {"0\\人", "0\\人"},                // escaped: unchanged
      {"[$-804]yyyy年m月", "[$-804]yyyy\"年\"m\"月\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(QuoteFormatLiterals(c.in), c.out) << c.in;
    EXPECT_EQ(QuoteFormatLiterals(c.out), c.out) << c.out;
  }
  Workbook b;
  Style s;
  s.numFormat = "0人";
  uint16_t i = b.AddStyle(s);
  EXPECT_EQ(b.GetStyle(i).numFormat, "0\"人\"");
  s.numFormat = "0\"人\"";
  EXPECT_EQ(b.AddStyle(s), i);  // the same style once quoted
}

TEST(Workbook, DateFormats) {
  const char* dates[] = {"m/d/yy", "yyyy-mm-dd", "h:mm:ss", "[h]:mm", "yyyy\"年\"m\"月\"d\"日\"",
                         "[$-F800]dddd\\,\\ mmmm\\ dd\\,\\ yyyy", "mm:ss.0", "d-mmm", "hh\\hmm"};
  const char* numbers[] = {"General", "0", "0.0\"元\"", "#,##0.00", "0.00E+00", "@", "\"day\"0", "[Red]0",
                           "0\"d\"", "# ?/?", "0.0%"};
  for (const char* f : dates) EXPECT_TRUE(IsDateFormat(f)) << f;
  for (const char* f : numbers) EXPECT_FALSE(IsDateFormat(f)) << f;
}

TEST(Workbook, StylesDeduplicateAndValidate) {
  Workbook b;
  Style wrap;
  wrap.wrap = true;
  wrap.font.name = "宋体";
  EXPECT_EQ(b.AddStyle(wrap), 1);
  EXPECT_EQ(b.AddStyle(wrap), 1);
  EXPECT_EQ(b.AddStyle(Style{}), 0);
  Style bad = wrap;
  bad.font.name = "";
  EXPECT_THROW(b.AddStyle(bad), std::invalid_argument);
  bad = wrap;
  bad.font.height = 10;
  EXPECT_THROW(b.AddStyle(bad), std::invalid_argument);
  bad = wrap;
  bad.numFormat = std::string(256, '0');
  EXPECT_THROW(b.AddStyle(bad), std::invalid_argument);
}

TEST(Sheet, SparseCellsAndUsedRange) {
  Workbook b;
  Sheet& s = b.AddSheet("S");
  EXPECT_FALSE(s.UsedRange());
  // Out of order on purpose: rows and columns still come back sorted.
  s.SetText(10, 5, "x");
  s.SetNumber(2, 7, 3.5);
  s.SetNumber(10, 1, 1);
  s.Set(2, 7, Value(ErrorCode::Div0));
  s.Set(4, 0, Value(), 0);  // removing nothing is fine
  EXPECT_EQ(s.CellCount(), 3u);
  ASSERT_TRUE(s.UsedRange());
  EXPECT_EQ(*s.UsedRange(), (Range{2, 10, 1, 7}));
  EXPECT_EQ(s.ValueAt(2, 7), Value(ErrorCode::Div0));
  EXPECT_TRUE(s.ValueAt(3, 3).IsEmpty());
  std::vector<std::pair<uint32_t, uint32_t>> order;
  s.ForEachCell([&](uint32_t r, uint32_t c, const Cell&) { order.emplace_back(r, c); });
  EXPECT_EQ(order, (std::vector<std::pair<uint32_t, uint32_t>>{{2, 7}, {10, 1}, {10, 5}}));
  s.Set(10, 5, Value());
  EXPECT_FALSE(s.Has(10, 5));
  // A styled empty cell stays as a blank.
  Style wrap;
  wrap.wrap = true;
  uint16_t st = b.AddStyle(wrap);
  s.Set(0, 0, Value(), st);
  EXPECT_TRUE(s.Has(0, 0));
  EXPECT_EQ(s.Get(0, 0).style, st);
  // Formulas keep text without '=' and a cached result.
  s.SetFormula(1, 1, "=SUM(A1:A3)", Value(6.0));
  EXPECT_EQ(s.Get(1, 1), (Cell{Value(6.0), 0, "SUM(A1:A3)"}));
  // Non-finite numbers cannot be stored in the file.
  s.SetNumber(1, 2, 1.0 / 0.0);
  EXPECT_EQ(s.ValueAt(1, 2), Value(ErrorCode::Num));
}

TEST(Sheet, MergesMayNotOverlap) {
  Workbook b;
  Sheet& s = b.AddSheet("S");
  s.Merge({0, 0, 0, 3});
  s.Merge({1, 2, 0, 0});
  EXPECT_THROW(s.Merge({0, 1, 3, 4}), std::invalid_argument);
  EXPECT_THROW(s.Merge({5, 5, 5, 5}), std::invalid_argument);
  EXPECT_THROW(s.Merge({5, 4, 0, 1}), std::invalid_argument);
  EXPECT_EQ(s.Merges().size(), 2u);
}

TEST(Sheet, WidthsAndHeights) {
  Workbook b;
  Sheet& s = b.AddSheet("S");
  s.SetColumnWidth(3, 12.5);
  EXPECT_EQ(s.ColumnWidthUnits(3), 3200);
  EXPECT_DOUBLE_EQ(s.ColumnWidth(3), 12.5);
  EXPECT_THROW(s.SetColumnWidth(0, 256), std::invalid_argument);
  s.SetRowHeight(7, 30);
  EXPECT_DOUBLE_EQ(s.RowHeight(7), 30);
  EXPECT_EQ(s.CellCount(), 0u);
  s.SetRowHeight(7, 0);
  EXPECT_TRUE(s.Rows().empty());
}

}  // namespace
}  // namespace xls
