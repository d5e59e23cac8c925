// Text at the peers: the UTF-16 the Cell control gets is what the .xls
// writer writes, bad bytes included.
#include "platform/text.h"

#include <gtest/gtest.h>

#include "platform/xls/unicode.h"

using namespace vcl;

TEST(PlatformText, Utf16AtThePeersReadsBadBytesAsTheFileDoes) {
  const std::string cases[] = {
      "票务 ok", "\xED\xA0\x80" "a", "\xF4\x90\x80\x80", "\xC0\xAF", "\xE7\xA5" "x", "\xF5\x80", std::string("a\0b", 3),
  };
  for (const auto& s : cases) {
    EXPECT_EQ(Utf8ToUtf16(s), xls::Utf8ToUtf16(s)) << s;
    EXPECT_EQ(Utf16ToUtf8(Utf8ToUtf16(s)), xls::Utf16ToUtf8(xls::Utf8ToUtf16(s))) << s;
  }
  EXPECT_EQ(Utf16ToUtf8(u"a\xD800" "b"), "a\xEF\xBF\xBD" "b");  // a lone surrogate from a peer
}
