#include "platform/xls/workbook.h"

#include <algorithm>
#include <cctype>
#include <bit>
#include <cmath>
#include <cstdio>
#include <stdexcept>

#include "platform/base/civil_date.h"
#include "platform/base/utf8.h"
#include "platform/xls/formula.h"

namespace xls {

using detail::CellData;
using detail::Kind;
using detail::RowData;

// ---- formats ----

std::string QuoteFormatLiterals(std::string_view f) {
  std::string out;
  out.reserve(f.size() + 4);
  size_t i = 0;
  auto copyCodePoint = [&] {
    size_t start = i;
    base::NextCodePoint(f, i);
    out.append(f.substr(start, i - start));
  };
  while (i < f.size()) {
    char c = f[i];
    if (c == '"' || c == '[') {
      char close = c == '"' ? '"' : ']';
      size_t end = f.find(close, i + 1);
      end = end == std::string_view::npos ? f.size() : end + 1;
      out.append(f.substr(i, end - i));
      i = end;
    } else if (c == '\\' || c == '_' || c == '*') {
      out.push_back(c);
      ++i;
      if (i < f.size()) copyCodePoint();
    } else if (static_cast<uint8_t>(c) >= 0x80) {
      out.push_back('"');
      while (i < f.size() && static_cast<uint8_t>(f[i]) >= 0x80) copyCodePoint();
      out.push_back('"');
    } else {
      out.push_back(c);
      ++i;
    }
  }
  return out;
}

namespace {

// A format's codes: without quoted text, escaped characters and [brackets]
// (colours, locales, conditions, and [h]-style elapsed times whose h:mm
// follows anyway).
std::string FormatCodes(std::string_view f) {
  std::string s;
  for (size_t i = 0; i < f.size(); ++i) {
    char c = f[i];
    if (c == '"') {
      size_t end = f.find('"', i + 1);
      i = end == std::string_view::npos ? f.size() : end;
    } else if (c == '\\' || c == '_' || c == '*') {
      ++i;
    } else if (c == '[') {
      size_t end = f.find(']', i + 1);
      i = end == std::string_view::npos ? f.size() : end;
    } else {
      s.push_back(c);
    }
  }
  return s;
}

bool StartsWithNoCase(std::string_view s, size_t at, std::string_view what) {
  if (s.size() - at < what.size()) return false;
  for (size_t i = 0; i < what.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(s[at + i])) != std::tolower(static_cast<unsigned char>(what[i]))) return false;
  return true;
}

}  // namespace

bool IsTimeOfDayFormat(std::string_view f) {
  if (!IsDateFormat(f)) return false;
  std::string s = FormatCodes(f.substr(0, std::min(f.find(';'), f.size())));
  for (std::string_view half : {"AM/PM", "am/pm", "A/P", "a/p"})  // the M of AM is no month
    for (size_t at; (at = s.find(half)) != std::string::npos;) s.erase(at, half.size());
  // An m is minutes after an h or before an s, as spreadsheets read it.
  char last = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(s[i])));
    if (c == 'y' || c == 'd') return false;
    if (c == 'm') {
      while (i + 1 < s.size() && std::tolower(static_cast<unsigned char>(s[i + 1])) == 'm') ++i;
      size_t j = i + 1;
      while (j < s.size() && !std::isalpha(static_cast<unsigned char>(s[j]))) ++j;
      if (last != 'h' && (j == s.size() || std::tolower(static_cast<unsigned char>(s[j])) != 's')) return false;
    }
    if (c == 'h' || c == 'm' || c == 's') last = c;
  }
  return true;
}

