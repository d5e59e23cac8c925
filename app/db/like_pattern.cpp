#include "app/db/like_pattern.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>

#include <cstdint>

#include "platform/base/utf8.h"

namespace db {

std::u32string DecodeForLike(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();)
    out.push_back(base::NextCodePoint(s, i, [](std::string_view t, size_t start, size_t& next) -> char32_t {
      next = start + 1;
      return kFirstBadByte + static_cast<unsigned char>(t[start]);
    }));
  return out;
}

char32_t FoldForSearch(char32_t c) {
  if (c >= kFirstBadByte) return c;
  const UChar32 u = static_cast<UChar32>(c);
  UChar32 usual = u;
  const int width = u_getIntPropertyValue(u, UCHAR_DECOMPOSITION_TYPE);
  if (width == U_DT_WIDE || width == U_DT_NARROW) {
    UErrorCode err = U_ZERO_ERROR;
    static const icu::Normalizer2* nfkc = icu::Normalizer2::getNFKCInstance(err);
    icu::UnicodeString form;
    if (nfkc && nfkc->getRawDecomposition(u, form) && form.countChar32() == 1) usual = form.char32At(0);
  }
  return static_cast<char32_t>(u_foldCase(usual, U_FOLD_CASE_DEFAULT));
}

bool LikeItem::Matches(char32_t c) const {
  switch (kind) {
    case Literal: return c == ch;
    case AnyOne: return true;
    case Class: {
      bool in = false;
      for (auto [lo, hi] : ranges) in = in || (c >= lo && c <= hi);
      return in != negate;
    }
    default: return false;
  }
}

std::vector<LikeItem> ReadLikePattern(std::string_view pattern, char32_t escape) {
  const std::u32string p = DecodeForLike(pattern);
  std::vector<LikeItem> items;
  for (size_t i = 0; i < p.size(); ++i) {
    char32_t c = p[i];
    if (escape && c == escape) {
      if (++i == p.size()) return {LikeItem(LikeItem::Never)};
      items.push_back(LikeItem(LikeItem::Literal, FoldCase(p[i])));
    } else if (c == '%') {
      if (items.empty() || items.back().kind != LikeItem::AnyRun) items.push_back(LikeItem(LikeItem::AnyRun));
    } else if (c == '_') {
      items.push_back(LikeItem(LikeItem::AnyOne));
    } else if (c == '[') {
      size_t close = i + 1;
      while (close < p.size() && p[close] != ']') ++close;
      if (close == p.size()) return {LikeItem(LikeItem::Never)};
      LikeItem cls{LikeItem::Class};
      size_t k = i + 1;
      if (k < close && p[k] == '^' && k + 1 < close) {
        cls.negate = true;
        ++k;
      }
      for (; k < close; ++k) {
        if (k + 2 < close && p[k + 1] == '-') {
          cls.ranges.emplace_back(FoldCase(p[k]), FoldCase(p[k + 2]));
          k += 2;
        } else {
          cls.ranges.emplace_back(FoldCase(p[k]), FoldCase(p[k]));
        }
      }
      items.push_back(std::move(cls));
      i = close;
    } else {
      items.push_back(LikeItem(LikeItem::Literal, FoldCase(c)));
    }
  }
  return items;
}

namespace {

bool Match(const std::vector<LikeItem>& items, const std::u32string& v) {
  // Single-character items and runs: greedy with one backtrack point.
  size_t pi = 0, vi = 0, starP = SIZE_MAX, starV = 0;
  while (vi < v.size()) {
    if (pi < items.size() && items[pi].kind == LikeItem::AnyRun) {
      starP = pi++;
      starV = vi;
    } else if (pi < items.size() && items[pi].Matches(v[vi])) {
      ++pi;
      ++vi;
    } else if (starP != SIZE_MAX) {
      pi = starP + 1;
      vi = ++starV;
    } else {
      return false;
    }
  }
  while (pi < items.size() && items[pi].kind == LikeItem::AnyRun) ++pi;
  return pi == items.size();
}

}  // namespace

bool SqlServerLike(std::string_view value, std::string_view pattern, char32_t escape) {
  std::vector<LikeItem> items = ReadLikePattern(pattern, escape);
  for (LikeItem& item : items) {
    item.ch = FoldForSearch(item.ch);
    for (auto& [lo, hi] : item.ranges) {
      lo = FoldForSearch(lo);
      hi = FoldForSearch(hi);
    }
  }
  std::u32string v = DecodeForLike(value);
  for (char32_t& c : v) c = FoldForSearch(c);
  return Match(items, v);
}

}  // namespace db
