// Text helpers: encodings at the peers that need them, trimming, display
// width, Chinese collation, dates as text.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/base/utf8.h"  // the program's one UTF-8 <-> UTF-16 conversion
#include "platform/datetime.h"

namespace vcl {

// GBK (code page 936) for legacy peers; throws EPlatformError on text that
// has no GBK form.
std::string Utf8ToGbk(std::string_view s);
std::string GbkToUtf8(std::string_view s);

// Removes leading and trailing blanks and control characters (<= U+0020).
std::string Trim(std::string_view s);
std::string_view TrimView(std::string_view s);

// Appends one RFC 4180 field: quoted (quotes doubled) when it holds a
// comma, a quote or a line break.
void AppendCsvField(std::string& out, std::string_view s);
// True for a text a spreadsheet opening a CSV would run as a formula: one
// beginning with '=', '+', '-', '@', a tab or CR that is not a plain number.
bool RunsAsFormula(std::string_view s);
// AppendCsvField of a text field, behind an apostrophe (which a spreadsheet
// shows as text and does not run) when it would run as a formula.
void AppendGuardedCsvField(std::string& out, std::string_view s);

// A value as a SQL text literal: between single quotes, every single quote
// doubled. The one way values enter SQL, in the plug-in and in the host.
std::string QuotedStr(std::string_view s);

// Columns on a terminal: CJK and other wide characters count two.
int DisplayWidth(std::string_view utf8);

// Text as a terminal may show it: C0 controls and DEL in caret form (ESC
// "^[", CR "^M", LF "^J", DEL "^?"), C1 controls, bidirectional overrides
// and malformed bytes as U+FFFD. Text from a database then can neither move
// the cursor, clear the screen, retitle the terminal nor reorder the amounts
// shown beside it.
void AppendVisibleText(std::string& out, std::string_view utf8);
std::string VisibleText(std::string_view utf8);
// True when VisibleText would change nothing.
bool IsVisibleText(std::string_view utf8);
// Appends `utf8` cut to at most `width` columns: a wider text keeps its
// start and ends in "…".
void AppendFitted(std::string& out, std::string_view utf8, int width);

// Pinyin order for Chinese text (ICU's zh collator); < 0, 0, > 0.
int ChineseCompare(std::string_view a, std::string_view b);
// A key whose byte order is ChineseCompare's order.
std::string ChineseSortKey(std::string_view s);

// Dates.
TDateTime EncodeDate(int year, int month, int day);
// Outside 0001-01-01..9999-12-31 (and for NaN) there is no date: DecodeDate
// gives 0-0-0 and the two texts show the value as a number.
void DecodeDate(TDateTime d, int& year, int& month, int& day);
TDateTime Today();  // the local date, no time of day
TDateTime Now();
std::string FormatDate(TDateTime d);      // yyyy-mm-dd
std::string FormatDateTime(TDateTime d);  // yyyy-mm-dd hh:nn:ss
// Reads yyyy-mm-dd[ hh:nn:ss[.fff]]; false when the text is no date.
bool TryParseDateTime(std::string_view s, TDateTime& out);

// Reads a whole text as a number (blanks around allowed); false otherwise.
bool TryParseFloat(std::string_view s, double& out);
bool TryParseInteger(std::string_view s, int64_t& out);
// Rounds half away from zero; false when no 64-bit integer holds the
// result (NaN, infinities, beyond the range).
bool TryRoundInteger(double v, int64_t& out);
// The integer a whole number is; false for a fraction (2.5 is no head
// count), NaN, infinities and numbers beyond the range.
bool TryWholeInteger(double v, int64_t& out);

// Shortest text with up to 15 significant digits ("2.5", "100", "0.1").
std::string FormatGeneral(double v);
// The same text written into `buf`, without allocating, for callers that
// turn many numbers into text (the find dialog); valid while buf lives.
using TGeneralText = std::array<char, 32>;
std::string_view FormatGeneral(double v, TGeneralText& buf);

}  // namespace vcl
