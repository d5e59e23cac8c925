// SQL Server's LIKE patterns, read once for every target: % any run, _ any
// one character, [abc], [a-f] and [^abc] character classes (so [[], [%]
// and [_] are the literal characters), an unclosed [ matches nothing, and
// an ESCAPE character makes the next one literal (at the end it leaves a
// pattern nothing matches). Letters compare without case for ASCII only;
// SQL Server's case-insensitive collations also fold other scripts' letters
// (full-width Latin, Greek ...), which the sample data never needs.
#pragma once
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace db {

// Bytes that are no UTF-8 each stand for one character of their own, so a
// broken value never matches a pattern written in another broken byte.
constexpr char32_t kFirstBadByte = 0x110000;
std::u32string DecodeForLike(std::string_view utf8);

// ASCII letters compare as their lower case.
inline char32_t FoldCase(char32_t c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; }

struct LikeItem {
  enum Kind { Literal, AnyOne, AnyRun, Class, Never };
  explicit LikeItem(Kind k, char32_t c = 0) : kind(k), ch(c) {}
  Kind kind;
  char32_t ch;  // Literal: the character, case folded
  bool negate = false;
  std::vector<std::pair<char32_t, char32_t>> ranges;  // Class: folded, both ends in
  bool Matches(char32_t c) const;
};

// The pattern's items; a pattern nothing matches is the one item Never.
// `escape` is 0 for none.
std::vector<LikeItem> ReadLikePattern(std::string_view pattern, char32_t escape = 0);

// Does `value` match `pattern` as SQL Server's LIKE has it?
bool SqlServerLike(std::string_view value, std::string_view pattern, char32_t escape = 0);

}  // namespace db
