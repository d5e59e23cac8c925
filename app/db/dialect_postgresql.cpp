// PostgreSQL's side of the translation (see sql_translate.h).
#include <algorithm>
#include <cstdio>
#include <iostream>
#include <utility>
#include <vector>

#include "app/db/sql_translate.h"
#include "platform/base/utf8.h"
#include "platform/text.h"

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

// Every character that FoldForSearch changes, with what it becomes, by
// that folded form: the regular expression cannot fold the value, so each
// character of the pattern stands for every character that folds as it
// does.
const std::vector<std::pair<char32_t, char32_t>>& FoldedFrom() {
  static const std::vector<std::pair<char32_t, char32_t>> folds = [] {
    std::vector<std::pair<char32_t, char32_t>> out;
    for (char32_t c = 0; c < 0x110000; ++c) {
      if (c >= 0xD800 && c <= 0xDFFF) continue;
      if (const char32_t f = FoldForSearch(c); f != c) out.emplace_back(f, c);
    }
    std::sort(out.begin(), out.end());
    return out;
  }();
  return folds;
}

using Ranges = std::vector<std::pair<char32_t, char32_t>>;

// Adds the characters whose folded form is in [lo, hi] to `out`: the range
// without those that fold outside it, and those outside that fold into it.
void AddUnfolded(Ranges& out, char32_t lo, char32_t hi) {
  if (lo > hi) return;
  const auto& folds = FoldedFrom();
  std::vector<char32_t> leaving;
  for (auto [f, c] : folds) {
    const bool into = f >= lo && f <= hi, from = c >= lo && c <= hi;
    if (into && !from) out.emplace_back(c, c);
    if (from && !into) leaving.push_back(c);
  }
  std::sort(leaving.begin(), leaving.end());
  char32_t start = lo;
  for (char32_t c : leaving) {
    if (c > start) out.emplace_back(start, c - 1);
    start = c + 1;
  }
  if (start <= hi) out.emplace_back(start, hi);
}

// `ranges` sorted and joined where they touch.
Ranges Merged(Ranges ranges) {
  std::sort(ranges.begin(), ranges.end());
  Ranges out;
  for (auto [lo, hi] : ranges) {
    if (!out.empty() && lo <= out.back().second + 1)
      out.back().second = std::max(out.back().second, hi);
    else
      out.emplace_back(lo, hi);
  }
  return out;
}

