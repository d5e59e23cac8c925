// Exact decimals, as databases keep money (numeric, decimal): a 128-bit
// count of units of 10^-scale, up to 38 digits. A double shows 15 digits;
// 1234567890123456.78 has 18, and a sum of such amounts must still be right
// to the fen.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace vcl {

class TBcd {
 public:
  static constexpr int kMaxDigits = 38;

  TBcd() = default;
  static TBcd FromInteger(int64_t v) { return TBcd(v, 0); }
  // Reads [blanks][sign]digits[.digits][e[sign]digits][blanks]; false for
  // anything else (NaN and infinities too) and for more than 38 digits.
  static bool TryParse(std::string_view text, TBcd& out);
  // The decimal a person sees of v: its 15 significant digits. False for
  // NaN, infinities and magnitudes outside 38 digits of 38 places.
  static bool FromDouble(double v, TBcd& out);

  __int128 Units() const { return units_; }
  int Scale() const { return scale_; }
  bool Negative() const { return units_ < 0; }
  // Digits from the first non-zero one to the last, trailing zeros aside.
  int SignificantDigits() const;
  // At most 15 significant digits: a double of it shows it back exactly.
  bool ShowsAsDouble() const;
  double ToDouble() const;  // the nearest double
  // The general form: as a double of its digits shows (FormatGeneral) up to
  // 15 significant digits, so that such a decimal reads as the number it
  // always did; every digit, without exponent, past that.
  std::string Text() const;
  // All digits at `places` after the point (places >= Scale()): "12.50".
  std::string Fixed(int places) const;
  // Rounded half away from zero at `places` (>= 0) after the point; false
  // when the result passes 38 digits.
  bool Round(int places, TBcd& out) const;
  // The same value at `scale` places (no digit lost); false past 38 digits
  // or for a scale below the value's own.
  bool Rescaled(int scale, TBcd& out) const;

  friend int Compare(const TBcd& a, const TBcd& b);
  bool operator==(const TBcd& o) const { return Compare(*this, o) == 0; }

 private:
  TBcd(__int128 units, int scale) : units_(units), scale_(scale) {}
  friend class TBcdSum;
  __int128 units_ = 0;
  int scale_ = 0;
};

// < 0, 0, > 0 as a is below, equal to or above b (12.5 equals 12.50).
int Compare(const TBcd& a, const TBcd& b);

// An exact sum of decimals: Exact() while every step stayed within 38 digits.
class TBcdSum {
 public:
  void Add(const TBcd& v);
  bool Exact() const { return exact_; }
  TBcd Value() const;  // while Exact()

 private:
  TBcd sum_;
  bool exact_ = true;
};

}  // namespace vcl