std::string TimeOfDayText(double serial, std::string_view f) {
  if (DateSerialText(serial, false).empty()) return {};
  const int64_t elapsed = std::llround(serial * 86400.0), seconds = elapsed % 86400;
  f = f.substr(0, std::min(f.find(';'), f.size()));
  const std::string codes = FormatCodes(f);
  const bool western = codes.find("AM/PM") != std::string::npos || codes.find("am/pm") != std::string::npos ||
                       codes.find("A/P") != std::string::npos || codes.find("a/p") != std::string::npos;
  // Chinese formats say 上午/下午, stored quoted or bare.
  constexpr std::string_view kHalves[] = {"上午/下午", "\"上午\"/\"下午\""};
  const bool chinese = f.find(kHalves[0]) != std::string_view::npos || f.find(kHalves[1]) != std::string_view::npos;
  int hour = static_cast<int>(seconds / 3600);
  const bool pm = hour >= 12;
  if (western || chinese) hour = hour % 12 == 0 ? 12 : hour % 12;
  auto two = [](int64_t v) { return std::string{static_cast<char>('0' + v / 10), static_cast<char>('0' + v % 10)}; };
  std::string out;
  for (size_t i = 0; i < f.size();) {
    const char c = f[i];
    auto run = [&](char letter) {
      size_t n = 0;
      while (i < f.size() && std::tolower(static_cast<unsigned char>(f[i])) == letter) ++i, ++n;
      return n;
    };
    const char lower = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (f.substr(i).starts_with(kHalves[0]) || f.substr(i).starts_with(kHalves[1])) {
      out += pm ? "下午" : "上午";
      i += f.substr(i).starts_with(kHalves[0]) ? kHalves[0].size() : kHalves[1].size();
    } else if (c == '"') {
      const size_t end = f.find('"', i + 1);
      out.append(f.substr(i + 1, (end == std::string_view::npos ? f.size() : end) - i - 1));
      i = end == std::string_view::npos ? f.size() : end + 1;
    } else if (c == '\\' && i + 1 < f.size()) {
      out += f[i + 1];
      i += 2;
    } else if (c == '_' || c == '*') {
      i += 2;  // room for a character, a fill: nothing to show as text
    } else if (c == '[') {
      const size_t end = std::min(f.find(']', i + 1), f.size());
      const std::string_view inside = f.substr(i + 1, end - i - 1);
      if (!inside.empty() && inside.find_first_not_of("hH") == std::string_view::npos) {
        const std::string hours = std::to_string(elapsed / 3600);  // elapsed hours, past 24
        out += hours.size() < inside.size() ? std::string(inside.size() - hours.size(), '0') + hours : hours;
      }
      i = end == f.size() ? end : end + 1;
    } else if (lower == 'h') {
      out += run('h') >= 2 ? two(hour) : std::to_string(hour);
    } else if (lower == 'm') {
      run('m');
      out += two(seconds / 60 % 60);
    } else if (lower == 's') {
      run('s');
      out += two(seconds % 60);
    } else if (StartsWithNoCase(f, i, "AM/PM")) {
      out += pm ? "PM" : "AM";
      i += 5;
    } else if (StartsWithNoCase(f, i, "A/P")) {
      out += pm ? 'P' : 'A';
      i += 3;
    } else {
      out += c;
      ++i;
    }
  }
  return out;
}

bool IsDateFormat(std::string_view f) {
  const std::string s = FormatCodes(f);
  if (s == "General" || s == "GENERAL" || s == "general" || s == "@" || s == "0.00E+00" || s == "##0.0E+0")
    return false;
  int dates = 0, digits = 0;
  for (char c : s) {
    switch (c) {
      case 'y': case 'm': case 'd': case 'h': case 's':
      case 'Y': case 'M': case 'D': case 'H': case 'S': ++dates; break;
      case '0': case '#': case '?': ++digits; break;
      default: break;
    }
  }
  return dates > digits;
}

