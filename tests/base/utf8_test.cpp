#include "platform/base/utf8.h"

#include <gtest/gtest.h>

#include <tuple>

namespace base {
namespace {

TEST(Unicode, ConvertsBothWays) {
  struct Case {
    std::string utf8;
    std::u16string utf16;
  } cases[] = {
      {"", u""},
      {"abc", u"abc"},
      {"caf\xC3\xA9", u"caf\u00E9"},
      {"\xE7\xA5\xA8\xE5\x8A\xA1", u"\u7968\u52A1"},            // 票务
      {"\xF0\x9F\x8E\xAB", u"\xD83C\xDFAB"},                    // U+1F3AB, a pair
      {"\xF0\xA0\x80\x80x", u"\xD840\xDC00x"},                  // CJK extension B
      {"\xEF\xBF\xBF\xF4\x8F\xBF\xBF", u"\uFFFF\xDBFF\xDFFF"},  // the ends of BMP and of Unicode
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Utf8ToUtf16(c.utf8), c.utf16) << c.utf8;
    EXPECT_EQ(Utf16ToUtf8(c.utf16), c.utf8) << c.utf8;
    EXPECT_EQ(Utf16Length(c.utf8), c.utf16.size()) << c.utf8;
  }
}

TEST(Unicode, MalformedInputBecomesReplacementCharacters) {
  struct Case {
    std::string utf8;
    std::u16string utf16;
  } cases[] = {
      {"\xFF", u"\uFFFD"},
      {"a\xC3", u"a\uFFFD"},                   // cut short at the end
      {"\xC3(", u"\uFFFD("},                   // resynchronises on the next byte
      {"\xC0\xAF", u"\uFFFD\uFFFD"},           // overlong '/'
      {"\xED\xA0\x80", u"\uFFFD"},             // an encoded surrogate
      {"\xF4\x90\x80\x80", u"\uFFFD"},         // above U+10FFFF
      {"\xE7\xA5", u"\uFFFD"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Utf8ToUtf16(c.utf8), c.utf16);
    EXPECT_FALSE(IsValidUtf8(c.utf8));
  }
  EXPECT_TRUE(IsValidUtf8("a\xEF\xBF\xBD" "b\xF0\x9F\x8E\xAB"));  // a U+FFFD written as such is text
  // Lone surrogates in UTF-16 (from a damaged file) come out as U+FFFD.
  EXPECT_EQ(Utf16ToUtf8(u"a\xD800" "b"), "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(Utf16ToUtf8(u"\xDC00"), "\xEF\xBF\xBD");
  EXPECT_EQ(Utf16ToUtf8(std::u16string(1, u'\xD83C')), "\xEF\xBF\xBD");
}

TEST(Unicode, ACutFallsBetweenCharacters) {
  const std::tuple<std::string, size_t, size_t> cases[] = {
      {"\xE7\xA5\xA8\xE5\x8A\xA1", 4, 3},  // 票务: inside the second character
      {"\xE7\xA5\xA8\xE5\x8A\xA1", 3, 3},
      {"ab", 5, 2},
      {"\xF0\x9F\x8E\xAB", 2, 0},
      {"a", 0, 0},
  };
  for (const auto& [s, n, cut] : cases) EXPECT_EQ(CharacterBoundary(s, n), cut) << s << " " << n;
}

TEST(Unicode, Latin1) {
  std::string out;
  const uint8_t bytes[] = {'A', 0xE9, 0xFF};
  AppendLatin1AsUtf8(out, bytes, 3);
  EXPECT_EQ(out, "A\xC3\xA9\xC3\xBF");
}

}  // namespace
}  // namespace base
