// UTF-8 text: decoding, UTF-16 and Latin-1 conversion, case mapping. Text
// inside the program is UTF-8; files and toolkits hold UTF-16 or Latin-1.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace base {

// Malformed UTF-8 (bad lead bytes, overlongs, encoded surrogates, code
// points above U+10FFFF) becomes U+FFFD, one per bad byte sequence.
std::u16string Utf8ToUtf16(std::string_view utf8);
// Appends to `out`; lone surrogates become U+FFFD.
void AppendUtf16AsUtf8(std::string& out, const char16_t* s, size_t n);
std::string Utf16ToUtf8(std::u16string_view utf16);
// Code units `utf8` takes in UTF-16: the length Excel counts and limits.
size_t Utf16Length(std::string_view utf8);
// Latin-1 bytes (compressed .xls strings) to UTF-8.
void AppendLatin1AsUtf8(std::string& out, const uint8_t* s, size_t n);
void AppendCodePoint(std::string& out, char32_t cp);

// Decodes one code point at s[i], advancing i; U+FFFD for malformed input.
// The one UTF-8 decoder of the format library: every reader of UTF-8 text
// here goes through it, so bad bytes read the same everywhere.
char32_t NextCodePoint(std::string_view s, size_t& i);
// The code points of `utf8`, malformed sequences as U+FFFD.
std::u32string CodePoints(std::string_view utf8);
// The largest length not above `n` that ends between characters of `utf8`
// (not inside a sequence): where to cut a text that must fit n bytes.
size_t CharacterBoundary(std::string_view utf8, size_t n);
// True when `utf8` holds no malformed sequence (NextCodePoint reads it as
// written).
bool IsValidUtf8(std::string_view utf8);

// Simple case mapping for Latin, Latin-1, Greek and Cyrillic, as a
// spreadsheet's UPPER and LOWER do; other scripts (CJK among them) have no
// case. Malformed input comes out as U+FFFD.
std::string MapCase(std::string_view utf8, bool upper);
// ASCII letters compared without case (names of functions, sheets, TRUE).
bool EqualsNoCase(std::string_view a, std::string_view b);

// What stands for a malformed sequence: called with the text, the index of
// the sequence's first byte and `next`, where decoding would resume (the
// byte that broke the sequence); returns the code point to use and may move
// `next`. NextCodePoint above answers U+FFFD and leaves `next`.
using MalformedUtf8 = char32_t (*)(std::string_view s, size_t start, size_t& next);
char32_t NextCodePoint(std::string_view s, size_t& i, MalformedUtf8 onMalformed);

}  // namespace base