const char* BuiltinFormat(uint16_t id) {
  static const char* const kFormats[] = {
      "General", "0", "0.00", "#,##0", "#,##0.00",
      "\"$\"#,##0_);(\"$\"#,##0)", "\"$\"#,##0_);[Red](\"$\"#,##0)",
      "\"$\"#,##0.00_);(\"$\"#,##0.00)", "\"$\"#,##0.00_);[Red](\"$\"#,##0.00)",
      "0%", "0.00%", "0.00E+00", "# ?/?", "# ?\?/??",
      "m/d/yy", "d-mmm-yy", "d-mmm", "mmm-yy", "h:mm AM/PM", "h:mm:ss AM/PM", "h:mm", "h:mm:ss", "m/d/yy h:mm",
      nullptr, nullptr, nullptr, nullptr,
      // 27-36: dates in Chinese (PRC) Excel.
      "yyyy\"年\"m\"月\"", "m\"月\"d\"日\"", "m\"月\"d\"日\"", "m-d-yy", "yyyy\"年\"m\"月\"d\"日\"",
      "h\"时\"mm\"分\"", "h\"时\"mm\"分\"ss\"秒\"", "上午/下午h\"时\"mm\"分\"", "上午/下午h\"时\"mm\"分\"ss\"秒\"",
      "yyyy\"年\"m\"月\"",
      "#,##0_);(#,##0)", "#,##0_);[Red](#,##0)", "#,##0.00_);(#,##0.00)", "#,##0.00_);[Red](#,##0.00)",
      "_(* #,##0_);_(* (#,##0);_(* \"-\"_);_(@_)", "_(\"$\"* #,##0_);_(\"$\"* (#,##0);_(\"$\"* \"-\"_);_(@_)",
      "_(* #,##0.00_);_(* (#,##0.00);_(* \"-\"?\?_);_(@_)",
      "_(\"$\"* #,##0.00_);_(\"$\"* (#,##0.00);_(\"$\"* \"-\"?\?_);_(@_)",
      "mm:ss", "[h]:mm:ss", "mm:ss.0", "##0.0E+0", "@",
      // 50-58: more Chinese dates.
      "yyyy\"年\"m\"月\"", "m\"月\"d\"日\"", "yyyy\"年\"m\"月\"", "m\"月\"d\"日\"", "m\"月\"d\"日\"",
      "上午/下午h\"时\"mm\"分\"", "上午/下午h\"时\"mm\"分\"ss\"秒\"", "yyyy\"年\"m\"月\"", "m\"月\"d\"日\"",
  };
  return id < std::size(kFormats) ? kFormats[id] : nullptr;
}

void ValidateSheetName(std::string_view name) {
  size_t n = base::Utf16Length(name);
  if (n == 0 || n > biff::kMaxSheetNameChars)
    throw std::invalid_argument("sheet name must have 1 to 31 characters: '" + std::string(name) + "'");
  if (name.find_first_of(biff::kSheetNameForbidden) != std::string_view::npos)
    throw std::invalid_argument("sheet name may not contain any of []:*?/\\ : '" + std::string(name) + "'");
  if (name.front() == '\'' || name.back() == '\'')
    throw std::invalid_argument("sheet name may not begin or end with an apostrophe: '" + std::string(name) + "'");
}

namespace {

void StoreNumber(CellData& c, double v) {
  if (std::isfinite(v)) {
    c.kind = Kind::Number, c.payload = std::bit_cast<uint64_t>(v);
  } else {
    // The file has no infinities or NaNs; Excel shows such results as #NUM!.
    c.kind = Kind::Error, c.payload = static_cast<uint8_t>(ErrorCode::Num);
  }
}

void CheckText(std::string_view s) {
  // Bytes bound UTF-16 units from above; count only when it could matter.
  if (s.size() > biff::kMaxCellChars && base::Utf16Length(s) > biff::kMaxCellChars)
    throw std::length_error("cell text longer than 32,767 characters");
}

}  // namespace

// ---- sheet ----

namespace {
// "65,536", as the messages write a sheet's size.
std::string Count(uint32_t n) {
  const std::string digits = std::to_string(n);
  std::string t;
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) t += ',';
    t += digits[i];
  }
  return t;
}
}  // namespace

void Sheet::CheckRow(uint32_t row) const {
  if (row >= book_->limits.rows)
    throw std::out_of_range("row " + std::to_string(row) + " beyond the " + Count(book_->limits.rows) + " rows of a sheet");
}

void Sheet::CheckPlace(uint32_t row, uint32_t col, uint16_t style) const {
  CheckRow(row);
  if (col >= book_->limits.cols)
    throw std::out_of_range("column " + std::to_string(col) + " beyond the " + Count(book_->limits.cols) + " columns of a sheet");
  if (style >= book_->styles.size()) throw std::out_of_range("unknown style index " + std::to_string(style));
}

