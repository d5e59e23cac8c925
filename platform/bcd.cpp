/*
 * Exact decimal arithmetic on a whole number of units and a scale, the count of digits after the
 * point: 12.5 is 125 at scale 1. Text and doubles are turned into that pair and normalised;
 * comparing and summing first bring both sides to the finer scale through Widen. What would pass
 * 38 digits is reported by a false result or, in a sum, by exact_.
 */
#include "platform/bcd.h"

#include <charconv>

#include "platform/text.h"
#include "platform/base/decimal.h"

namespace vcl {

namespace {

using Int = __int128;

// Filled at compile time. Pow10 indexes it unchecked, so its argument must lie in 0 to kMaxDigits.
struct Powers {
  Int p[TBcd::kMaxDigits + 1];
  constexpr Powers() : p() {
    p[0] = 1;
    for (int i = 1; i <= TBcd::kMaxDigits; ++i) p[i] = p[i - 1] * 10;
  }
};
constexpr Powers kPowers;
constexpr Int Pow10(int n) { return kPowers.p[n]; }
constexpr Int kLimit = Pow10(TBcd::kMaxDigits);  // first value past 38 digits

Int Abs(Int v) { return v < 0 ? -v : v; }

// Drops trailing zeros after the point.
void Normalize(Int& units, int& scale) {
  while (scale > 0 && units % 10 == 0) {
    units /= 10;
    --scale;
  }
}

// units * 10^by within 38 digits.
bool Widen(Int units, int by, Int& out) {
  if (by == 0) {
    out = units;
    return true;
  }
  if (by < 0 || by > TBcd::kMaxDigits) return false;
  // The limit is divided before anything is multiplied, so the product cannot overflow. units is a
  // copy, which lets a caller pass the same variable as out.
  if (units != 0 && Abs(units) >= kLimit / Pow10(by)) return false;
  out = units * Pow10(by);
  return true;
}

std::string Digits(Int v) {
  char buf[48];
  char* p = buf + sizeof buf;
  Int a = Abs(v);
  do {
    *--p = static_cast<char>('0' + static_cast<int>(a % 10));
    a /= 10;
  } while (a != 0);
  return std::string(p, buf + sizeof buf);
}

}  // namespace

bool TBcd::TryParse(std::string_view text, TBcd& out) {
  std::string_view t = TrimView(text);
  size_t i = 0;
  bool negative = false;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) negative = t[i++] == '-';
  Int units = 0;
  int digits = 0, scale = 0;
  bool any = false, point = false;
  for (; i < t.size(); ++i) {
    const char c = t[i];
    if (c == '.' && !point) {
      point = true;
      continue;
    }
    if (c < '0' || c > '9') break;
    any = true;
    if (point) ++scale;
    if (units == 0 && c == '0') continue;  // leading zeros count for nothing
    if (++digits > kMaxDigits) return false;
    units = units * 10 + (c - '0');
  }
  if (!any) return false;
  int exponent = 0;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < t.size() && t[i] == '+') ++i;
    auto r = std::from_chars(t.data() + i, t.data() + t.size(), exponent);
    if (r.ec != std::errc() || r.ptr == t.data() + i || exponent < -1000 || exponent > 1000) return false;
    i = static_cast<size_t>(r.ptr - t.data());
  }
  if (i != t.size()) return false;
  // Zero drops its sign, scale and exponent, so -0.00 and 0e9 give the same value.
  if (units == 0) {
    out = TBcd();
    return true;
  }
  // 1.5e3 is 15 at scale 1 - 3 = -2; the negative scale is then multiplied out, giving 1500 at
  // scale 0.
  scale -= exponent;
  Normalize(units, scale);
  if (scale < 0) {
    if (!Widen(units, -scale, units)) return false;
    scale = 0;
  }
  if (scale > kMaxDigits) return false;
  out = TBcd(negative ? -units : units, scale);
  return true;
}

bool TBcd::FromDouble(double v, TBcd& out) {
  if (v == 0) {
    out = TBcd();
    return true;
  }
  if (!(v - v == 0)) return false;  // NaN, infinities
  const base::Decimal15 d = base::ToDecimal15(v);
  Int units = 0;
  for (char c : d.digits) units = units * 10 + (c - '0');
  int scale = static_cast<int>(d.digits.size()) - 1 - d.exponent;
  Normalize(units, scale);
  if (scale < 0) {
    if (!Widen(units, -scale, units)) return false;
    scale = 0;
  }
  if (scale > kMaxDigits) return false;
  out = TBcd(d.negative ? -units : units, scale);
  return true;
}

