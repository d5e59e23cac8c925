// Number patterns as summaries and columns use them ("0", "0.0", "0人",
// "0.0元"), and sums that do not drift.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/bcd.h"

namespace vcl {

// Rounds half away from zero at `decimals` places, on the value taken to 15
// significant digits: the decimal a person sees. 2.25 -> 2.3, 0.15 -> 0.2,
// 8979.249999999998 -> 8979.3.
double RoundDecimal(double v, int decimals);

// A pattern: "0" and "#" are digit places, "." the decimal point, "," a
// thousands separator, text in double quotes or any other character is shown
// as written. "0.0元" shows 12.34 as "12.3元". An empty pattern is general.
std::string FormatFloat(std::string_view pattern, double v);
// The same for an exact decimal, rounded half away from zero on all its
// digits: "0.00" shows 1234567890123456.785 as "1234567890123456.79". A
// decimal of at most 15 digits shows as FormatFloat shows its double.
std::string FormatBcd(std::string_view pattern, const TBcd& v);

// The decimal places a pattern shows; -1 for the general form.
int PatternDecimals(std::string_view pattern);
// The pattern showing at least `decimals` places: "0.0元" -> "0.00元" for 2;
// a pattern without a number part, the general one, or one showing as
// many places already stays as it is.
std::string WidenDecimals(std::string_view pattern, int decimals);

// Whether an amount carries 分: the value taken to the decimal a person
// sees (15 significant digits), rounded half away from zero at two places,
// has a second decimal other than 0. 12.05 and 0.125 (shown 0.13) do;
// 12.5, 12.000000000000002 and 1e13 (no place left for 分) do not.
bool CarriesFen(double v);
// The same for an exact decimal, on all its digits: 1234567890123456.78 does.
bool CarriesFen(const TBcd& v);

// Neumaier's compensated sum.
class TKahanSum {
 public:
  void Add(double x);
  double Value() const { return sum_ + comp_; }
  void Reset() { sum_ = comp_ = 0; }

 private:
  double sum_ = 0, comp_ = 0;
};

// A sum of whole numbers, exact (in 128 bits, room for 2^63 additions of
// any 64-bit value): Exact() while the sum fits in 64 bits, so that a sum
// whose middle passed the range but whose end is back in it is still right.
class TWholeSum {
 public:
  void Add(int64_t v) { sum_ += v; }
  bool Exact() const { return sum_ >= INT64_MIN && sum_ <= INT64_MAX; }
  int64_t Integer() const { return static_cast<int64_t>(sum_); }  // while Exact()
  double Value() const { return static_cast<double>(sum_); }

 private:
  __int128 sum_ = 0;
};

}  // namespace vcl