void Sheet::SetRowCells(uint32_t row, std::vector<CellData>&& cells) {
  CheckPlace(row, 0, 0);
  for (size_t i = 0; i < cells.size(); ++i) {
    const CellData& c = cells[i];
    CheckPlace(row, c.col, c.style);
    if (i > 0 && cells[i - 1].col >= c.col) throw std::invalid_argument("a row's cells out of column order");
    if (c.kind == Kind::Formula) throw std::invalid_argument("a row's cells with a formula");
    if (c.kind == Kind::Text && c.payload >= book_->strings.size()) throw std::out_of_range("unknown text id " + std::to_string(c.payload));
  }
  for (CellData& c : cells)
    if (c.kind == Kind::Number) StoreNumber(c, std::bit_cast<double>(c.payload));
  RowSlot(row).cells = std::move(cells);
}

void Sheet::Reserve(size_t rows, size_t cells) {
  rows_.reserve(rows_.size() + std::min<size_t>(rows, book_->limits.rows));
  rowWidth_ = std::min<size_t>(cells, book_->limits.cols);
}

RowData& Sheet::RowSlot(uint32_t row) {
  if (!rows_.empty() && rows_.back().row == row) return rows_.back();
  if (rows_.empty() || rows_.back().row < row) {
    // Rows of a table tend to be as wide as the one before.
    size_t width = std::max(rowWidth_, rows_.empty() ? 0 : rows_.back().cells.size());
    rows_.push_back(RowData{row, 0, {}});
    rows_.back().cells.reserve(width);
    return rows_.back();
  }
  auto it = std::lower_bound(rows_.begin(), rows_.end(), row, [](const RowData& r, uint32_t x) { return r.row < x; });
  if (it != rows_.end() && it->row == row) return *it;
  return *rows_.insert(it, RowData{row, 0, {}});
}

CellData& Sheet::CellSlot(uint32_t row, uint32_t col) {
  auto& cells = RowSlot(row).cells;
  const auto c = static_cast<uint16_t>(col);
  if (cells.empty() || cells.back().col < c) return cells.emplace_back(CellData{0, c, 0, Kind::Blank});
  auto it = std::lower_bound(cells.begin(), cells.end(), c, [](const CellData& d, uint16_t x) { return d.col < x; });
  if (it != cells.end() && it->col == c) return *it;
  return *cells.insert(it, CellData{0, c, 0, Kind::Blank});
}

const CellData* Sheet::Find(uint32_t row, uint32_t col) const {
  auto r = std::lower_bound(rows_.begin(), rows_.end(), row, [](const RowData& d, uint32_t x) { return d.row < x; });
  if (r == rows_.end() || r->row != row) return nullptr;
  auto c = std::lower_bound(r->cells.begin(), r->cells.end(), col, [](const CellData& d, uint32_t x) { return d.col < x; });
  return c != r->cells.end() && c->col == col ? &*c : nullptr;
}

void Sheet::Erase(uint32_t row, uint32_t col) {
  auto r = std::lower_bound(rows_.begin(), rows_.end(), row, [](const RowData& d, uint32_t x) { return d.row < x; });
  if (r == rows_.end() || r->row != row) return;
  auto c = std::lower_bound(r->cells.begin(), r->cells.end(), col, [](const CellData& d, uint32_t x) { return d.col < x; });
  if (c != r->cells.end() && c->col == col) r->cells.erase(c);
  if (r->cells.empty() && r->height == 0) rows_.erase(r);
}

void Sheet::Set(uint32_t row, uint32_t col, const Value& v, uint16_t style) {
  if (v.IsNumber()) return SetNumber(row, col, v.Number(), style);
  if (v.IsText()) return SetText(row, col, v.Text(), style);
  CheckPlace(row, col, style);
  if (v.IsEmpty() && style == 0) return Erase(row, col);
  CellData& c = CellSlot(row, col);
  c.style = style;
  if (v.IsEmpty()) {
    c.kind = Kind::Blank, c.payload = 0;
  } else if (v.IsBool()) {
    c.kind = Kind::Bool, c.payload = v.Bool();
  } else {
    c.kind = Kind::Error, c.payload = static_cast<uint8_t>(v.Error());
  }
}

void Sheet::SetNumber(uint32_t row, uint32_t col, double v, uint16_t style) {
  CheckPlace(row, col, style);
  CellData& c = CellSlot(row, col);
  c.style = style;
  StoreNumber(c, v);
}