// The members of a bracket expression for `ranges`.
std::string ClassMembers(const Ranges& ranges) {
  std::string out;
  for (auto [lo, hi] : ranges) {
    AppendRegexChar(out, lo);
    if (hi == lo) continue;
    if (hi > lo + 1) out += '-';
    AppendRegexChar(out, hi);
  }
  return out;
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
    if (tok.text.find('\0') != std::string::npos)
      throw UnsupportedSql("NUL character in a literal, which PostgreSQL text cannot hold", sql, Name());
    // The store runs with standard_conforming_strings on: a backslash is
    // itself.
    return vcl::QuotedStr(tok.text);
  }
  bool RewritesLike() const override { return true; }
  // PostgreSQL's LIKE has no classes: the pattern becomes an anchored
  // regular expression with the same meaning, each character a class of
  // every character that folds as it does (case of every script, width),
  // so the value is matched as written, on any database collation.
  std::string Like(const std::vector<LikeItem>& items, bool negated, std::string_view sql) const override {
    std::string re;
    bool never = false;
    for (const LikeItem& item : items) {
      switch (item.kind) {
        case LikeItem::Literal:
          if (item.ch >= kFirstBadByte) throw UnsupportedSql("LIKE pattern that is not UTF-8", sql, Name());
          {
            const char32_t folded = FoldForSearch(item.ch);
            Ranges same;
            AddUnfolded(same, folded, folded);
            same = Merged(std::move(same));
            if (same.size() == 1 && same[0].first == same[0].second)
              AppendRegexChar(re, same[0].first);
            else
              re += "[" + ClassMembers(same) + "]";
          }
          break;
        case LikeItem::AnyOne: re += '.'; break;
        case LikeItem::AnyRun: re += ".*"; break;
        case LikeItem::Never: never = true; break;
        case LikeItem::Class: {
          Ranges ranges;
          for (auto [lo, hi] : item.ranges) {
            if (hi >= kFirstBadByte || lo >= kFirstBadByte) throw UnsupportedSql("LIKE pattern that is not UTF-8", sql, Name());
            AddUnfolded(ranges, FoldForSearch(lo), FoldForSearch(hi));
          }
          const std::string members = ClassMembers(Merged(std::move(ranges)));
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
  // A key may be a number or a name of the result, which take no COLLATE:
  // the store names it on the result's text columns (ResultCollation).
  std::string_view OrderCollation() const override { return {}; }
  std::string_view OrderNulls(bool descending) const override { return descending ? " NULLS LAST" : " NULLS FIRST"; }
};

}  // namespace

const Dialect& PostgreSqlDialect() {
  static const PostgreSqlDialectImpl dialect;
  return dialect;
}

std::string PostgreSqlPinyinCollation(const NativeQuery& query, std::string_view shown) {
  // ICU's Chinese, pinyin order, of those the server has (it makes them when
  // its cluster is created); nothing is created, for a standby refuses it.
  // (The locale's column is named by the server's version: read by name.
  // The answer is a number, as every driver hands one over.)
  const std::string pinyin = "('zh', 'zh-Hans', 'zh-CN', 'zh-Hans-CN', 'zh-u-co-pinyin', 'zh-Hans-u-co-pinyin', 'und-u-co-pinyin')";
  auto found = query(
      "SELECT (SELECT quote_ident(n.nspname) || '.' || quote_ident(c.collname) FROM pg_catalog.pg_collation c"
      "  JOIN pg_catalog.pg_namespace n ON n.oid = c.collnamespace"
      "  WHERE c.collprovider = 'i' AND c.collisdeterministic"
      "  AND c.collencoding IN (-1, pg_catalog.pg_char_to_encoding(pg_catalog.getdatabaseencoding()))"
      "  AND coalesce(to_jsonb(c) ->> 'colllocale', to_jsonb(c) ->> 'colliculocale', c.collcollate) IN " + pinyin +
      "  ORDER BY c.collname <> 'zh-x-icu', n.nspname <> 'pg_catalog', 1 LIMIT 1),"
      " (SELECT (to_jsonb(d) ->> 'datlocprovider' = 'i' AND coalesce(to_jsonb(d) ->> 'datlocale', to_jsonb(d) ->> 'daticulocale') IN " +
      pinyin + ")::int FROM pg_catalog.pg_database d WHERE d.datname = current_database())",
      "the server's collations");
  // A database made with ICU's Chinese orders by pinyin as it is (and the
  // planner finds better plans for its own collation than for one named).
  if (found->Fields(1)->AsInteger() == 1) return {};
  std::string collation = found->Fields(0)->AsString();
  if (collation.empty())
    std::cerr << "warning: PostgreSQL " << shown
              << ": the server has no ICU collation for Chinese, so text is ordered by the database's own collation,"
                 " which may not be pinyin\n";
  return collation;
}

NameCatalogue PostgreSqlNames(const NativeQuery& query) {
  // (An oid as text: every driver hands a text over as it is.)
  auto rows = query(
      "SELECT s.pos, c.relname, c.oid::text FROM unnest(current_schemas(false)) WITH ORDINALITY AS s(nspname, pos)"
      " JOIN pg_catalog.pg_namespace n ON n.nspname = s.nspname"
      " JOIN pg_catalog.pg_class c ON c.relnamespace = n.oid AND c.relkind IN ('r', 'v', 'm', 'p', 'f')"
      " ORDER BY s.pos, c.relname",
      "the database's tables");
  NameCatalogue names([query](const std::string& oid) {
    auto columns = query("SELECT attname FROM pg_catalog.pg_attribute WHERE attrelid = " + oid +
                             " AND attnum > 0 AND NOT attisdropped ORDER BY attnum",
                         "the columns of a table");
    std::vector<std::string> found;
    for (; !columns->Eof(); columns->Next()) found.push_back(columns->Fields(0)->AsString());
    return found;
  });
  for (; !rows->Eof(); rows->Next())
    names.AddTable({rows->Fields(1)->AsString(), static_cast<int>(rows->Fields(0)->AsInteger()), {},
                    rows->Fields(2)->AsString()});
  return names;
}

}  // namespace db
