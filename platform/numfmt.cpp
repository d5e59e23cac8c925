#include "platform/numfmt.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/base/decimal.h"
#include "platform/text.h"

namespace vcl {

double RoundDecimal(double v, int decimals) {
  // Past the 15 digits there is no place to round at; the value shows as
  // its 15-digit decimal all the same.
  return base::Round15(base::RoundDecimal15(v, decimals, base::RoundMode::HalfAway));
}

namespace {

struct Pattern {
  std::string prefix, suffix;
  int decimals = 0;
  int minInt = 0;
  bool thousands = false;
  bool general = false;
  bool point = false;
  size_t numberEnd = 0;  // in the pattern: after the number part's last place or point
};

Pattern Compile(std::string_view p) {
  Pattern out;
  if (p.empty() || p == "General") {
    out.general = true;
    return out;
  }
  enum { Pre, Num, Post } state = Pre;
  bool afterDot = false;
  for (size_t i = 0; i < p.size(); ++i) {
    char c = p[i];
    std::string lit;
    if (c == '"') {
      size_t j = p.find('"', i + 1);
      if (j == std::string_view::npos) j = p.size();
      lit = std::string(p.substr(i + 1, j - i - 1));
      i = j;
    } else if (c == '\\' && i + 1 < p.size()) {
      lit = std::string(1, p[++i]);
    } else if ((c == '0' || c == '#') && state != Post) {
      state = Num;
      if (afterDot) {
        ++out.decimals;
      } else if (c == '0') {
        ++out.minInt;
      }
      out.numberEnd = i + 1;
      continue;
    } else if (c == '.' && state != Post) {
      state = Num;
      afterDot = out.point = true;
      out.numberEnd = i + 1;
      continue;
    } else if (c == ',' && state == Num && !afterDot) {
      out.thousands = true;
      continue;
    } else {
      lit = std::string(1, c);
    }
    if (state == Pre)
      out.prefix += lit;
    else {
      state = Post;
      out.suffix += lit;
    }
  }
  return out;
}

// The pattern's places around the digits of a rounded number `num`
// ("1234.5", no sign).
std::string Lay(const Pattern& p, const std::string& num, bool negative) {
  size_t dot = num.find('.');
  std::string ip = dot == std::string::npos ? num : num.substr(0, dot);
  std::string fp = dot == std::string::npos ? "" : num.substr(dot);
  // "#" allows no leading zero: ".5" for "#.0".
  if (p.minInt == 0 && ip == "0") ip.clear();
  while (static_cast<int>(ip.size()) < p.minInt) ip.insert(ip.begin(), '0');
  if (p.thousands)
    for (int i = static_cast<int>(ip.size()) - 3; i > 0; i -= 3) ip.insert(static_cast<size_t>(i), ",");
  return (negative ? "-" : "") + p.prefix + ip + fp + p.suffix;
}

}  // namespace

std::string FormatFloat(std::string_view pattern, double v) {
  Pattern p = Compile(pattern);
  if (p.general) return FormatGeneral(v);
  if (!std::isfinite(v)) return p.prefix + (std::isnan(v) ? "NaN" : (v < 0 ? "-INF" : "INF")) + p.suffix;
  double r = RoundDecimal(v, p.decimals);
  char buf[400];
  std::snprintf(buf, sizeof buf, "%.*f", p.decimals, std::fabs(r));
  return Lay(p, buf, r < 0);
}

std::string FormatBcd(std::string_view pattern, const TBcd& v) {
  Pattern p = Compile(pattern);
  if (p.general) return v.Text();
  TBcd r;
  // Past 38 digits rounding up has no place left: the digits as they are.
  if (!v.Round(p.decimals, r)) r = v;
  std::string num = r.Fixed(p.decimals);
  const bool negative = r.Negative();
  if (negative) num.erase(0, 1);
  return Lay(p, num, negative);
}

int PatternDecimals(std::string_view pattern) {
  const Pattern p = Compile(pattern);
  return p.general ? -1 : p.decimals;
}

std::string WidenDecimals(std::string_view pattern, int decimals) {
  const Pattern p = Compile(pattern);
  std::string out(pattern);
  if (p.general || p.decimals >= decimals || (p.numberEnd == 0 && !p.point && p.minInt == 0)) return out;
  const std::string places = (p.point ? "" : ".") + std::string(static_cast<size_t>(decimals - p.decimals), '0');
  out.insert(p.numberEnd, places);
  return out;
}

bool CarriesFen(double v) {
  // 15 digits with 14 before the point leave no place for 分.
  if (!(std::fabs(v) < 1e13)) return false;
  // Amounts read from two-decimal text are the doubles nearest k/100: the
  // common case, without taking the value to its 15 digits.
  // (Below 1e15 the cast rounds as llround does, without its call.)
  const double hundredths = v * 100;
  auto k = static_cast<int64_t>(hundredths + (hundredths < 0 ? -0.5 : 0.5));
  if (static_cast<double>(k) / 100 != v) k = std::llround(RoundDecimal(v, 2) * 100);
  return k % 10 != 0;
}

bool CarriesFen(const TBcd& v) {
  TBcd r;
  if (!v.Round(2, r)) return false;
  return r.Scale() == 2;  // a second decimal other than 0 stays after trailing zeros go
}

void TKahanSum::Add(double x) {
  double t = sum_ + x;
  if (std::fabs(sum_) >= std::fabs(x))
    comp_ += (sum_ - t) + x;
  else
    comp_ += (x - t) + sum_;
  sum_ = t;
}

}  // namespace vcl