void Sheet::SetText(uint32_t row, uint32_t col, std::string_view text, uint16_t style) {
  CheckPlace(row, col, style);
  CheckText(text);
  uint32_t id = book_->strings.Intern(text);
  CellData& c = CellSlot(row, col);
  c.kind = Kind::Text, c.style = style, c.payload = id;
}

void Sheet::SetFormula(uint32_t row, uint32_t col, std::string_view text, const Value& cached, uint16_t style) {
  CheckPlace(row, col, style);
  if (!text.empty() && text.front() == '=') text.remove_prefix(1);
  if (text.empty()) throw std::invalid_argument("empty formula");
  if (cached.IsText()) CheckText(cached.Text());
  CellData& c = CellSlot(row, col);
  if (c.kind == Kind::Formula) {
    formulas_[c.payload] = {std::string(text), cached};
  } else {
    formulas_.push_back({std::string(text), cached});
    c.kind = Kind::Formula, c.payload = formulas_.size() - 1;
  }
  c.style = style;
}

Cell Sheet::ToCell(const CellData& c) const {
  Cell out;
  out.style = c.style;
  switch (c.kind) {
    case Kind::Blank: break;
    case Kind::Number: out.value = std::bit_cast<double>(c.payload); break;
    case Kind::Text: out.value = std::string(book_->strings.At(static_cast<uint32_t>(c.payload))); break;
    case Kind::Bool: out.value = c.payload != 0; break;
    case Kind::Error: out.value = static_cast<ErrorCode>(c.payload); break;
    case Kind::Formula:
      out.value = formulas_[c.payload].cached;
      out.formula = formulas_[c.payload].text;
      break;
  }
  return out;
}

Cell Sheet::Get(uint32_t row, uint32_t col) const {
  const CellData* c = Find(row, col);
  return c ? ToCell(*c) : Cell{};
}

size_t Sheet::CellCount() const {
  size_t n = 0;
  for (const auto& r : rows_) n += r.cells.size();
  return n;
}

std::optional<Range> Sheet::UsedRange() const {
  std::optional<Range> u;
  for (const auto& r : rows_) {
    if (r.cells.empty()) continue;
    uint32_t lo = r.cells.front().col, hi = r.cells.back().col;
    if (!u) {
      u = Range{r.row, r.row, lo, hi};
    } else {
      u->lastRow = r.row;
      u->firstCol = std::min(u->firstCol, lo);
      u->lastCol = std::max(u->lastCol, hi);
    }
  }
  return u;
}

bool Sheet::FitsIn(const SheetLimits& limits) const {
  if (!rows_.empty() && rows_.back().row >= limits.rows) return false;
  for (const auto& r : rows_)
    if (!r.cells.empty() && r.cells.back().col >= limits.cols) return false;
  for (const auto& m : merges_)
    if (m.lastRow >= limits.rows || m.lastCol >= limits.cols) return false;
  return true;
}

void Sheet::SetColumnWidth(uint32_t col, double chars) {
  CheckPlace(0, col, 0);
  if (!(chars >= 0 && chars <= 255)) throw std::invalid_argument("column width must be 0 to 255 characters");
  SetWidthUnits(col, static_cast<uint16_t>(std::lround(chars * 256)));
}

void Sheet::SetWidthUnits(uint32_t col, uint16_t units) {
  if (col >= colWidths_.size()) {
    if (units == 0) return;
    colWidths_.resize(col + 1, 0);
  }
  colWidths_[col] = units;
}

namespace {

const RowData* FindRow(const std::vector<RowData>& rows, uint32_t row) {
  auto it = std::lower_bound(rows.begin(), rows.end(), row, [](const RowData& d, uint32_t x) { return d.row < x; });
  return it != rows.end() && it->row == row ? &*it : nullptr;
}

// Clears one setting of a row; the row's entry goes once it holds nothing.
template <class F>
void ClearRowSetting(std::vector<RowData>& rows, uint32_t row, F clear) {
  auto it = std::lower_bound(rows.begin(), rows.end(), row, [](const RowData& d, uint32_t x) { return d.row < x; });
  if (it == rows.end() || it->row != row) return;
  clear(*it);
  if (it->cells.empty() && it->height == 0 && it->outline == 0 && !it->hidden && !it->collapsed) rows.erase(it);
}

}  // namespace

