// Formula cells through the file: compiled on write with their cached
// results, decompiled on read; gnumeric recalculates them independently.
#include <gtest/gtest.h>

#include <fstream>

#include "platform/xls/formula.h"
#include "xls/xls_test_util.h"

namespace xls {
namespace {

struct FormulaCase {
  const char* text;
  Value cached;
  const char* gnumeric;  // the CSV text after gnumeric recalculates
};

const std::string kLong(9000, 'x');  // a cached text needing CONTINUE after STRING

Workbook Book(const std::vector<FormulaCase>& cases) {
  Workbook b;
  Sheet& s = b.AddSheet("Main");
  Sheet& other = b.AddSheet("其他 sheet");
  s.SetNumber(0, 0, 1);
  s.SetNumber(1, 0, 2);
  s.SetNumber(2, 0, 3.5);
  other.SetNumber(0, 0, 10);
  other.SetText(1, 0, "票");
  for (size_t i = 0; i < cases.size(); ++i) s.SetFormula(static_cast<uint32_t>(i), 1, cases[i].text, cases[i].cached);
  return b;
}

const std::vector<FormulaCase> kCases = {
    {"SUM(A1:A3)", Value(6.5), "6.5"},
    {"A1*2+$A$2", Value(4.0), "4"},
    {"'其他 sheet'!A1+1", Value(11.0), "11"},
    {"IF(A1>1,\"大\",\"小\")", Value("小"), "小"},
    {"A3>3", Value(true), "TRUE"},
    {"1/0", Value(ErrorCode::Div0), "#DIV/0!"},
    {"REPT(\"x\",9000)", Value(kLong), nullptr},
    {"\"\"", Value(""), ""},
    {"'其他 sheet'!A2&\"务\"", Value("票务"), "票务"},
};

TEST(FormulaFile, RoundTripKeepsTextAndCachedResult) {
  Workbook b = Book(kCases);
  Workbook back = ParseWorkbook(SerializeWorkbook(b));
  for (size_t i = 0; i < kCases.size(); ++i) {
    Cell c = back.GetSheet(0).Get(static_cast<uint32_t>(i), 1);
    EXPECT_EQ(c.formula, kCases[i].text);
    EXPECT_TRUE(c.value == kCases[i].cached) << kCases[i].text;
  }
  EXPECT_TRUE(back == b);
}

TEST(FormulaFile, BadFormulaNamesTheCell) {
  Workbook b;
  b.AddSheet("S").SetFormula(4, 2, "SUM(A1", Value(0.0));
  try {
    SerializeWorkbook(b);
    FAIL() << "compiled";
  } catch (const FormulaError& e) {
    EXPECT_NE(std::string(e.what()).find("S!C5"), std::string::npos) << e.what();
  }
}

TEST(FormulaFile, XlrdSeesCachedValues) {
  if (!testing::HaveXlrd()) GTEST_SKIP() << "python3-xlrd not installed";
  testing::TempDir dir;
  Workbook b = Book(kCases);
  SaveWorkbook(b, dir.File("f.xls"));
  testing::ExpectSameAsXlrd(b, testing::ReadWithXlrd(dir.File("f.xls")), "formulas");
}

TEST(FormulaFile, GnumericRecalculatesTheSameValues) {
  if (testing::Run("command -v ssconvert >/dev/null").second != 0) GTEST_SKIP() << "gnumeric not installed";
  testing::TempDir dir;
  // Cached values deliberately wrong: gnumeric must compute them from the tokens.
  std::vector<FormulaCase> cases;
  for (const auto& c : kCases)
    if (c.gnumeric) cases.push_back({c.text, Value(-1.0), c.gnumeric});
  SaveWorkbook(Book(cases), dir.File("f.xls"));
  auto [out, st] = testing::Run("ssconvert --recalc '" + dir.File("f.xls") + "' '" + dir.File("f.csv") + "' 2>&1");
  ASSERT_EQ(st, 0) << out;
  std::ifstream in(dir.File("f.csv"));
  std::string line;
  for (size_t i = 0; i < cases.size() && std::getline(in, line); ++i) {
    std::string value = line.substr(line.find(',') + 1);
    if (value.size() >= 2 && value.front() == '"') value = value.substr(1, value.size() - 2);
    EXPECT_EQ(value, cases[i].gnumeric) << cases[i].text;
  }
}

}  // namespace
}  // namespace xls
