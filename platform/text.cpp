#include "platform/text.h"

#include <iconv.h>
#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/sortkey.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <memory>

#include "platform/base/civil_date.h"
#include "platform/base/utf8.h"
#include "platform/object.h"

namespace vcl {

// The format library's conversion: the Cell control and the .xls file read
// bad bytes alike.

namespace {

std::string Convert(const char* to, const char* from, std::string_view in) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) throw EPlatformError(std::string("no conversion from ") + from + " to " + to);
  std::string out(in.size() * 2 + 8, '\0');
  char* src = const_cast<char*>(in.data());
  size_t srcLeft = in.size();
  size_t done = 0;
  while (srcLeft > 0) {
    char* dst = out.data() + done;
    size_t dstLeft = out.size() - done;
    size_t r = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
    done = out.size() - dstLeft;
    if (r == static_cast<size_t>(-1)) {
      if (errno == E2BIG) {
        out.resize(out.size() * 2);
        continue;
      }
      iconv_close(cd);
      throw EPlatformError(std::string("text cannot be converted from ") + from + " to " + to);
    }
  }
  iconv_close(cd);
  out.resize(done);
  return out;
}

}  // namespace

std::string Utf8ToGbk(std::string_view s) { return Convert("GBK", "UTF-8", s); }
std::string GbkToUtf8(std::string_view s) { return Convert("UTF-8", "GBK", s); }

std::string_view TrimView(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ') --e;
  return s.substr(b, e - b);
}

std::string Trim(std::string_view s) { return std::string(TrimView(s)); }

void AppendCsvField(std::string& out, std::string_view s) {
  // One pass over the bytes (find_first_of searches the set once per byte).
  bool plain = true;
  for (char ch : s) plain &= ch != ',' && ch != '"' && ch != '\r' && ch != '\n';
  if (plain) {
    out.append(s);
    return;
  }
  out += '"';
  for (char ch : s) {
    if (ch == '"') out += '"';
    out += ch;
  }
  out += '"';
}

namespace {

bool PlainNumber(std::string_view s) {
  size_t i = 0;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
  size_t digits = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
  }
  if (digits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
    size_t exp = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++exp;
    if (exp == 0) return false;
  }
  return i == s.size();
}

}  // namespace

bool RunsAsFormula(std::string_view s) {
  return !s.empty() && std::string_view("=+-@\t\r").find(s.front()) != std::string_view::npos && !PlainNumber(s);
}

void AppendGuardedCsvField(std::string& out, std::string_view s) {
  if (!RunsAsFormula(s)) return AppendCsvField(out, s);
  std::string guarded = "'";
  guarded.append(s);
  AppendCsvField(out, guarded);
}

int DisplayWidth(std::string_view s) {
  int width = 0;
  int32_t i = 0;
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  auto n = static_cast<int32_t>(s.size());
  while (i < n) {
    if (p[i] < 0x80) {  // ASCII, the common case, without a property lookup
      ++width;
      ++i;
      continue;
    }
    UChar32 c;
    U8_NEXT(p, i, n, c);
    if (c >= 0x4E00 && c <= 0x9FFF) {  // CJK ideographs: wide
      width += 2;
      continue;
    }
    if (c < 0) {
      ++width;
      continue;
    }
    int ew = u_getIntPropertyValue(c, UCHAR_EAST_ASIAN_WIDTH);
    if (u_getCombiningClass(c) > 0 || c == 0x200B) continue;
    width += (ew == U_EA_WIDE || ew == U_EA_FULLWIDTH) ? 2 : 1;
  }
  return width;
}

