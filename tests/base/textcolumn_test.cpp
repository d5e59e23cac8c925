#include "platform/base/textcolumn.h"

#include <gtest/gtest.h>

#include <string>

using namespace base;

// A file's string table may hold one text twice under two numbers; the
// pool keeps both numbers, and lookups give the first, also once the table
// has grown past many texts appended without lookups in between.
TEST(TextPool, AppendedRepeatsKeepTheirNumbersAndLookupsGiveTheFirst) {
  TTextPool p;
  EXPECT_EQ(p.Intern("杭州"), 0u);
  EXPECT_EQ(p.Append("北京"), 1u);
  EXPECT_EQ(p.Append("杭州"), 2u);
  for (int i = 0; i < 1000; ++i) p.Append("t" + std::to_string(i % 400));  // 3..1002, repeats from 403
  EXPECT_EQ(p.Size(), 1003u);
  EXPECT_EQ(p.Get(2), "杭州");
  EXPECT_EQ(p.Find("杭州"), 0u);
  EXPECT_EQ(p.Intern("北京"), 1u);
  EXPECT_EQ(p.Find("t7"), 10u);
  EXPECT_EQ(p.Intern("t399"), 402u);
  EXPECT_EQ(p.Find("上海"), kNullText);
  EXPECT_EQ(p.Intern("上海"), 1003u);
  for (int i = 0; i < 5000; ++i) p.Intern("u" + std::to_string(i));  // grows with repeats listed once
  EXPECT_EQ(p.Find("t7"), 10u);
  EXPECT_EQ(p.Find("u4999"), 1004u + 4999u);
  EXPECT_EQ(p.Intern(""), 6004u);
  EXPECT_EQ(p.Find(""), 6004u);
}