void Sheet::SetRowHeight(uint32_t row, double points) {
  CheckRow(row);
  if (!(points >= 0 && points <= 409)) throw std::invalid_argument("row height must be 0 to 409 points");
  auto twips = static_cast<uint16_t>(std::lround(points * 20));
  if (twips == 0)
    ClearRowSetting(rows_, row, [](RowData& d) { d.height = 0; });
  else
    RowSlot(row).height = twips;
}

double Sheet::RowHeight(uint32_t row) const {
  const RowData* r = FindRow(rows_, row);
  return r ? r->height / 20.0 : 0;
}

void Sheet::SetRowOutlineLevel(uint32_t row, int level) {
  CheckRow(row);
  if (level < 0 || level > 7) throw std::out_of_range("outline level beyond 0..7");
  if (level == 0)
    ClearRowSetting(rows_, row, [](RowData& d) { d.outline = 0; });
  else
    RowSlot(row).outline = static_cast<uint8_t>(level);
}

int Sheet::RowOutlineLevel(uint32_t row) const {
  const RowData* r = FindRow(rows_, row);
  return r ? r->outline : 0;
}

void Sheet::SetRowFlag(uint32_t row, bool RowData::*flag, bool on) {
  CheckRow(row);
  if (on)
    RowSlot(row).*flag = true;
  else
    ClearRowSetting(rows_, row, [flag](RowData& d) { d.*flag = false; });
}

bool Sheet::RowFlag(uint32_t row, bool RowData::*flag) const {
  const RowData* r = FindRow(rows_, row);
  return r && r->*flag;
}

int Sheet::MaxOutlineLevel() const {
  int level = 0;
  for (const auto& r : rows_) level = std::max(level, static_cast<int>(r.outline));
  return level;
}

void Sheet::SetPageSetup(PageSetup p) {
  if (p.titleRows && (p.titleRows->first > p.titleRows->second || p.titleRows->second >= book_->limits.rows))
    throw std::out_of_range("title rows beyond the sheet");
  if (p.frozenRows >= book_->limits.rows) throw std::out_of_range("frozen rows beyond the sheet");
  if (base::Utf16Length(p.footer) > biff::kMaxFooterChars) throw std::length_error("footer over 255 characters");
  page_ = std::move(p);
}

void Sheet::Merge(const Range& r) {
  if (r.firstRow > r.lastRow || r.firstCol > r.lastCol) throw std::invalid_argument("merged range is inverted");
  if (r.lastRow >= book_->limits.rows || r.lastCol >= book_->limits.cols) throw std::out_of_range("merged range beyond the sheet");
  if (r.firstRow == r.lastRow && r.firstCol == r.lastCol) throw std::invalid_argument("merged range of a single cell");
  for (const Range& m : merges_) {
    bool apart = r.lastRow < m.firstRow || m.lastRow < r.firstRow || r.lastCol < m.firstCol || m.lastCol < r.firstCol;
    if (!apart) throw std::invalid_argument("merged range overlaps another");
  }
  merges_.push_back(r);
}

// ---- workbook ----

Workbook::Workbook(SheetLimits limits) : state_(std::make_unique<detail::BookState>()) {
  state_->limits = limits;
  state_->styles.emplace_back();
}
Workbook::Workbook(Workbook&&) noexcept = default;
Workbook& Workbook::operator=(Workbook&&) noexcept = default;
Workbook::~Workbook() = default;

Sheet& Workbook::AddSheetUnchecked(std::string name) {
  sheets_.push_back(std::unique_ptr<Sheet>(new Sheet(state_.get(), std::move(name))));
  return *sheets_.back();
}

Sheet& Workbook::AddSheet(std::string_view name) {
  ValidateSheetName(name);
  if (FindSheet(name)) throw std::invalid_argument("a sheet named '" + std::string(name) + "' exists already");
  return AddSheetUnchecked(std::string(name));
}

void Workbook::RenameSheet(size_t index, std::string_view name) {
  ValidateSheetName(name);
  Sheet* other = FindSheet(name);
  if (other && other != &GetSheet(index)) throw std::invalid_argument("a sheet named '" + std::string(name) + "' exists already");
  sheets_.at(index)->name_ = std::string(name);
}