// A double carries 15 significant digits there and back. Trailing zeros don't count against that,
// so longer values get their significant digits counted.
bool TBcd::ShowsAsDouble() const { return Abs(units_) < Pow10(15) || SignificantDigits() <= 15; }

int TBcd::SignificantDigits() const {
  if (units_ == 0) return 0;
  Int a = Abs(units_);
  while (a % 10 == 0) a /= 10;
  int n = 0;
  for (; a != 0; a /= 10) ++n;
  return n;
}

std::string TBcd::Fixed(int places) const {
  std::string digits = Digits(units_);
  if (places < scale_) places = scale_;
  digits.append(static_cast<size_t>(places - scale_), '0');
  // Pads so that a digit stands before the point: 5 at scale 3 becomes 0005, then 0.005.
  if (digits.size() <= static_cast<size_t>(places)) digits.insert(0, static_cast<size_t>(places) + 1 - digits.size(), '0');
  if (places > 0) digits.insert(digits.size() - static_cast<size_t>(places), ".");
  return units_ < 0 ? "-" + digits : digits;
}

double TBcd::ToDouble() const {
  // Reading the decimal text rounds once, to the nearest double; converting units and dividing by
  // a power of ten could round twice.
  const std::string t = Fixed(scale_);
  double v = 0;
  std::from_chars(t.data(), t.data() + t.size(), v);
  return v;
}

std::string TBcd::Text() const {
  if (ShowsAsDouble()) return FormatGeneral(ToDouble());
  return Fixed(scale_);
}

bool TBcd::Round(int places, TBcd& out) const {
  if (places < 0) return false;
  if (places >= scale_) {
    out = *this;
    return true;
  }
  const Int unit = Pow10(scale_ - places);
  // Division truncates towards zero, so halves are moved away from it by the sign: 2.345 at 2
  // places has q 234 and rest 5 of 10, and becomes 2.35; -2.345 becomes -2.35.
  Int q = units_ / unit;
  const Int rest = Abs(units_ % unit);
  if (rest >= unit - rest) q += units_ < 0 ? -1 : 1;  // rest * 2 may pass 2^127
  if (Abs(q) >= kLimit) return false;
  int scale = places;
  Normalize(q, scale);
  out = TBcd(q, q == 0 ? 0 : scale);
  return true;
}

bool TBcd::Rescaled(int scale, TBcd& out) const {
  Int units;
  // Goes only to an equal or finer scale: Widen refuses a negative step, even where the dropped
  // digits are zeros. The result is not normalised.
  if (!Widen(units_, scale - scale_, units)) return false;
  out = TBcd(units, scale);
  return true;
}

int Compare(const TBcd& a, const TBcd& b) {
  const int sa = (a.units_ > 0) - (a.units_ < 0), sb = (b.units_ > 0) - (b.units_ < 0);
  if (sa != sb) return sa < sb ? -1 : 1;
  const int scale = a.scale_ > b.scale_ ? a.scale_ : b.scale_;
  TBcd x, y;
  const bool okA = a.Rescaled(scale, x), okB = b.Rescaled(scale, y);
  // Past 38 digits at the common scale: the one that does not fit is the
  // larger in magnitude.
  if (!okA || !okB) {
    if (okA == okB) return 0;  // cannot happen: one of them keeps its scale
    // The signs are equal here, so a negative a that does not fit is the smaller one: 1 * -1.
    return (!okA ? 1 : -1) * sa;
  }
  return x.units_ < y.units_ ? -1 : x.units_ > y.units_ ? 1 : 0;
}

// The sum stays at the finest scale added so far (amounts share theirs:
// one addition each), and is normalised when read.
void TBcdSum::Add(const TBcd& v) {
  // Once the sum has passed 38 digits it stays inexact, and later amounts are ignored.
  if (!exact_) return;
  Int a = sum_.units_, b = v.units_;
  if (v.scale_ > sum_.scale_) {
    exact_ = Widen(a, v.scale_ - sum_.scale_, a);
    sum_.scale_ = v.scale_;
  } else if (v.scale_ < sum_.scale_) {
    // The coarser amount is brought up to the sum: 3 added to 1.25 becomes 300 at scale 2, and the
    // units 425.
    exact_ = Widen(b, sum_.scale_ - v.scale_, b);
  }
  Int units;  // two of 38 digits may pass 2^127
  exact_ = exact_ && !__builtin_add_overflow(a, b, &units) && Abs(units) < kLimit;
  sum_.units_ = units;
}

// Normalises a copy; the running sum keeps its scale, so later amounts of that scale still need no
// widening.
TBcd TBcdSum::Value() const {
  Int units = sum_.units_;
  int scale = sum_.scale_;
  Normalize(units, scale);
  return TBcd(units, units == 0 ? 0 : scale);
}

}  // namespace vcl