namespace {

// Code points a terminal must not receive as they are.
bool Invisible(UChar32 c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

}  // namespace

bool IsVisibleText(std::string_view s) {
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  auto n = static_cast<int32_t>(s.size());
  for (int32_t i = 0; i < n;) {
    if (p[i] >= 0x20 && p[i] < 0x7F) {
      ++i;
      continue;
    }
    UChar32 c;
    U8_NEXT(p, i, n, c);
    if (c < 0 || Invisible(c)) return false;
  }
  return true;
}

void AppendVisibleText(std::string& out, std::string_view s) {
  if (IsVisibleText(s)) {
    out.append(s);
    return;
  }
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  auto n = static_cast<int32_t>(s.size());
  for (int32_t i = 0; i < n;) {
    const int32_t start = i;
    UChar32 c;
    U8_NEXT(p, i, n, c);
    if (c >= 0 && !Invisible(c)) {
      out.append(s.substr(static_cast<size_t>(start), static_cast<size_t>(i - start)));
    } else if (c >= 0 && (c < 0x20 || c == 0x7F)) {
      out += '^';
      out += static_cast<char>(c ^ 0x40);
    } else {
      out.append(kReplacement);
    }
  }
}

std::string VisibleText(std::string_view s) {
  std::string out;
  AppendVisibleText(out, s);
  return out;
}

void AppendFitted(std::string& out, std::string_view s, int width) {
  if (DisplayWidth(s) <= width) {
    out.append(s);
    return;
  }
  constexpr std::string_view kEllipsis = "\xE2\x80\xA6";  // "…", one column
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  auto n = static_cast<int32_t>(s.size());
  int used = 0;
  for (int32_t i = 0; i < n;) {
    const int32_t start = i;
    UChar32 c;
    U8_NEXT(p, i, n, c);
    const int w = DisplayWidth(s.substr(static_cast<size_t>(start), static_cast<size_t>(i - start)));
    if (used + w > width - 1) break;
    out.append(s.substr(static_cast<size_t>(start), static_cast<size_t>(i - start)));
    used += w;
  }
  if (width > 0) out.append(kEllipsis);
}

namespace {

icu::Collator& ZhCollator() {
  thread_local std::unique_ptr<icu::Collator> coll = [] {
    UErrorCode err = U_ZERO_ERROR;
    std::unique_ptr<icu::Collator> c(icu::Collator::createInstance(icu::Locale("zh"), err));
    if (U_FAILURE(err) || !c) throw EPlatformError("Chinese collation is not available");
    return c;
  }();
  return *coll;
}

}  // namespace

std::string QuotedStr(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out += '\'';
  for (char c : s) {
    if (c == '\'') out += '\'';
    out += c;
  }
  out += '\'';
  return out;
}

int ChineseCompare(std::string_view a, std::string_view b) {
  UErrorCode err = U_ZERO_ERROR;
  UCollationResult r = ZhCollator().compareUTF8(icu::StringPiece(a.data(), static_cast<int32_t>(a.size())),
                                                icu::StringPiece(b.data(), static_cast<int32_t>(b.size())), err);
  if (r == UCOL_EQUAL) return a < b ? -1 : (a > b ? 1 : 0);  // identical order for ties
  return r == UCOL_LESS ? -1 : 1;
}

std::string ChineseSortKey(std::string_view s) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
  int32_t len = ZhCollator().getSortKey(u, nullptr, 0);
  std::string key(static_cast<size_t>(len), '\0');
  ZhCollator().getSortKey(u, reinterpret_cast<uint8_t*>(key.data()), len);
  if (!key.empty() && key.back() == '\0') key.pop_back();
  // Ties broken by the bytes, so that the key order is total.
  key.push_back('\0');
  key.append(s);
  return key;
}

namespace {
using base::CivilFromDays;
using base::DaysFromCivil;
// Date serials count days from 1899-12-30; civil days count from 1970-01-01.
constexpr int64_t kDayZeroOffset = 25569;
}  // namespace

TDateTime EncodeDate(int year, int month, int day) {
  if (month < 1 || month > 12 || day < 1 || day > 31 || year < 1 || year > 9999) throw EPlatformError("无效的日期");
  int y2, m2, d2;
  int64_t days = DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
  CivilFromDays(days, y2, m2, d2);
  if (m2 != month) throw EPlatformError("无效的日期");
  return TDateTime{static_cast<double>(days + kDayZeroOffset)};
}

namespace {
// 0001-01-01 up to the end of 9999-12-31; NaN is outside.
bool InCalendar(double v) {
  constexpr double kFirst = static_cast<double>(DaysFromCivil(1, 1, 1) + kDayZeroOffset);
  constexpr double kEnd = static_cast<double>(DaysFromCivil(10000, 1, 1) + kDayZeroOffset);
  return v >= kFirst && v < kEnd;
}
}  // namespace

void DecodeDate(TDateTime d, int& year, int& month, int& day) {
  if (!InCalendar(d.value)) {
    year = month = day = 0;
    return;
  }
  CivilFromDays(static_cast<int64_t>(std::floor(d.value)) - kDayZeroOffset, year, month, day);
}

TDateTime Now() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  TDateTime d = EncodeDate(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
  d.value += (tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec) / 86400.0;
  return d;
}

TDateTime Today() { return TDateTime{std::floor(Now().value)}; }

std::string FormatDate(TDateTime d) {
  if (!InCalendar(d.value)) return FormatGeneral(d.value);
  int y, m, day;
  DecodeDate(d, y, m, day);
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", y, m, day);
  return buf;
}