Sheet* Workbook::FindSheet(std::string_view name) {
  for (auto& s : sheets_)
    if (base::EqualsNoCase(s->Name(), name)) return s.get();
  return nullptr;
}

Style Workbook::Normalised(const Style& s) const {
  Style n = s;
  n.numFormat = s.numFormat.empty() ? "General" : QuoteFormatLiterals(s.numFormat);
  if (base::Utf16Length(n.numFormat) > biff::kMaxFormatChars) throw std::invalid_argument("number format longer than 255 characters");
  size_t fontChars = base::Utf16Length(n.font.name);
  if (fontChars == 0 || fontChars > 31) throw std::invalid_argument("font name must have 1 to 31 characters");
  if (n.font.height < 20 || n.font.height > 8191) throw std::invalid_argument("font height must be 1 to 409 points");
  if (static_cast<uint8_t>(n.hAlign) > 7 || static_cast<uint8_t>(n.vAlign) > 4) throw std::invalid_argument("bad alignment");
  return n;
}

uint32_t Workbook::InternText(std::string_view text) {
  CheckText(text);
  return state_->strings.Intern(text);
}

uint16_t Workbook::AddStyle(const Style& s) {
  Style n = Normalised(s);
  auto& styles = state_->styles;
  for (size_t i = 0; i < styles.size(); ++i)
    if (styles[i] == n) return static_cast<uint16_t>(i);
  if (styles.size() >= biff::kMaxStyles) throw std::length_error("more than 4,000 cell styles");
  styles.push_back(std::move(n));
  return static_cast<uint16_t>(styles.size() - 1);
}

void Workbook::SetDefaultStyle(const Style& s) { state_->styles[0] = Normalised(s); }

bool Workbook::IsDateStyle(uint16_t i) const { return i < StyleCount() && IsDateFormat(GetStyle(i).numFormat); }

// ---- dates ----

std::string DateSerialText(double serial, bool date1904) {
  // The last day either system can show is 9999-12-31.
  constexpr int64_t k1900Epoch = base::DaysFromCivil(1899, 12, 30);  // serial 0 for days after 1900-02-28
  constexpr int64_t k1904Epoch = base::DaysFromCivil(1904, 1, 1);
  constexpr int64_t kLastDay = base::DaysFromCivil(9999, 12, 31);
  const int64_t lastSerial = kLastDay - (date1904 ? k1904Epoch : k1900Epoch);
  // Checked before any conversion to an integer: NaN fails both tests.
  if (!(serial >= 0 && serial < static_cast<double>(lastSerial + 1))) return {};
  const int64_t seconds = std::llround(serial * 86400.0);
  const int64_t days = seconds / 86400, time = seconds % 86400;
  if (days > lastSerial) return {};  // 9999-12-31 23:59:59.6 rounds into year 10000
  int y = 1900, m = 1, d = 0;
  if (date1904) {
    base::CivilFromDays(k1904Epoch + days, y, m, d);
  } else if (days == 60) {
    m = 2, d = 29;  // the day the 1900 system counts and the calendar does not
  } else if (days > 0) {
    base::CivilFromDays(k1900Epoch + days + (days < 60 ? 1 : 0), y, m, d);
  }
  char buf[32];
  int n = std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", y, m, d);
  if (time != 0)
    std::snprintf(buf + n, sizeof buf - static_cast<size_t>(n), " %02d:%02d:%02d", static_cast<int>(time / 3600),
                  static_cast<int>(time / 60 % 60), static_cast<int>(time % 60));
  return buf;
}

std::string CellText(const Workbook& book, const Cell& c) {
  const Value& v = c.value;
  if (v.IsNumber()) {
    if (book.IsDateStyle(c.style)) {
      const std::string& fmt = book.GetStyle(c.style).numFormat;
      std::string date = IsTimeOfDayFormat(fmt) ? TimeOfDayText(v.Number(), fmt) : DateSerialText(v.Number(), book.date1904);
      if (!date.empty()) return date;
    }
    return base::NumberToText(v.Number());
  }
  if (v.IsText()) return v.Text();
  if (v.IsBool()) return v.Bool() ? "TRUE" : "FALSE";
  if (v.IsError()) return ErrorText(v.Error());
  return {};
}

