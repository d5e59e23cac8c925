// Number patterns and the rounding a person expects: half away from zero
// on the value taken to 15 significant digits (0.49999999999999994 is seen
// as 0.5).
#include <gtest/gtest.h>

#include "platform/numfmt.h"
#include "platform/text.h"

using namespace vcl;

TEST(NumberFormat, RoundsTheDecimalThatIsSeenHalfAwayFromZero) {
  struct Case {
    const char* pattern;
    double value;
    const char* shown;
  };
  const Case cases[] = {
      {"0.0", 2.25, "2.3"},          {"0.0", 0.15, "0.2"},           {"0.0", 8979.249999999998, "8979.3"},
      {"0.0", 2.24996, "2.2"},       {"0.0", 0.04996, "0.0"},        {"0.0", 0.05, "0.1"},
      {"0.0", -2.25, "-2.3"},        {"0.0", 999.95, "1000.0"},      {"0.0", 0, "0.0"},
      {"0", 0.5, "1"},               {"0", 2.5, "3"},                {"0", -0.5, "-1"},
      {"0", 0.49999999999999994, "1"}, {"0人", 12, "12人"},          {"0人", 12.5, "13人"},
      {"0.0元", 3456, "3456.0元"},   {"0.0元", 1234567.85, "1234567.9元"}, {"0.00", 1.005, "1.01"},
      {"#,##0.00", 1234567.891, "1,234,567.89"}, {"0.0", 1e20, "100000000000000000000.0"},
      {"", 0.1 + 0.2, "0.3"},        {"\"合计\"0", 7, "合计7"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatFloat(c.pattern, c.value), c.shown) << c.pattern << " " << c.value;
}

// Amounts with at most two decimals take a short route to their text; both
// routes give the same text, right up to where the short one stops.
TEST(NumberText, GeneralTextIsTheSameOnEitherRoute) {
  const std::pair<double, const char*> cases[] = {
      {0.0, "0"},          {-0.0, "0"},        {2.5, "2.5"},        {100, "100"},
      {-0.05, "-0.05"},    {0.1, "0.1"},       {0.1 + 0.2, "0.3"},  {1.0 / 3, "0.333333333333333"},
      {80 * 13 * 0.85, "884"},                 {9999999999999.99, "9999999999999.99"},  // the short route's last
      {1e13, "10000000000000"},                {123456789012345678.0, "1.23456789012346e+17"},
      {1e-5, "1e-05"},     {-1234.5, "-1234.5"},
  };
  for (const auto& [v, text] : cases) {
    TGeneralText buf;
    EXPECT_EQ(FormatGeneral(v, buf), text) << v;
    EXPECT_EQ(FormatGeneral(v), text) << v;
  }
}

TEST(NumberFormat, CompensatedSumKeepsWhatANaiveSumLoses) {
  TKahanSum k;
  double naive = 0;
  for (int i = 0; i < 3665; ++i) {
    k.Add(2.45);
    naive += 2.45;
  }
  EXPECT_NE(naive, 8979.25);
  EXPECT_EQ(k.Value(), 8979.25);
  EXPECT_EQ(FormatFloat("0.0", k.Value()), "8979.3");
  EXPECT_EQ(FormatFloat("0.0", naive), "8979.2");
}

TEST(NumberText, ReadsWholeTextsAsNumbersOrNot) {
  struct Case {
    const char* text;
    bool isFloat;
    double value;
  };
  const Case cases[] = {{"12.5", true, 12.5}, {" 7 ", true, 7},  {"+3", true, 3},   {"-0.25", true, -0.25},
                        {"1e3", true, 1000},  {"", false, 0},    {"  ", false, 0},  {"+-5", false, 0},
                        {"12a", false, 0},    {"nan", false, 0}, {"inf", false, 0}, {"两", false, 0}};
  for (const Case& c : cases) {
    double d = -1;
    EXPECT_EQ(vcl::TryParseFloat(c.text, d), c.isFloat) << c.text;
    if (c.isFloat) {
      EXPECT_EQ(d, c.value) << c.text;
    }
  }
  int64_t i = 0;
  EXPECT_TRUE(vcl::TryParseInteger(" 42", i));
  EXPECT_EQ(i, 42);
  EXPECT_FALSE(vcl::TryParseInteger("4.2", i));
  EXPECT_FALSE(vcl::TryParseInteger("99999999999999999999", i));
}

// A money sum widens its one decimal to two where amounts carry 分; the
// pattern keeps its literals, its thousands and its other places.
TEST(NumberFormat, PatternsWidenToTheDecimalsAsked) {
  struct Case {
    const char* pattern;
    int decimals;  // PatternDecimals
    const char* widened;  // to two places
  };
  const Case cases[] = {
      {"0.0", 1, "0.00"},       {"0.0元", 1, "0.00元"},      {"#,##0.0", 1, "#,##0.00"},
      {"\"合计\"0.0\"元\"", 1, "\"合计\"0.00\"元\""},  {"0.00", 2, "0.00"},  {"0.000", 3, "0.000"},
      {"0", 0, "0.00"},         {"0人", 0, "0.00人"},        {"0.", 0, "0.00"},
      {"", -1, ""},             {"General", -1, "General"},  {"元", 0, "元"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PatternDecimals(c.pattern), c.decimals) << c.pattern;
    EXPECT_EQ(WidenDecimals(c.pattern, 2), c.widened) << c.pattern;
  }
  EXPECT_EQ(FormatFloat(WidenDecimals("0.0元", 2), 44616.95), "44616.95元");
}

// 分 as a person sees it: the value taken to 15 digits, rounded at two
// places; a value that floating point holds a hair off counts as what it
// shows.
TEST(NumberFormat, AnAmountCarriesFenWhenItsSecondDecimalShows) {
  const std::pair<double, bool> cases[] = {
      {44616.95, true},  {0.05, true},   {-12.01, true},   {0.125, true},   {0.1 + 0.2 - 0.25, true},
      {12.5, false},     {100, false},   {0, false},       {-0.3, false},   {0.1 + 0.2, false},
      {8979.249999999998, true},   {12.000000000000002, false},  {0.004, false},  {0.0051, true},
      {9999999999999.99, true},    // 13 digits before the point: the 15th is 分
      {99999999999999.9, false},   {1e13 + 0.5, false},  {1e300, false},  // no place left for 分
  };
  for (const auto& [v, fen] : cases) EXPECT_EQ(CarriesFen(v), fen) << FormatGeneral(v);
}

// Exact decimals: read from a database's text, shown as a double of their
// digits shows them up to 15 digits and every digit past that, rounded for
// a pattern on all their digits, summed within 38 digits or not at all.
TEST(Decimal, ReadsShowsAndRoundsEveryDigit) {
  struct Case {
    const char* text;
    const char* shown;   // Text(); nullptr: refused
    const char* fixed2;  // the pattern "0.00"
  };
  const Case cases[] = {
      {"1234567890123456.78", "1234567890123456.78", "1234567890123456.78"},
      {"1234567890123456.785", "1234567890123456.785", "1234567890123456.79"},
      {"-1234567890123456.785", "-1234567890123456.785", "-1234567890123456.79"},
      {" 12.50 ", "12.5", "12.50"},
      {"1000000000000000000.00", "1e+18", "1000000000000000000.00"},  // 1 digit: as the double shows
      {"0.000000000000001", "1e-15", "0.00"},
      {"1e+18", "1e+18", "1000000000000000000.00"},
      {"-0.00", "0", "0.00"},                   {"0e999", "0", "0.00"},
      {"+7", "7", "7.00"},
      {"99999999999999999999999999999999999999", "99999999999999999999999999999999999999", nullptr},
      {"0.00000000000000000000000000000000000001", "1e-38", "0.00"},
      {"999999999999999999999999999999999999999", nullptr, nullptr},  // 39 digits
      {"0.000000000000000000000000000000000000001", nullptr, nullptr},
      {"NaN", nullptr, nullptr}, {"inf", nullptr, nullptr}, {"1.2.3", nullptr, nullptr}, {"", nullptr, nullptr},
      {"12,5", nullptr, nullptr}, {"- 1", nullptr, nullptr}, {".", nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    TBcd d;
    ASSERT_EQ(TBcd::TryParse(c.text, d), c.shown != nullptr);
    if (!c.shown) continue;
    EXPECT_EQ(d.Text(), c.shown);
    TBcd back;
    ASSERT_TRUE(TBcd::TryParse(d.Text(), back));
    EXPECT_TRUE(back == d) << "the text reads back as another decimal";
    if (c.fixed2) EXPECT_EQ(FormatBcd("0.00", d), c.fixed2);
  }
  // Up to 15 digits a decimal shows as its double does, in every pattern.
  for (const char* text : {"2.25", "0.15", "-2.25", "999.95", "1234567.85", "0.05", "1e13", "123456789012.345"})
    for (const char* pattern : {"0.0", "0", "0.0元", "#,##0.00", "0人", ""}) {
      TBcd d;
      ASSERT_TRUE(TBcd::TryParse(text, d));
      EXPECT_EQ(FormatBcd(pattern, d), FormatFloat(pattern, d.ToDouble())) << text << " " << pattern;
      EXPECT_EQ(CarriesFen(d), CarriesFen(d.ToDouble())) << text;
    }
  TBcd nines;  // rounded up from 38 places
  ASSERT_TRUE(TBcd::TryParse("-0.99999999999999999999999999999999999999", nines));
  EXPECT_EQ(FormatBcd("0", nines), "-1");
  TBcd wide;
  ASSERT_TRUE(TBcd::TryParse("12345678901234.05", wide));
  EXPECT_TRUE(CarriesFen(wide));  // a double keeps no place for its 分
  EXPECT_EQ(FormatBcd("0.0元", wide), "12345678901234.1元");
}

TEST(Decimal, SumsAreExactWithin38DigitsAndSayWhenNot) {
  auto bcd = [](const char* t) {
    TBcd d;
    EXPECT_TRUE(TBcd::TryParse(t, d)) << t;
    return d;
  };
  TBcdSum fen;
  for (int i = 0; i < 3; ++i) fen.Add(bcd("0.1"));  // 0.30000000000000004 in doubles
  fen.Add(bcd("1234567890123456.78"));
  EXPECT_EQ(fen.Value().Text(), "1234567890123457.08");
  TBcdSum back;  // past the range in the middle, but each step is checked
  back.Add(bcd("99999999999999999999999999999999999999"));
  back.Add(bcd("1"));
  EXPECT_FALSE(back.Exact());
  TBcdSum places;  // 38 digits in all, not 38 each side of the point
  places.Add(bcd("99999999999999999999999999999999999999"));
  places.Add(bcd("0.1"));
  EXPECT_FALSE(places.Exact());
  TBcdSum zero;
  zero.Add(bcd("12.34"));
  zero.Add(bcd("-12.340"));
  EXPECT_EQ(zero.Value().Text(), "0");
  EXPECT_EQ(Compare(bcd("1234567890123456.77"), bcd("1234567890123456.78")), -1);
  EXPECT_EQ(Compare(bcd("-99999999999999999999999999999999999999"), bcd("0.00000000000000000000000000000000000001")), -1);
  EXPECT_EQ(Compare(bcd("12.5"), bcd("12.50")), 0);
}
