#include "platform/base/utf8.h"
#include "platform/xls/formula.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <random>
#include <tuple>

namespace xls {
namespace {

// Sheets: 0 Sheet1, 1 Sheet2, 2 "My Sheet", 3 销售.
class MapSource : public CellSource {
 public:
  std::vector<std::string> sheets{"Sheet1", "Sheet2", "My Sheet", "销售"};
  std::map<std::tuple<int, int, int>, Value> cells;

  void Set(int sheet, const char* a1, Value v) {
    int col = a1[0] - 'A', row = std::atoi(a1 + 1) - 1;
    cells[{sheet, row, col}] = std::move(v);
  }
  Value Cell(int sheet, int row, int col) const override {
    auto it = cells.find({sheet, row, col});
    return it == cells.end() ? Value() : it->second;
  }
  int SheetIndex(std::string_view name) const override {
    for (size_t i = 0; i < sheets.size(); ++i)
      if (sheets[i] == name) return int(i);
    return -1;
  }
  // With knowsUsed off, the engine walks every cell of a range.
  bool knowsUsed = true;
  std::optional<CellRange> UsedRange(int sheet) const override {
    if (!knowsUsed) return CellSource::UsedRange(sheet);
    std::optional<CellRange> u;
    for (const auto& [key, v] : cells) {
      auto [s, row, col] = key;
      if (s != sheet || v.IsEmpty()) continue;
      if (!u) u = CellRange{sheet, row, col, row, col};
      u->row1 = std::min(u->row1, row), u->col1 = std::min(u->col1, col);
      u->row2 = std::max(u->row2, row), u->col2 = std::max(u->col2, col);
    }
    return u;
  }
};

MapSource Book() {
  MapSource s;
  s.Set(0, "A1", 1.0);
  s.Set(0, "A2", 2.0);
  s.Set(0, "A3", 3.0);
  s.Set(0, "A4", "text");
  s.Set(0, "A5", true);
  // A6 empty
  s.Set(0, "A7", "3");
  s.Set(0, "B1", ErrorCode::Div0);
  s.Set(0, "B2", 2.675);
  s.Set(0, "C1", "abc");
  s.Set(0, "C2", "ABC");
  s.Set(1, "A1", 10.0);
  s.Set(2, "A1", 5.0);
  s.Set(2, "B2", 7.0);
  s.Set(3, "A1", 100.0);
  return s;
}

struct EvalCase {
  const char* text;
  Value expected;
};

void ExpectAll(const std::vector<EvalCase>& cases) {
  MapSource book = Book();
  for (const auto& c : cases) {
    Formula f = Formula::Parse(c.text);
    EXPECT_TRUE(f.Ok()) << c.text << ": " << f.Problem();
    EXPECT_EQ(Evaluate(f, 0, book), c.expected) << c.text;
  }
}

TEST(FormulaEval, OperatorsAndPrecedence) {
  ExpectAll({
      {"1+2*3", 7.0},
      {"(1+2)*3", 9.0},
      {"2^3^2", 64.0},   // left to right
      {"-2^2", 4.0},     // negation binds tighter than ^
      {"2^-1", 0.5},
      {"-(2^2)", -4.0},
      {"10-4-3", 3.0},
      {"12/2/3", 2.0},
      {"50%*4", 2.0},
      {"200%%", 0.02},
      {"1+2&3", "33"},   // & below arithmetic
      {"1+1=2", true},   // comparison lowest
      {"\"a\"&1+1=\"a2\"", true},
      {"--3", 3.0},
      {"+-+3", -3.0},
      {"1e3+.5", 1000.5},
      {"1E-2", 0.01},
      {" 1 + 2 ", 3.0},
  });
}

TEST(FormulaEval, CoercionAndErrors) {
  ExpectAll({
      {"A6+1", 1.0},                 // empty is 0
      {"A6&\"x\"", "x"},             // and "" in text
      {"A7+1", 4.0},                 // text that reads as a number
      {"\"3\"+1", 4.0},
      {"\" 2.5 \"*2", 5.0},
      {"\"50%\"*2", 1.0},
      {"A4+1", ErrorCode::Value},
      {"\"\"+1", ErrorCode::Value},
      {"\"1e\"+1", ErrorCode::Value},
      {"TRUE+1", 2.0},
      {"1/0", ErrorCode::Div0},
      {"1/A6", ErrorCode::Div0},
      {"B1+1", ErrorCode::Div0},     // errors propagate
      {"1/0&B1", ErrorCode::Div0},
      {"#N/A+1", ErrorCode::NA},
      {"B1=1", ErrorCode::Div0},
      {"0^0", ErrorCode::Num},
      {"(-8)^0.5", ErrorCode::Num},
      {"1E308*10", ErrorCode::Num},
      {"A1:A2+1", ErrorCode::Value}, // no implicit intersection
      {"Nope!A1", ErrorCode::Ref},
      {"+\"abc\"", "abc"},           // unary plus leaves text alone
      {"-\"abc\"", ErrorCode::Value},
      {"1&2.50", "12.5"},
      {"1/3&\"\"", "0.333333333333333"},
      {"TRUE&\"\"", "TRUE"},
      {"0.1+0.2=0.3", true},
      {"0.1+0.2-0.3", 0.0},
  });
}

TEST(FormulaEval, Comparisons) {
  ExpectAll({
      {"C1=C2", true},        // case-insensitive
      {"\"b\">\"A\"", true},
      {"\"Ä\"=\"ä\"", true},
      {"1<\"0\"", true},      // numbers sort before text
      {"\"z\"<FALSE", true},  // text before booleans
      {"FALSE<TRUE", true},
      {"A6=0", true},
      {"A6=\"\"", true},
      {"A6=FALSE", true},
      {"A6<>A6", false},
      {"2>=2", true},
      {"2<=1", false},
  });
}

TEST(FormulaEval, References) {
  ExpectAll({
      {"A1+A2", 3.0},
      {"$A$1+A$2+$A3", 6.0},
      {"Sheet2!A1*2", 20.0},
      {"'My Sheet'!A1+'My Sheet'!B2", 12.0},
      {"SUM('My Sheet'!A1:B2)", 12.0},
      {"'销售'!A1", 100.0},
      {"销售!A1+1", 101.0},
      {"A3:A1", ErrorCode::Value},
      {"SUM(A3:A1)", 6.0},  // corners in any order
      {"A6", 0.0},          // a formula showing a blank shows 0
  });
}

TEST(FormulaEval, Aggregates) {
  ExpectAll({
      {"SUM(A1:A7)", 6.0},           // text, TRUE, empty and "3" in ranges are skipped
      {"SUM(A1:A3,10)", 16.0},
      {"SUM(\"3\",TRUE)", 4.0},      // direct arguments coerce
      {"SUM(\"x\")", ErrorCode::Value},
      {"SUM(A1:B1)", ErrorCode::Div0},
      {"SUM((A1:A3))", 6.0},
      {"sum(a1:a3)", 6.0},
      {"AVERAGE(A1:A7)", 2.0},
      {"AVERAGE(A4:A6)", ErrorCode::Div0},
      {"COUNT(A1:A7)", 3.0},
      {"COUNT(1,\"2\",\"x\",TRUE,1/0)", 3.0},  // errors are not counted, not raised
      {"COUNTA(A1:A7)", 6.0},
      {"MIN(A1:A7)", 1.0},
      {"MAX(A1:A7,-1)", 3.0},
      {"MAX(A4:A6)", 0.0},
      {"PRODUCT(A2:A3,2)", 12.0},
      {"SUMIF(A1:A7,\">1\")", 5.0},
      {"SUMIF(C1:C2,\"a*\",A1:A2)", 3.0},
      {"SUMIF(A1:A3,2,A1:A3)", 2.0},
      {"COUNTIF(A1:A7,\"<>text\")", 6.0},
      {"COUNTIF(C1:C2,\"abc\")", 2.0},
  });
}

// Ranges are walked over the cells a sheet uses; the empty cells around them
// still count where a criterion matches an empty cell.
TEST(FormulaEval, RangesBeyondTheUsedCellsCountAsEmpty) {
  const EvalCase cases[] = {
      {"COUNTIF(A1:E20,\"\")", 90.0},              // 100 cells, 10 used
      {"COUNTIF(A1:E20,\"<>text\")", 98.0},        // neither "text" nor the #DIV/0! in B1
      {"COUNTIF(D1:E20,\"<>5\")", 40.0},
      {"COUNTIF(D1:E20,0)", 0.0},                    // an empty cell is no number
      {"COUNTIF(D1:E20,\">0\")", 0.0},
      {"SUMIF(D1:D20,\"\",A1:A20)", 6.0},          // empty criteria cells, used sum cells
      {"SUMIF(F3:F9,\"<>x\",A1)", 6.0},            // the sum range takes the criteria range's shape
      {"SUMIF(C1:C5,\"<>abc\",A1:A5)", 3.0},
      {"SUMIF(C1:C5,\"abc\",B1:B5)", ErrorCode::Div0},
      {"SUMIF(D1:D9,\"\",B1:B9)", ErrorCode::Div0},
      {"SUMIF(Sheet2!A1:A3,\"\",A1:A3)", 5.0},     // Sheet2 has only A1: A2 and A3 match
      {"COUNTA(A1:Z300)", 10.0},
      {"SUM(A1:Z300)", ErrorCode::Div0},
      {"SUM(A2:Z300)", 7.675},
  };
  MapSource used = Book(), whole = Book();
  whole.knowsUsed = false;
  for (const auto& c : cases) {
    Formula f = Formula::Parse(c.text);
    EXPECT_EQ(Evaluate(f, 0, used), c.expected) << c.text;
    EXPECT_EQ(Evaluate(f, 0, whole), c.expected) << c.text << " walking every cell";
  }
  // A whole sheet costs what its cells cost.
  const EvalCase sheets[] = {
      {"COUNTIF(A1:IV65536,\"\")", 65536.0 * 256 - 10},
      {"COUNTIF('My Sheet'!A1:IV65536,\">4\")", 2.0},
      {"SUM(Sheet2!A1:IV65536)", 10.0},
      {"COUNT(A1:IV65536)", 4.0},
      {"SUMIF(Sheet2!A1:IV65536,\"\",'My Sheet'!A1:IV65536)", 7.0},  // all but A1 match
  };
  for (const auto& c : sheets) EXPECT_EQ(Evaluate(Formula::Parse(c.text), 0, used), c.expected) << c.text;
}

TEST(FormulaEval, LogicalAndMath) {
  ExpectAll({
      {"IF(A1>0,\"yes\",\"no\")", "yes"},
      {"IF(A6,1,2)", 2.0},
      {"IF(0,1)", false},
      {"IF(1,,2)", 0.0},       // empty argument
      {"IF(\"x\",1,2)", ErrorCode::Value},
      {"IF(1,2,1/0)", 2.0},    // the branch not taken is not evaluated
      {"SUM(IF(1,A1:A3,0))", 6.0},
      {"AND(TRUE,1,A1:A5)", true},
      {"AND(A4:A4)", ErrorCode::Value},  // nothing logical at all
      {"OR(FALSE,0)", false},
      {"OR(B1,TRUE)", ErrorCode::Div0},
      {"NOT(A6)", true},
      {"ROUND(2.675,2)", 2.68},  // on the 15-digit decimal value
      {"ROUND(B2,2)", 2.68},
      {"ROUND(-2.5,0)", -3.0},   // half away from zero
      {"ROUND(0.5,0)", 1.0},
      {"ROUND(1234.5678,-2)", 1200.0},
      {"ROUND(9.995,2)", 10.0},
      {"ROUND(1.005,2)", 1.01},
      {"ROUND(0.004,2)", 0.0},
      {"ROUND(2.5,0.9)", 3.0},   // places truncate
      {"ROUNDUP(0.001,1)", 0.1},
      {"ROUNDDOWN(-1.99,0)", -1.0},
      {"ABS(-2)", 2.0},
      {"INT(-1.5)", -2.0},
      {"MOD(-3,2)", 1.0},
      {"MOD(3,0)", ErrorCode::Div0},
      {"LEN(\"销售abc\")", 5.0},
      {"LEN(A6)", 0.0},
      {"CONCATENATE(\"a\",1,TRUE)", "a1TRUE"},
      {"UPPER(\"straße ä\")", "STRAßE Ä"},
      {"MID(\"销售报表\",2,2)", "售报"},
      {"TRIM(\"  a   b \")", "a b"},
      {"ISBLANK(A6)", true},
      {"ISERROR(B1)", true},
      {"PI()>3.14", true},
      {"TRUE()", true},
      {"NOW()", ErrorCode::Name},  // known to BIFF8, not evaluated
  });
  // Places that are no number at all (a NaN from a damaged file) round nothing.
  MapSource book;
  book.Set(0, "A1", std::nan(""));
  for (const char* f : {"ROUND(1.5,A1)", "ROUNDUP(1.5,A1)", "TRUNC(1.5,A1)"})
    EXPECT_EQ(Evaluate(Formula::Parse(f), 0, book), Value(ErrorCode::Num)) << f;
}

// A cell's text reaches the text functions as it reaches the file: bad
// bytes read as U+FFFD, one per bad sequence, the way the writer reads them.
TEST(FormulaEval, TextFunctionsReadBadUtf8AsTheWriterDoes) {
  const std::string bad = "\xEF\xBF\xBD";  // U+FFFD
  struct Case {
    const char* what;
    std::string text, seen, second;  // second: MID(text,2,1)
  } cases[] = {
      {"overlong '/'", "1\xC0\xAF", "1" + bad + bad, bad},
      {"encoded surrogate", "\xED\xA0\x80" "2", bad + "2", "2"},
      {"above U+10FFFF", "\xF4\x90\x80\x80", bad, ""},
      {"lead byte past F4", "\xF5\x80\x80", bad + bad + bad, bad},
      {"cut short before a character", "\xE7\xA5" "3", bad + "3", "3"},
      {"cut short at the end", "4\xE7\xA5", "4" + bad, bad},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(base::Utf16ToUtf8(base::Utf8ToUtf16(c.text)), c.seen) << c.what;
    MapSource book;
    book.Set(0, "A1", c.text);
    auto eval = [&](const char* f) { return Evaluate(Formula::Parse(f), 0, book); };
    EXPECT_EQ(eval("LEN(A1)"), Value(double(base::Utf8ToUtf16(c.text).size()))) << c.what;
    EXPECT_EQ(eval("UPPER(A1)"), Value(c.seen)) << c.what;
    EXPECT_EQ(eval("LOWER(A1)"), Value(c.seen)) << c.what;
    EXPECT_EQ(eval("MID(A1,1,99)"), Value(c.seen)) << c.what;
    EXPECT_EQ(eval("MID(A1,2,1)"), Value(c.second)) << c.what;
  }
}

TEST(FormulaNumberText, GeneralFormat) {
  const std::pair<double, const char*> cases[] = {
      {0, "0"},           {100, "100"},       {-0.5, "-0.5"},
      {1.0 / 3, "0.333333333333333"},         {2.0 / 3 * 1e5, "66666.6666666667"},
      {1e20, "1E+20"},    {1.5e-12, "1.5E-12"}, {123456789012345678.0, "1.23456789012346E+17"},
      {0.1 + 0.2, "0.3"}, {123456789012345.0, "123456789012345"}, {0.0001, "0.0001"},
  };
  for (const auto& [d, text] : cases) EXPECT_EQ(base::NumberToText(d), text) << d;
}

// ---------------------------------------------------------------------------
// Failures: parse keeps the text, evaluation gives an error, compile throws.

TEST(FormulaParse, FailuresGiveErrorValues) {
  const std::pair<std::string, ErrorCode> cases[] = {
      {"FOO(1)", ErrorCode::Name},
      {"abc+1", ErrorCode::Name},
      {"SUM(1", ErrorCode::Value},
      {"1+", ErrorCode::Value},
      {"1 2", ErrorCode::Value},
      {"\"open", ErrorCode::Value},
      {"", ErrorCode::Value},
      {"ROUND(1)", ErrorCode::Value},
      {"'Sheet 1'A1", ErrorCode::Value},
      {"A1:", ErrorCode::Value},
      {"#BAD!", ErrorCode::Value},
      {"=1", ErrorCode::Value},
      {std::string(300, '(') + "1" + std::string(300, ')'), ErrorCode::Value},
      {std::string(100000, '-') + "1", ErrorCode::Value},
      {"SUM(" + std::string(5000, '(') , ErrorCode::Value},
  };
  MapSource book = Book();
  for (const auto& [text, code] : cases) {
    Formula f = Formula::Parse(text);
    EXPECT_FALSE(f.Ok()) << text.substr(0, 40);
    EXPECT_EQ(f.Text(), text);
    EXPECT_EQ(Evaluate(f, 0, book), Value(code)) << text.substr(0, 40);
    EXPECT_THROW(CompileFormula(text, SheetNames{book.sheets}), FormulaError) << text.substr(0, 40);
  }
}

TEST(FormulaParse, DepthLimitLeavesLongChainsAlone) {
  // 200 nested parentheses are fine; a flat sum of 5000 terms is shallow.
  Formula nested = Formula::Parse(std::string(200, '(') + "1" + std::string(200, ')'));
  EXPECT_TRUE(nested.Ok());
  std::string sum = "1";
  for (int i = 0; i < 4999; ++i) sum += "+1";
  Formula chain = Formula::Parse(sum);
  ASSERT_TRUE(chain.Ok());
  MapSource book = Book();
  EXPECT_EQ(Evaluate(chain, 0, book), Value(5000.0));
  EXPECT_EQ(CompileFormula(sum, {}).size(), 5000u * 3 + 4999u);
}

TEST(FormulaParse, Normalized) {
  const std::pair<const char*, const char*> cases[] = {
      {"sum( a1 , $b$2:c$3 )", "SUM(A1,$B$2:C$3)"},
      {"-(1+2)*3%", "-(1+2)*3%"},
      {"if(a1,,\"x\"\"y\")", "IF(A1,,\"x\"\"y\")"},
      {"'My Sheet'!a1", "'My Sheet'!A1"},
      {"'Sheet2'!B2:A1", "Sheet2!A1:B2"},
      {"true<>false", "TRUE<>FALSE"},
      {"#n/a", "#N/A"},
      {"1.50E+3", "1500"},
      {"1e-4+1E-7", "0.0001+1E-07"},
  };
  for (const auto& [text, norm] : cases) EXPECT_EQ(Formula::Parse(text).Normalized(), norm) << text;
}

TEST(FormulaParse, Dependencies) {
  MapSource book = Book();
  Formula f = Formula::Parse("SUM(A1:B2,Sheet2!C3)+IF(Nope!A1,$D$4,0)");
  std::vector<CellRange> deps = f.Dependencies(0, book);
  std::vector<CellRange> want = {{0, 0, 0, 1, 1}, {1, 2, 2, 2, 2}, {0, 3, 3, 3, 3}};
  EXPECT_EQ(deps, want);
}

// A book whose cells may hold formulas, evaluated on demand with the guard.
class FormulaBook : public MapSource {
 public:
  FormulaBook() { knowsUsed = false; }  // its formula cells are not in the map
  bool HoldsSubtotal(int sheet, int row, int col) const override {
    auto it = formulas.find({sheet, row, col});
    return it != formulas.end() && it->second.Calls("subtotal");
  }
  std::map<std::tuple<int, int, int>, Formula> formulas;
  mutable EvalGuard guard{64};