bool SheetBuilder::TryAppend(Sheet& s, uint32_t row, const CellData& c) {
  if (!s.rows_.empty() && row < s.rows_.back().row) return false;
  // The usual case: the next cell of the row being read.
  if (!s.rows_.empty() && s.rows_.back().row == row) {
    auto& cells = s.rows_.back().cells;
    if (cells.empty() || cells.back().col < c.col) {
      cells.push_back(c);
      return true;
    }
  }
  s.CellSlot(row, c.col) = c;
  return true;
}

void SheetBuilder::Finish(Sheet& s, std::vector<std::pair<uint32_t, CellData>>& late,
                          std::vector<std::pair<uint32_t, uint16_t>>& heights) {
  if (!late.empty()) {
    std::vector<std::pair<uint32_t, CellData>> all;
    all.reserve(s.CellCount() + late.size());
    for (auto& r : s.rows_)
      for (auto& c : r.cells) all.emplace_back(r.row, c);
    all.insert(all.end(), late.begin(), late.end());
    late.clear();
    late.shrink_to_fit();
    std::stable_sort(all.begin(), all.end(), [](const auto& a, const auto& b) {
      return a.first != b.first ? a.first < b.first : a.second.col < b.second.col;
    });
    s.rows_.clear();
    for (size_t i = 0; i < all.size(); ++i) {
      if (i + 1 < all.size() && all[i + 1].first == all[i].first && all[i + 1].second.col == all[i].second.col) continue;
      if (s.rows_.empty() || s.rows_.back().row != all[i].first) s.rows_.push_back(RowData{all[i].first, 0, {}});
      s.rows_.back().cells.push_back(all[i].second);
    }
  }
  if (heights.empty()) return;
  std::stable_sort(heights.begin(), heights.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<RowData> merged;
  merged.reserve(s.rows_.size() + heights.size());
  size_t h = 0;
  for (auto& r : s.rows_) {
    for (; h < heights.size() && heights[h].first < r.row; ++h)
      if (h + 1 == heights.size() || heights[h + 1].first != heights[h].first) merged.push_back(RowData{heights[h].first, heights[h].second, {}});
    for (; h < heights.size() && heights[h].first == r.row; ++h) r.height = heights[h].second;
    merged.push_back(std::move(r));
  }
  for (; h < heights.size(); ++h)
    if (h + 1 == heights.size() || heights[h + 1].first != heights[h].first) merged.push_back(RowData{heights[h].first, heights[h].second, {}});
  s.rows_ = std::move(merged);
}

bool operator==(const Workbook& a, const Workbook& b) {
  if (a.date1904 != b.date1904 || a.SheetCount() != b.SheetCount()) return false;
  for (size_t i = 0; i < a.SheetCount(); ++i) {
    const Sheet& x = a.GetSheet(i);
    const Sheet& y = b.GetSheet(i);
    if (x.Name() != y.Name() || x.Merges() != y.Merges() || x.CellCount() != y.CellCount()) return false;
    for (uint32_t c = 0; c < std::max(x.WidthColumns(), y.WidthColumns()); ++c)
      if (x.ColumnWidthUnits(c) != y.ColumnWidthUnits(c)) return false;
    bool same = true;
    x.ForEachCell([&](uint32_t r, uint32_t c, const Cell& cx) {
      if (!same) return;
      Cell cy = y.Get(r, c);
      same = y.Has(r, c) && cx.value == cy.value && cx.formula == cy.formula &&
             a.GetStyle(cx.style) == b.GetStyle(cy.style) && x.RowHeight(r) == y.RowHeight(r) &&
             x.RowOutlineLevel(r) == y.RowOutlineLevel(r) && x.RowHidden(r) == y.RowHidden(r) &&
             x.RowCollapsed(r) == y.RowCollapsed(r);
    });
    if (!same) return false;
    for (const auto& r : y.Rows())
      if ((r.height != 0 && x.RowHeight(r.row) != r.height / 20.0) || x.RowOutlineLevel(r.row) != r.outline ||
          x.RowHidden(r.row) != r.hidden || x.RowCollapsed(r.row) != r.collapsed)
        return false;
  }
  return true;
}

}  // namespace xls
