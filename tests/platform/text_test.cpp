// Text at the peers: the UTF-16 the Cell control gets is what the .xls
// writer writes, bad bytes included.
#include "platform/text.h"

#include <gtest/gtest.h>

#include <limits>

#include "platform/base/utf8.h"

using namespace vcl;

TEST(PlatformText, ValuesOutsideTheCalendarAreNoDates) {
  // Days 1..9999 show as dates; anything else (a hostile number, NaN) shows
  // as the number it is, never as a date made up from undefined arithmetic.
  struct {
    double value;
    const char* date;
    const char* dateTime;
  } cases[] = {
      {0, "1899-12-30", "1899-12-30 00:00:00"},
      {-693593, "0001-01-01", "0001-01-01 00:00:00"},
      {2958465.5, "9999-12-31", "9999-12-31 12:00:00"},
      {-693594, "-693594", "-693594"},
      {2958466, "2958466", "2958466"},
      {1e300, "1e+300", "1e+300"},
      {std::numeric_limits<double>::quiet_NaN(), "nan", "nan"},
      {-std::numeric_limits<double>::infinity(), "-inf", "-inf"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatDate(TDateTime{c.value}), c.date) << c.value;
    EXPECT_EQ(FormatDateTime(TDateTime{c.value}), c.dateTime) << c.value;
  }
  int y = 1, m = 1, d = 1;
  DecodeDate(TDateTime{std::numeric_limits<double>::quiet_NaN()}, y, m, d);
  EXPECT_EQ(y * 10000 + m * 100 + d, 0);
}