std::string FormatDateTime(TDateTime d) {
  if (!InCalendar(d.value)) return FormatGeneral(d.value);
  double frac = d.value - std::floor(d.value);
  auto secs = static_cast<int>(std::llround(frac * 86400.0));
  TDateTime day{std::floor(d.value)};
  if (secs >= 86400) {
    secs -= 86400;
    day.value += 1;
  }
  char buf[32];
  std::snprintf(buf, sizeof buf, "%s %02d:%02d:%02d", FormatDate(day).c_str(), secs / 3600, secs / 60 % 60, secs % 60);
  return buf;
}

bool TryParseDateTime(std::string_view s, TDateTime& out) {
  int y = 0, m = 0, d = 0, hh = 0, mm = 0, ss = 0, ms = 0;
  std::string t = Trim(s);
  char tail = 0;
  int n = std::sscanf(t.c_str(), "%4d-%2d-%2d%c", &y, &m, &d, &tail);
  if (n < 3 || t.size() < 8) return false;
  if (n == 4) {
    int frac = 0;
    char fracBuf[8] = {0};
    int k = std::sscanf(t.c_str() + 10, " %2d:%2d:%2d.%3[0-9]", &hh, &mm, &ss, fracBuf);
    if (k < 2) return false;
    if (k == 4) {
      frac = std::atoi(fracBuf);
      for (size_t i = std::string(fracBuf).size(); i < 3; ++i) frac *= 10;
      ms = frac;
    }
    if (hh > 23 || mm > 59 || ss > 59) return false;
  } else if (t.size() != 10) {
    return false;
  }
  try {
    out = EncodeDate(y, m, d);
  } catch (const EPlatformError&) {
    return false;
  }
  out.value += (hh * 3600 + mm * 60 + ss + ms / 1000.0) / 86400.0;
  return true;
}

namespace {

// The whole text, blanks around allowed, one optional sign.
template <class T>
bool ParseWhole(std::string_view s, T& out) {
  std::string_view t = TrimView(s);
  if (!t.empty() && t.front() == '+') {
    t.remove_prefix(1);
    if (t.empty() || t.front() == '-') return false;
  }
  if (t.empty()) return false;
  auto r = std::from_chars(t.data(), t.data() + t.size(), out);
  return r.ec == std::errc() && r.ptr == t.data() + t.size();
}

}  // namespace

bool TryParseFloat(std::string_view s, double& out) {
  double v;
  // "inf" and "nan" are words to a person, not amounts.
  if (!ParseWhole(s, v) || !std::isfinite(v)) return false;
  out = v;
  return true;
}

bool TryParseInteger(std::string_view s, int64_t& out) { return ParseWhole(s, out); }

bool TryRoundInteger(double v, int64_t& out) {
  const double r = std::round(v);
  // -2^63 and 2^63 are exact doubles; NaN fails both tests.
  if (!(r >= -0x1p63 && r < 0x1p63)) return false;
  out = static_cast<int64_t>(r);
  return true;
}

bool TryWholeInteger(double v, int64_t& out) { return v == std::trunc(v) && TryRoundInteger(v, out); }

std::string_view FormatGeneral(double v, TGeneralText& buf) {
  if (v == 0) return "0";
  // Amounts and prices carry at most two decimals; such a value below 1e13
  // is the double nearest a decimal of at most fifteen digits, which is
  // what "%.15g" gives back for it, so it is written without printf.
  if (std::fabs(v) < 1e13) {
    const auto k = static_cast<int64_t>(std::llround(v * 100));
    if (static_cast<double>(k) / 100 == v) {
      const uint64_t a = k < 0 ? uint64_t(0) - uint64_t(k) : uint64_t(k);
      char* p = buf.data();
      if (k < 0) *p++ = '-';
      p = std::to_chars(p, buf.data() + buf.size(), a / 100).ptr;
      if (const auto cents = static_cast<unsigned>(a % 100)) {
        *p++ = '.';
        *p++ = static_cast<char>('0' + cents / 10);
        if (cents % 10) *p++ = static_cast<char>('0' + cents % 10);
      }
      return {buf.data(), static_cast<size_t>(p - buf.data())};
    }
  }
  // The text of printf's "%.15g", at a quarter of its cost.
  const auto end = std::to_chars(buf.data(), buf.data() + buf.size(), v, std::chars_format::general, 15).ptr;
  return {buf.data(), static_cast<size_t>(end - buf.data())};
}

std::string FormatGeneral(double v) {
  TGeneralText buf;
  return std::string(FormatGeneral(v, buf));
}

}  // namespace vcl
