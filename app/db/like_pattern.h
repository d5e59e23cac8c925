// SQL Server's LIKE patterns, read once for every target: % any run, _ any
// one character, [abc], [a-f] and [^abc] character classes (so [[], [%]
// and [_] are the literal characters), an unclosed [ matches nothing, and
// an ESCAPE character makes the next one literal (at the end it leaves a
// pattern nothing matches). Letters compare as SQL Server's Chinese
// case-insensitive collations (_CI_AS) compare them: without case in every
// script (É/é, Greek, Cyrillic), without width (ＡＢＣ is abc), with
// accents (é is not e).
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

// ASCII letters as their lower case: what a pattern's items hold, for a
// dialect that writes the case variants of other letters itself.
inline char32_t FoldCase(char32_t c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; }
// A character as a case- and width-insensitive comparison sees it: a
// full- or half-width form as its usual one, then case folded (ICU's
// simple folding, one character for one, so that _ stays one character).
char32_t FoldForSearch(char32_t c);

struct LikeItem {
  enum Kind { Literal, AnyOne, AnyRun, Class, Never };
  explicit LikeItem(Kind k, char32_t c = 0) : kind(k), ch(c) {}
  Kind kind;
  char32_t ch;  // Literal: the character, case folded
  bool negate = false;
  std::vector<std::pair<char32_t, char32_t>> ranges;  // Class: folded, both ends in
  // `c` folded as the item was.
  bool Matches(char32_t c) const;
};

// The pattern's items; a pattern nothing matches is the one item Never.
// `escape` is 0 for none.
std::vector<LikeItem> ReadLikePattern(std::string_view pattern, char32_t escape = 0);

// Does `value` match `pattern` as SQL Server's LIKE has it, letters
// compared by FoldForSearch?
bool SqlServerLike(std::string_view value, std::string_view pattern, char32_t escape = 0);

}  // namespace db