  Value Cell(int sheet, int row, int col) const override {
    auto it = formulas.find({sheet, row, col});
    if (it == formulas.end()) return MapSource::Cell(sheet, row, col);
    if (!guard.Enter(sheet, row, col)) return EvalGuard::CycleValue();
    Value v = Evaluate(it->second, sheet, *this);
    guard.Leave(sheet, row, col);
    return v;
  }
};

// SUBTOTAL as the grid export writes it: group sums over their lines, the
// total over everything, group sums among it left out.
TEST(FormulaEval, SubtotalLeavesOutTheSubtotalsInItsRanges) {
  FormulaBook book;
  book.Set(0, "A1", 1.0);
  book.Set(0, "A2", 2.0);
  book.Set(0, "A3", "x");
  book.Set(0, "A5", 4.0);
  book.Set(0, "B1", ErrorCode::Div0);
  book.formulas[{0, 3, 0}] = Formula::Parse("SUBTOTAL(9,A1:A3)");  // A4
  book.formulas[{0, 5, 0}] = Formula::Parse("2*SUBTOTAL(9,A5)");   // A6: holds one too
  const EvalCase cases[] = {
      {"SUBTOTAL(9,A1:A6)", 7.0},  // 1 + 2 + 4
      {"SUBTOTAL(1,A1:A6)", 7.0 / 3},
      {"SUBTOTAL(2,A1:A6)", 3.0},
      {"SUBTOTAL(3,A1:A6)", 4.0},  // the text counts
      {"SUBTOTAL(4,A1:A6)", 4.0},
      {"SUBTOTAL(5,A1:A6)", 1.0},
      {"SUBTOTAL(6,A1:A6)", 8.0},
      {"SUBTOTAL(9.9,A1:A2,A5)", 7.0},
      {"SUBTOTAL(9,A1:B1)", ErrorCode::Div0},
      {"SUBTOTAL(3,A1:B1)", 2.0},
      {"SUBTOTAL(1,C1:C9)", ErrorCode::Div0},
      {"SUBTOTAL(9,5)", ErrorCode::Value},     // references only
      {"SUBTOTAL(12,A1:A2)", ErrorCode::Value},
      {"SUBTOTAL(109,A1:A2)", ErrorCode::Name},  // leaves out hidden rows: not evaluated
  };
  EXPECT_EQ(book.Cell(0, 3, 0), Value(3.0));
  for (const auto& c : cases) EXPECT_EQ(Evaluate(Formula::Parse(c.text), 0, book), c.expected) << c.text;
}

TEST(FormulaEval, CircularReferencesGiveRef) {
  FormulaBook book;
  book.formulas[{0, 0, 0}] = Formula::Parse("B1+1");  // A1
  book.formulas[{0, 0, 1}] = Formula::Parse("A1*2");  // B1
  book.formulas[{0, 0, 2}] = Formula::Parse("SUM(C1:C2)");  // C1 includes itself
  book.formulas[{0, 1, 3}] = Formula::Parse("D1+1");  // D2 = D1 + 1 (not circular)
  EXPECT_EQ(book.Cell(0, 0, 0), Value(ErrorCode::Ref));
  EXPECT_EQ(book.Cell(0, 0, 2), Value(ErrorCode::Ref));
  EXPECT_EQ(book.Cell(0, 1, 3), Value(1.0));
  // A chain deeper than the guard allows ends in #REF! rather than a crash.
  for (int r = 1; r < 200; ++r) book.formulas[{0, r, 5}] = Formula::Parse("F" + std::to_string(r) + "+1");
  EXPECT_EQ(book.Cell(0, 199, 5), Value(ErrorCode::Ref));
}

// ---------------------------------------------------------------------------
// BIFF8 tokens.

using Bytes = std::vector<uint8_t>;

SheetNames Sheets() { return SheetNames{{"Sheet1", "Sheet2", "My Sheet", "销售"}}; }
std::vector<int> IdentityIxti() { return {0, 1, 2, 3}; }

// Where the bytes equal what xlwt writes for the same text, the row says so;
// the others differ only where xlwt uses its own token classes or tAttr
// tokens, and their layout follows the format documentation.
TEST(FormulaBiff, CompileGoldenBytes) {
  const std::pair<const char*, Bytes> cases[] = {
      // Same as xlwt.
      {"1+2*3", {0x1E, 1, 0, 0x1E, 2, 0, 0x1E, 3, 0, 0x05, 0x03}},
      {"(1+2)*3", {0x1E, 1, 0, 0x1E, 2, 0, 0x03, 0x15, 0x1E, 3, 0, 0x05}},
      {"ROUND($A$1,2)", {0x44, 0, 0, 0, 0, 0x1E, 2, 0, 0x41, 27, 0}},
      {"-A$1%", {0x44, 0, 0, 0, 0x40, 0x13, 0x14}},
      {"2.5", {0x1F, 0, 0, 0, 0, 0, 0, 0x04, 0x40}},
      {"70000", {0x1F, 0, 0, 0, 0, 0, 0x17, 0xF1, 0x40}},
      {"ABS(-1)", {0x1E, 1, 0, 0x13, 0x41, 24, 0}},
      {"AND(TRUE,NOT(FALSE))", {0x1D, 1, 0x1D, 0, 0x41, 38, 0, 0x42, 2, 36, 0}},
      {"A1&\"x\"", {0x44, 0, 0, 0, 0xC0, 0x17, 1, 0, 'x', 0x08}},
      {"COUNT(A1:A3)", {0x25, 0, 0, 2, 0, 0, 0xC0, 0, 0xC0, 0x42, 1, 0, 0}},
      // xlwt adds tAttrSum / tAttrIf / tAttrGoto here.
      {"SUM(A1:B2)", {0x25, 0, 0, 1, 0, 0, 0xC0, 1, 0xC0, 0x42, 1, 4, 0}},
      {"IF(A1>0,\"y\",\"n\")",
       {0x44, 0, 0, 0, 0xC0, 0x1E, 0, 0, 0x0D, 0x17, 1, 0, 'y', 0x17, 1, 0, 'n', 0x42, 3, 1, 0}},
      // Reference-class arguments for SUM, AVERAGE, MIN, MAX (xlwt: ptgRefV).
      {"MAX(1,A1)", {0x1E, 1, 0, 0x24, 0, 0, 0, 0xC0, 0x42, 2, 7, 0}},
      {"AVERAGE(B3,$C$4)", {0x24, 2, 0, 1, 0xC0, 0x24, 3, 0, 2, 0, 0x42, 2, 5, 0}},
      {"MIN(A1)", {0x24, 0, 0, 0, 0xC0, 0x42, 1, 6, 0}},
      {"OR(A1,0)", {0x24, 0, 0, 0, 0xC0, 0x1E, 0, 0, 0x42, 2, 37, 0}},
      // IF inside SUM hands its references on as references.
      {"SUM(IF(A1,B1:B2,1))",
       {0x44, 0, 0, 0, 0xC0, 0x25, 0, 0, 1, 0, 1, 0xC0, 1, 0xC0, 0x1E, 1, 0, 0x22, 3, 1, 0, 0x42, 1, 4, 0}},
      // 3-D references: ixti is the sheet index.
      {"Sheet2!B3", {0x5A, 1, 0, 2, 0, 1, 0xC0}},
      {"SUM('My Sheet'!$A$1:B2)", {0x3B, 2, 0, 0, 0, 1, 0, 0, 0, 1, 0xC0, 0x42, 1, 4, 0}},
      // Strings: compressed when every character fits a byte, UTF-16 otherwise.
      {"\"é\"", {0x17, 1, 0, 0xE9}},
      {"\"销售\"", {0x17, 2, 1, 0x00, 0x95, 0x2E, 0x55}},
      {"IF(1,)", {0x1E, 1, 0, 0x16, 0x42, 2, 1, 0}},
      {"#DIV/0!", {0x1C, 0x07}},
      {"1<>2", {0x1E, 1, 0, 0x1E, 2, 0, 0x0E}},
      {"+1", {0x1E, 1, 0, 0x12}},
  };
  for (const auto& [text, bytes] : cases) EXPECT_EQ(CompileFormula(text, Sheets()), bytes) << text;
}

TEST(FormulaBiff, CompileRejectsWhatBiff8CannotHold) {
  for (const char* text : {"IW1", "A65537", "Sheet9!A1", "NOSUCH(1)", "SUM(1,", "A1:XFD2"})
    EXPECT_THROW(CompileFormula(text, Sheets()), FormulaError) << text;
  EXPECT_THROW(CompileFormula("\"" + std::string(256, 'a') + "\"", Sheets()), FormulaError);
  EXPECT_NO_THROW(CompileFormula("\"" + std::string(255, 'a') + "\"", Sheets()));
  EXPECT_NO_THROW(CompileFormula("IV65536", Sheets()));
}

TEST(FormulaBiff, RoundTrip) {
  const char* cases[] = {
      "1+2*3",
      "(1+2)*3",
      "-(A1+B2)^2%",
      "2^-1",
      "1-(2-3)",
      "$A$1:B$2",
      "SUM(A1:B10,Sheet2!C3,'My Sheet'!$A$1:$B$2)",
      "销售!A1&\"销售\"",
      "IF(A1>=0,\"yes\",IF(A1<>\"\",1.5,-2))",
      "ROUND(AVERAGE(A1:A3),2)/MAX(1,MIN(A1,B1))",
      "AND(TRUE,OR(FALSE,NOT(A1)),COUNT(A1:A3)>0)",
      "COUNTA(A1:A7)+INT(MOD(7,3))+LEN(CONCATENATE(\"a\",\"b\"))",
      "SUMIF(A1:A3,\">1\",B1:B3)",
      "IF(A1,,)",
      "\"say \"\"hi\"\"\"",
      "0.1+1E+20+1.5E-10+70000",
      "#N/A=#REF!",
      "'It''s'!A1",
      "TODAY()-DATE(2024,1,1)",
  };
  SheetNames sheets = Sheets();
  sheets.names.push_back("It's");
  std::vector<int> ixti = {0, 1, 2, 3, 4};
  for (const char* text : cases) {
    Formula f = Formula::Parse(text);
    ASSERT_TRUE(f.Ok()) << text << ": " << f.Problem();
    std::string back = DecompileFormula(CompileFormula(text, sheets), sheets, ixti);
    EXPECT_EQ(back, f.Normalized()) << text;
    EXPECT_EQ(CompileFormula(back, sheets), CompileFormula(text, sheets)) << text;
  }
}

// Tokens that other writers emit and the compiler never does.
TEST(FormulaBiff, DecompileForeignTokens) {
  std::vector<std::string> names = {"Total", ""};
  DecompileOptions opt;
  opt.names = &names;
  opt.baseRow = 9;  // the formula's own cell is B10
  opt.baseCol = 1;
  const std::pair<Bytes, const char*> cases[] = {
      // xlwt's SUM(A1:B2) with tAttrSum.
      {{0x25, 0, 0, 1, 0, 0, 0xC0, 1, 0xC0, 0x19, 0x10, 0, 0}, "SUM(A1:B2)"},
      // xlwt's IF with tAttrIf / tAttrGoto and a reference-class ptgFuncVar.
      {{0x44, 0, 0, 0, 0xC0, 0x1E, 0, 0, 0x0D, 0x19, 0x02, 0x0A, 0, 0x17, 3, 0, 'y', 'e', 's', 0x19, 0x08, 0x0C,
        0, 0x17, 2, 0, 'n', 'o', 0x19, 0x08, 3, 0, 0x22, 3, 1, 0},
       "IF(A1>0,\"yes\",\"no\")"},
      // tAttrSpace before an operand, tAttrSemi for a volatile formula.
      {{0x19, 0x01, 0, 0, 0x19, 0x40, 0, 2, 0x1E, 1, 0}, "1"},
      // CHOOSE with its jump table.
      {{0x1E, 1, 0, 0x19, 0x04, 2, 0, 6, 0, 10, 0, 14, 0, 0x1E, 5, 0, 0x19, 0x08, 7, 0, 0x1E, 6, 0, 0x19, 0x08, 3,
        0, 0x42, 3, 100, 0},
       "CHOOSE(1,5,6)"},
      // Operators without ptgParen still read back with the right grouping.
      {{0x1E, 1, 0, 0x1E, 2, 0, 0x1E, 3, 0, 0x03, 0x05}, "1*(2+3)"},
      {{0x1E, 1, 0, 0x1E, 2, 0, 0x1E, 3, 0, 0x04, 0x04}, "1-(2-3)"},
      {{0x1E, 2, 0, 0x1E, 2, 0, 0x07, 0x13}, "-(2^2)"},
      {{0x1F, 0, 0, 0, 0, 0, 0, 0xF0, 0xBF, 0x1E, 2, 0, 0x07}, "-1^2"},
      // Missing argument; ptgFuncVar with the prompt bit set.
      {{0x1E, 1, 0, 0x16, 0x42, 0x82, 1, 0}, "IF(1,)"},
      // Names: resolved from the table, else #NAME?; external names too.
      {{0x43, 1, 0, 0, 0}, "Total"},
      {{0x43, 2, 0, 0, 0}, "#NAME?"},
      {{0x59, 0, 0, 1, 0, 0, 0}, "#NAME?"},
      // Deleted references.
      {{0x2A, 0, 0, 0, 0, 0x1E, 1, 0, 0x03}, "#REF!+1"},
      {{0x3D, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, "#REF!"},
      // A 3-D reference whose EXTERNSHEET entry names no sheet.
      {{0x3A, 7, 0, 0, 0, 0, 0}, "#REF!"},
      // Shared-formula offsets from B10: one row up and one column left, and $A$1.
      {{0x4C, 0xFF, 0xFF, 0xFF, 0xC0, 0x2C, 0, 0, 0, 0, 0x03}, "A9+$A$1"},
      // ptgMemFunc wraps a subexpression that still yields the operand.
      {{0x29, 7, 0, 0x3A, 1, 0, 0, 0, 0, 0xC0, 0x42, 1, 4, 0}, "SUM(Sheet2!A1)"},
      // Intersection and union.
      {{0x25, 0, 0, 1, 0, 0, 0xC0, 1, 0xC0, 0x24, 0, 0, 0, 0xC0, 0x10, 0x42, 1, 4, 0}, "SUM((A1:B2,A1))"},
  };
  for (const auto& [bytes, text] : cases) {
    std::string got;
    EXPECT_NO_THROW(got = DecompileFormula(bytes, Sheets(), IdentityIxti(), opt)) << text;
    EXPECT_EQ(got, text);
  }
  // Without the formula's cell, shared-formula offsets cannot be placed.
  EXPECT_EQ(DecompileFormula(Bytes{0x4C, 0xFF, 0xFF, 0xFF, 0xC0}, Sheets(), {}), "#REF!");
}

TEST(FormulaBiff, DecompileRejects) {
  const std::pair<Bytes, const char*> cases[] = {
      {{0x01, 0, 0, 0, 0}, "shared formula"},
      {{0x02, 0, 0, 0, 0}, "table"},
      {{0x60, 0, 0, 0, 0, 0, 0, 0}, "array constant"},
      {{}, "empty"},
      {{0x03}, "operator without operands"},
      {{0x1E, 1, 0, 0x1E, 2, 0}, "two values left"},
      {{0x41, 0xFF, 0x7F}, "unknown function"},
      {{0x41, 4, 0}, "SUM as fixed-count function"},
      {{0x1C, 0x55}, "unknown error code"},
      {{0x1F, 0, 0, 0, 0, 0, 0, 0xF8, 0x7F}, "NaN"},
      {{0x19, 0x80, 0, 0}, "unknown attr"},
      {{0x18, 1}, "extended token"},
      {{0x17, 5, 1, 'a', 0}, "string cut short"},
      {{0x19, 0x04, 0xFF, 0xFF}, "choose table past the end"},
      {{0x42, 3, 1, 0}, "IF without arguments"},
  };
  for (const auto& [bytes, why] : cases)
    EXPECT_THROW(DecompileFormula(bytes, Sheets(), IdentityIxti()), FormulaError) << why;
}

// Every prefix of valid token streams, and random bytes: either text or
// FormulaError, never a crash or a read past the end (run under ASan).
TEST(FormulaBiff, DecompileNeverCrashesOnBadBytes) {
  SheetNames sheets = Sheets();
  std::vector<Bytes> seeds;
  for (const char* text : {"SUM(A1:B2,Sheet2!C3)*-2%", "IF(A1>0,\"销售\",ROUND(1.5,0))", "'My Sheet'!A1:B2&\"x\""})
    seeds.push_back(CompileFormula(text, sheets));
  for (const Bytes& seed : seeds) {
    for (size_t n = 0; n < seed.size(); ++n) {
      Bytes cut(seed.begin(), seed.begin() + long(n));
      try {
        DecompileFormula(cut, sheets, IdentityIxti());
      } catch (const FormulaError&) {
      }
    }
  }
  std::mt19937 rng(20240611);
  for (int i = 0; i < 20000; ++i) {
    Bytes b(rng() % 24);
    for (auto& x : b) x = uint8_t(rng());
    if (!b.empty() && i % 2) b[0] = seeds[size_t(i) % seeds.size()][0];
    try {
      std::string text = DecompileFormula(b, sheets, {0, -1, 9});
    } catch (const FormulaError&) {
    }
  }
}

}  // namespace
}  // namespace xls

// Malformed UTF-8 in a string literal (here a code point past U+10FFFF)
// becomes U+FFFD, never lone surrogates, so the text survives a round trip.
TEST(FormulaBiff, MalformedTextInALiteralBecomesTheReplacementCharacter) {
  const std::string text = "\"\xF4\xA9\x9F\xA9\"";
  xls::SheetNames names{{"S1"}};
  auto rgce = xls::CompileFormula(text, names);
  std::string back = xls::DecompileFormula(rgce, names, {0});
  EXPECT_EQ(back, "\"\xEF\xBF\xBD\"");
  EXPECT_EQ(xls::CompileFormula(back, names), rgce);
}
