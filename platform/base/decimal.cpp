/*
 * Takes doubles to 15 significant decimal digits, then rounds or prints those digits instead of
 * the binary value. The printf form %.14e supplies them, one before the point and fourteen after.
 * ToDecimal15 splits that text into sign, digits and exponent, which RoundDecimal15 and
 * NumberToText then edit as text.
 */
#include "platform/base/decimal.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace base {

Decimal15 ToDecimal15(double d) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.14e", d);
  Decimal15 r;
  const char* p = buf;
  if (*p == '-') r.negative = true, ++p;
  for (; *p && *p != 'e'; ++p)
    if (*p >= '0' && *p <= '9') r.digits += *p;
  if (*p == 'e') r.exponent = std::atoi(p + 1);
  return r;
}

double Round15(double d) {
  if (d == 0 || !std::isfinite(d)) return d;
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.14e", d);
  return std::strtod(buf, nullptr);
}

double RoundDecimal15(double x, int places, RoundMode mode) {
  if (x == 0 || !std::isfinite(x)) return x;
  Decimal15 dec = ToDecimal15(x);
  // For 2.675 at 2 places the exponent is 0, so keep is 3: kept is 267, rest starts with 5, and
  // 268e-2 reads back as 2.68.
  const int keep = dec.exponent + places + 1;  // significant digits that stay
  if (keep >= 15) return x;
  std::string kept = keep > 0 ? dec.digits.substr(0, size_t(keep)) : std::string();
  std::string rest = keep > 0 ? dec.digits.substr(size_t(keep)) : dec.digits;
  bool up = false;
  if (mode == RoundMode::HalfAway)
    up = keep >= 0 && rest[0] >= '5';
  else if (mode == RoundMode::Up)
    up = rest.find_first_not_of('0') != std::string::npos;
  if (up) {
    int i = int(kept.size()) - 1;
    // The carry runs through nines and may need a new leading digit: 9.99 at 1 place goes from 99
    // to 100, read as 100e-1. An empty kept also lands there and becomes 1.
    for (; i >= 0 && kept[size_t(i)] == '9'; --i) kept[size_t(i)] = '0';
    if (i < 0)
      kept.insert(kept.begin(), '1');
    else
      ++kept[size_t(i)];
  }
  if (kept.empty()) return 0.0;
  std::string s = (dec.negative ? "-" : "") + kept + "e" + std::to_string(-places);
  return std::strtod(s.c_str(), nullptr);
}

std::string NumberToText(double d) {
  if (std::isnan(d) || std::isinf(d)) return "#NUM!";
  if (d == 0) return "0";
  Decimal15 dec = ToDecimal15(d);
  std::string digits = dec.digits;
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  int e = dec.exponent;
  std::string out = dec.negative ? "-" : "";
  if (e >= 15 || e < -9) {
    out += digits[0];
    if (digits.size() > 1) out += "." + digits.substr(1);
    out += e < 0 ? "E-" : "E+";
    int ae = std::abs(e);
    if (ae < 10) out += '0';
    out += std::to_string(ae);
    return out;
  }
  if (e >= 0) {
    size_t intLen = size_t(e) + 1;
    if (digits.size() <= intLen) return out + digits + std::string(intLen - digits.size(), '0');
    return out + digits.substr(0, intLen) + "." + digits.substr(intLen);
  }
  // 1.234E-5 has exponent -5, so four zeros follow the point before 1234.
  return out + "0." + std::string(size_t(-e - 1), '0') + digits;
}

}  // namespace base
