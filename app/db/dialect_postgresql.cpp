// PostgreSQL's side of the translation (see sql_translate.h).
#include <algorithm>
#include <cstdio>

#include "app/db/sql_translate.h"
#include "platform/text.h"
#include "platform/base/utf8.h"

namespace db {
namespace {

// A character in an advanced regular expression: ASCII letters and digits
// as themselves, other ASCII as a \u escape (no metacharacter survives),
// everything else as its UTF-8.
void AppendRegexChar(std::string& out, char32_t c) {
  if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
    out += static_cast<char>(c);
  } else if (c < 0x80) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(c));
    out += buf;
  } else {
    base::AppendCodePoint(out, c);
  }
}

// The characters whose folded form is in [lo, hi]: the range without the
// upper-case letters, and the upper-case letters of its lower-case ones.
void AppendFoldedRange(std::string& out, char32_t lo, char32_t hi) {
  auto range = [&](char32_t a, char32_t b) {
    if (a > b) return;
    AppendRegexChar(out, a);
    if (b != a) {
      out += '-';
      AppendRegexChar(out, b);
    }
  };
  range(lo, std::min<char32_t>(hi, 'A' - 1));
  range(std::max<char32_t>(lo, 'Z' + 1), hi);
  const char32_t lower = std::max<char32_t>(lo, 'a'), upper = std::min<char32_t>(hi, 'z');
  if (lower <= upper) range(lower - ('a' - 'A'), upper - ('a' - 'A'));
}

class PostgreSqlDialectImpl : public Dialect {
 public:
  std::string_view Name() const override { return "PostgreSQL"; }
  std::string_view NullReplacement() const override { return "COALESCE"; }
  std::string Style120(const std::string& value, long length) const override {
    std::string text = "to_char(CAST(" + value + " AS timestamp), 'YYYY-MM-DD HH24:MI:SS')";
    return length >= 19 ? text : "left(" + text + ", " + std::to_string(length) + ")";
  }
  std::string RowLimit(std::string_view n) const override { return " LIMIT " + std::string(n); }
  // Every name quoted: the schema keeps SQL Server's spelling, which an
  // unquoted name would lose to lower case.
  std::string Identifier(std::string_view name, bool, std::string_view) const override { return QuoteIdentifier(name); }
  std::string Literal(const Token& tok, std::string_view sql) const override {
    if (tok.text.find('\0') != std::string::npos) throw UnsupportedSql("NUL character in a literal", sql, Name());
    // The store runs with standard_conforming_strings on: a backslash is
    // itself.
    return vcl::QuotedStr(tok.text);
  }
  bool RewritesLike() const override { return true; }
  // PostgreSQL's LIKE has no classes: the pattern becomes an anchored
  // regular expression with the same meaning.
  std::string Like(const std::vector<LikeItem>& items, bool negated, std::string_view sql) const override {
    std::string re;
    bool never = false;
    for (const LikeItem& item : items) {
      switch (item.kind) {
        case LikeItem::Literal:
          if (item.ch >= kFirstBadByte) throw UnsupportedSql("LIKE pattern that is not UTF-8", sql, Name());
          if (item.ch >= 'a' && item.ch <= 'z') {
            re += '[';
            re += static_cast<char>(item.ch);
            re += static_cast<char>(item.ch - ('a' - 'A'));
            re += ']';
          } else {
            AppendRegexChar(re, item.ch);
          }
          break;
        case LikeItem::AnyOne: re += '.'; break;
        case LikeItem::AnyRun: re += ".*"; break;
        case LikeItem::Never: never = true; break;
        case LikeItem::Class: {
          std::string members;
          for (auto [lo, hi] : item.ranges) {
            if (hi >= kFirstBadByte) throw UnsupportedSql("LIKE pattern that is not UTF-8", sql, Name());
            AppendFoldedRange(members, lo, hi);
          }
          if (members.empty() && item.negate)
            re += '.';
          else if (members.empty())
            never = true;
          else
            re += (item.negate ? "[^" : "[") + members + "]";
          break;
        }
      }
    }
    // "$." asserts the end and then wants a character: nothing matches.
    std::string regex = never ? "$." : "^" + re + "$";
    return std::string(negated ? "!~ " : "~ ") + vcl::QuotedStr(regex);
  }
  std::string_view OrderCollation() const override { return {}; }  // the database's, ICU zh
  std::string_view OrderNulls(bool descending) const override { return descending ? " NULLS LAST" : " NULLS FIRST"; }
};

}  // namespace

const Dialect& PostgreSqlDialect() {
  static const PostgreSqlDialectImpl dialect;
  return dialect;
}

}  // namespace db
