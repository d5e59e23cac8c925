/*
 * Converts text between UTF-8, UTF-16 and Latin-1, and maps or ignores letter case. UTF-8 is
 * decoded by the three-argument NextCodePoint, which checks one sequence and moves the caller's
 * index past it; the loops here need that advance to end. AppendCodePoint is its encoding
 * counterpart, while AppendUtf16AsUtf8 writes its bytes straight into the resized string.
 */
#include "platform/base/utf8.h"

namespace base {

char32_t NextCodePoint(std::string_view s, size_t& i) {
  return NextCodePoint(s, i, [](std::string_view, size_t, size_t&) -> char32_t { return 0xFFFD; });
}

// s[i] must exist; the index is not checked here. i is already past the bad bytes when onMalformed
// gets it by reference, so the callback may move the point where reading resumes.
char32_t NextCodePoint(std::string_view s, size_t& i, MalformedUtf8 onMalformed) {
  const size_t start = i;
  const auto b0 = static_cast<uint8_t>(s[i]);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  int len;
  char32_t cp, min;
  // C0 and C1 could only begin overlong forms of ASCII, and F5 upwards only values above U+10FFFF,
  // so they are no lead bytes; nor is a stray continuation byte.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2, cp = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3, cp = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    ++i;
    return onMalformed(s, start, i);
  }
  size_t j = i + 1;
  for (int k = 1; k < len; ++k, ++j) {
    // Running out of text counts as broken too. For E4 41 the index stops at 41, so the letter A
    // is still read after the replacement.
    if (j >= s.size() || (static_cast<uint8_t>(s[j]) & 0xC0) != 0x80) {
      i = j;  // resynchronise at the byte that broke the sequence
      return onMalformed(s, start, i);
    }
    cp = (cp << 6) | (static_cast<uint8_t>(s[j]) & 0x3F);
  }
  i = j;
  // A sequence of the right shape is consumed whole before its value is judged: ED A0 80, an
  // encoded surrogate, gives one replacement, not three. min catches overlongs such as E0 80 80.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return onMalformed(s, start, i);
  return cp;
}

std::u32string CodePoints(std::string_view utf8) {
  std::u32string out;
  out.reserve(utf8.size());
  for (size_t i = 0; i < utf8.size();) out.push_back(NextCodePoint(utf8, i));
  return out;
}

// utf8[n] is the first byte cut off; while it is a continuation byte, the cut lies inside a
// character. For 61 E4 B8 AD and n = 3 the result is 1.
size_t CharacterBoundary(std::string_view utf8, size_t n) {
  if (n >= utf8.size()) return utf8.size();
  while (n > 0 && (static_cast<uint8_t>(utf8[n]) & 0xC0) == 0x80) --n;
  return n;
}

bool IsValidUtf8(std::string_view utf8) {
  for (size_t i = 0; i < utf8.size();) {
    const size_t start = i;
    // The text may hold a real U+FFFD, so only one not spelled EF BF BD marks malformed input.
    if (NextCodePoint(utf8, i) == 0xFFFD && utf8.substr(start, i - start) != "\xEF\xBF\xBD") return false;
  }
  return true;
}

namespace {

// Works by fixed offsets between paired ranges. The holes are the signs F7 and D7, final sigma 3C2
// and the unassigned 3A2; FF stays as it is because its capital, U+0178, is not 0x20 below.
char32_t CaseMap(char32_t c, bool upper) {
  if (upper) {
    if ((c >= 'a' && c <= 'z') || (c >= 0xE0 && c <= 0xFE && c != 0xF7) || (c >= 0x3B1 && c <= 0x3C9 && c != 0x3C2) ||
        (c >= 0x430 && c <= 0x44F))
      return c - 0x20;
    if (c >= 0x450 && c <= 0x45F) return c - 0x50;
    return c;
  }
  if ((c >= 'A' && c <= 'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7) || (c >= 0x391 && c <= 0x3A9 && c != 0x3A2) ||
      (c >= 0x410 && c <= 0x42F))
    return c + 0x20;
  if (c >= 0x400 && c <= 0x40F) return c + 0x50;
  return c;
}

char AsciiUpper(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }

}  // namespace

std::string MapCase(std::string_view utf8, bool upper) {
  std::string out;
  out.reserve(utf8.size());
  for (size_t i = 0; i < utf8.size();) AppendCodePoint(out, CaseMap(NextCodePoint(utf8, i), upper));
  return out;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (AsciiUpper(a[i]) != AsciiUpper(b[i])) return false;
  return true;
}

std::u16string Utf8ToUtf16(std::string_view utf8) {
  std::u16string out;
  out.reserve(utf8.size());
  for (size_t i = 0; i < utf8.size();) {
    char32_t cp = NextCodePoint(utf8, i);
    if (cp >= 0x10000) {
      // U+1F600 leaves F600: the upper ten bits give D83D, the lower ten DE00.
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}

// Uses the same decoder as Utf8ToUtf16, so it equals that result's size, malformed input included.
size_t Utf16Length(std::string_view utf8) {
  size_t n = 0;
  for (size_t i = 0; i < utf8.size();) {
    if (static_cast<uint8_t>(utf8[i]) < 0x80) {
      ++i, ++n;
      continue;
    }
    n += NextCodePoint(utf8, i) >= 0x10000 ? 2 : 1;
  }
  return n;
}

void AppendCodePoint(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

void AppendUtf16AsUtf8(std::string& out, const char16_t* s, size_t n) {
  // Written in place: a code unit takes at most three bytes (a surrogate
  // pair four for its two units). Database texts pass through here cell by
  // cell, most of them short and ASCII.
  const size_t start = out.size();
  out.resize(start + n * 3);
  char* p = out.data() + start;
  for (size_t i = 0; i < n; ++i) {
    char32_t c = s[i];
    if (c < 0x80) {
      *p++ = static_cast<char>(c);
      continue;
    }
    if (c < 0x800) {
      *p++ = static_cast<char>(0xC0 | (c >> 6));
      *p++ = static_cast<char>(0x80 | (c & 0x3F));
      continue;
    }
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < n && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
      *p++ = static_cast<char>(0xF0 | (c >> 18));
      *p++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      *p++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      *p++ = static_cast<char>(0x80 | (c & 0x3F));
      continue;
    }
    // Only a surrogate without its partner gets here; its replacement takes three bytes, which the
    // room set aside per unit covers.
    if (c >= 0xD800 && c <= 0xDFFF) c = 0xFFFD;
    *p++ = static_cast<char>(0xE0 | (c >> 12));
    *p++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *p++ = static_cast<char>(0x80 | (c & 0x3F));
  }
  out.resize(static_cast<size_t>(p - out.data()));
}

std::string Utf16ToUtf8(std::u16string_view utf16) {
  std::string out;
  out.reserve(utf16.size() * 3);
  AppendUtf16AsUtf8(out, utf16.data(), utf16.size());
  return out;
}

void AppendLatin1AsUtf8(std::string& out, const uint8_t* s, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (s[i] < 0x80) {
      out.push_back(static_cast<char>(s[i]));
    } else {
      // A Latin-1 byte is its own code point, so two bytes suffice: E9 becomes C3 A9.
      out.push_back(static_cast<char>(0xC0 | (s[i] >> 6)));
      out.push_back(static_cast<char>(0x80 | (s[i] & 0x3F)));
    }
  }
}

}  // namespace base
