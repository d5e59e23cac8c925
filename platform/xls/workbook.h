// The workbook model: sheets of cells, styles, column widths, merged ranges.
// It only stores; the file formats (biff_writer.cpp and biff_reader.cpp for
// .xls, platform/xlsx for .xlsx) turn it into bytes and back, each format
// giving the book the size of its sheets. Cells are kept sparse and row-major in 16 bytes each, with texts
// interned once per workbook, so a full 65,536 x 14 export stays small.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/textcolumn.h"
#include "platform/xls/biff_format.h"
#include "platform/xls/value.h"

namespace xls {

enum class HAlign : uint8_t { General = 0, Left = 1, Center = 2, Right = 3, Fill = 4, Justify = 5, CenterAcross = 6, Distributed = 7 };
enum class VAlign : uint8_t { Top = 0, Center = 1, Bottom = 2, Justify = 3, Distributed = 4 };

struct Font {
  std::string name = "Arial";
  uint16_t height = 200;                 // twips: 1/20 point
  bool bold = false;
  bool italic = false;
  uint16_t colour = biff::kColourAuto;   // palette index (8 black, 10 red, 12 blue); 0x7FFF automatic
  bool operator==(const Font&) const = default;
};

struct Style {
  std::string numFormat = "General";
  HAlign hAlign = HAlign::General;
  VAlign vAlign = VAlign::Bottom;
  bool wrap = false;
  Font font;
  bool operator==(const Style&) const = default;
};

// Puts runs of non-ASCII characters outside quotes into double quotes, as
// Excel stores them: "0人" -> 0"人", "0.0元" -> 0.0"元". Idempotent.
std::string QuoteFormatLiterals(std::string_view fmt);
// True when the format shows a number as a date or time (y m d h s outside
// quotes, escapes and brackets, and more of them than digit places).
bool IsDateFormat(std::string_view fmt);
// Excel's built-in number formats by id; nullptr when the id has none.
const char* BuiltinFormat(uint16_t id);
// The text a spreadsheet shows for a date serial: "YYYY-MM-DD", with
// " HH:MM:SS" when it has a time of day (to the nearest second). The 1900
// system counts a 29 February 1900 (serial 60) and shows serial 0 as
// 1900-01-00, as spreadsheets do. Empty where no date can be shown: NaN,
// infinities, negative serials and serials past 9999-12-31.
std::string DateSerialText(double serial, bool date1904);

// True for a date format that shows a time of day alone: hours, minutes or
// seconds and no year, month or day ("hh:mm", "h:mm:ss AM/PM", h"时"mm"分").
bool IsTimeOfDayFormat(std::string_view fmt);
// A serial's time of day as such a format shows it (its first section):
// "06:34" for hh:mm, "6:34:00 AM" for h:mm:ss AM/PM; to the nearest second.
// Empty where a date could not be shown either (DateSerialText).
std::string TimeOfDayText(double serial, std::string_view fmt);

// Throws std::invalid_argument unless 1..31 characters without []:*?/\ and
// not beginning or ending with an apostrophe.
void ValidateSheetName(std::string_view name);

// How many rows and columns a sheet of a file format holds.
struct SheetLimits {
  uint32_t rows = 0, cols = 0;
  bool operator==(const SheetLimits&) const = default;
};
// BIFF8's (.xls): 65,536 rows by 256 columns.
inline constexpr SheetLimits kBiff8Limits{biff::kMaxRows, biff::kMaxCols};

// An inclusive rectangle of cells.
struct Range {
  uint32_t firstRow = 0, lastRow = 0;
  uint32_t firstCol = 0, lastCol = 0;
  bool operator==(const Range&) const = default;
};

// How a sheet prints and what stays on screen as it scrolls.
struct PageSetup {
  bool landscape = false;
  bool fitToWidth = false;  // one page wide, as many pages tall as it takes
  // Rows printed again at the top of every page, inclusive.
  std::optional<std::pair<uint32_t, uint32_t>> titleRows;
  uint32_t frozenRows = 0;  // rows at the top that stay on screen
  std::string footer;       // with the codes &P (this page) and &N (pages)
  bool operator==(const PageSetup&) const = default;
};

// A cell as callers see it: a value, a style index and, for a formula cell,
// its text without the leading '=' (the value is then the cached result).
struct Cell {
  Value value;
  uint16_t style = 0;
  std::string formula;
  bool operator==(const Cell&) const = default;
};

// Storage details, public for the writer and for fast readers of the model.
namespace detail {

enum class Kind : uint8_t { Blank, Number, Text, Bool, Error, Formula };

struct CellData {
  uint64_t payload;  // double bits, string or formula index, bool, error code
  uint16_t col;
  uint16_t style;
  Kind kind;
};
static_assert(sizeof(CellData) == 16);

struct RowData {
  uint32_t row;
  uint16_t height = 0;  // twips, 0 = default
  std::vector<CellData> cells;  // sorted by column
  uint8_t outline = 0;  // outline level, 0..7: a spreadsheet folds rows of deeper levels
  bool hidden = false;     // folded away
  bool collapsed = false;  // the summary row of a folded group (shows "+")
};

struct FormulaData {
  std::string text;
  Value cached;
};

// Texts of a workbook, each stored once (views stay valid until the next
// text is added).
class StringPool {
 public:
  uint32_t Intern(std::string_view s) { return pool_.Intern(s); }
  // Appends without looking for a duplicate (the reader's shared strings).
  uint32_t Append(std::string_view s) { return pool_.Append(s); }
  std::string_view At(uint32_t i) const { return pool_.Get(i); }
  size_t size() const { return pool_.Size(); }

 private:
  base::TTextPool pool_;
};

// What sheets share with their workbook; on the heap so that moving a
// Workbook leaves the sheets' pointer valid.
struct BookState {
  SheetLimits limits;
  StringPool strings;
  std::vector<Style> styles;
};

}  // namespace detail

class Workbook;

class Sheet {
 public:
  const std::string& Name() const { return name_; }

  // Row and column are 0-based. Beyond the book's limits (65,536 rows by
  // 256 columns for BIFF8) throws std::out_of_range; text longer than 32,767 UTF-16 units throws
  // std::length_error; an unknown style index throws std::out_of_range.
  // An empty value with style 0 removes the cell; with another style it
  // leaves a formatted blank. A NaN or infinite number is stored as #NUM!.
  void Set(uint32_t row, uint32_t col, const Value& v, uint16_t style = 0);
  void SetNumber(uint32_t row, uint32_t col, double v, uint16_t style = 0);
  void SetText(uint32_t row, uint32_t col, std::string_view text, uint16_t style = 0);
  // `text` may start with '='; `cached` is the result the book computed.
  void SetFormula(uint32_t row, uint32_t col, std::string_view text, const Value& cached = {}, uint16_t style = 0);

  // A row's cells at once, in place of any it had, for writers that build
  // rows on threads: sorted by column, each a number (NaN and infinities
  // become #NUM! as with SetNumber), text (an interned id), boolean, error
  // or blank with a known style; no formulas. Throws
  // std::invalid_argument or std::out_of_range otherwise.
  void SetRowCells(uint32_t row, std::vector<detail::CellData>&& cells);
  // Room for `rows` more rows of `cells` cells each, for a writer that
  // knows how many come: the rows are then not moved as they grow.
  void Reserve(size_t rows, size_t cells);

  Cell Get(uint32_t row, uint32_t col) const;
  Value ValueAt(uint32_t row, uint32_t col) const { return Get(row, col).value; }
  bool Has(uint32_t row, uint32_t col) const { return Find(row, col) != nullptr; }
  size_t CellCount() const;
  // The smallest range holding every stored cell; nullopt for an empty sheet.
  std::optional<Range> UsedRange() const;
  // Calls f(row, col, const Cell&) for every stored cell, row by row.
  template <class F>
  void ForEachCell(F&& f) const {
    for (const auto& r : rows_)
      for (const auto& c : r.cells) f(r.row, uint32_t{c.col}, ToCell(c));
  }

  // Widths in characters of the default font (0 = default width); stored in
  // 1/256 of a character as the file does.
  void SetColumnWidth(uint32_t col, double chars);
  double ColumnWidth(uint32_t col) const { return ColumnWidthUnits(col) / 256.0; }
  uint16_t ColumnWidthUnits(uint32_t col) const { return col < colWidths_.size() ? colWidths_[col] : 0; }
  // One past the last column with a width of its own set (0 for none).
  uint32_t WidthColumns() const { return static_cast<uint32_t>(colWidths_.size()); }
  // Heights in points (0 = default).
  void SetRowHeight(uint32_t row, double points);
  double RowHeight(uint32_t row) const;
  // Outline levels 0..7 (std::out_of_range beyond). Rows of a deeper level
  // than the row after them fold under it: the summary row is below.
  void SetRowOutlineLevel(uint32_t row, int level);
  int RowOutlineLevel(uint32_t row) const;
  int MaxOutlineLevel() const;
  // A folded group: its detail rows hidden, its summary row collapsed.
  void SetRowHidden(uint32_t row, bool hidden) { SetRowFlag(row, &detail::RowData::hidden, hidden); }
  bool RowHidden(uint32_t row) const { return RowFlag(row, &detail::RowData::hidden); }
  void SetRowCollapsed(uint32_t row, bool collapsed) { SetRowFlag(row, &detail::RowData::collapsed, collapsed); }
  bool RowCollapsed(uint32_t row) const { return RowFlag(row, &detail::RowData::collapsed); }

  // Throws std::out_of_range for title rows beyond the sheet or frozen rows
  // past its last row, std::length_error for a footer over 255 characters.
  void SetPageSetup(PageSetup p);
  const PageSetup& Page() const { return page_; }

  // Throws std::out_of_range beyond the sheet, std::invalid_argument when the
  // range overlaps one already merged or is a single cell.
  void Merge(const Range& r);
  const std::vector<Range>& Merges() const { return merges_; }

  // True when every cell, row setting and merged range lies within
  // `limits`: what a format of that size can write (column widths past its
  // columns it leaves out, having no cells to show there).
  bool FitsIn(const SheetLimits& limits) const;

  const std::vector<detail::RowData>& Rows() const { return rows_; }
  const detail::FormulaData& FormulaAt(uint64_t index) const { return formulas_[index]; }
  Cell ToCell(const detail::CellData& c) const;

 private:
  friend class Workbook;
  friend class SheetBuilder;
  Sheet(detail::BookState* book, std::string name) : book_(book), name_(std::move(name)) {}
  const detail::CellData* Find(uint32_t row, uint32_t col) const;
  detail::RowData& RowSlot(uint32_t row);
  void SetRowFlag(uint32_t row, bool detail::RowData::*flag, bool on);
  bool RowFlag(uint32_t row, bool detail::RowData::*flag) const;
  detail::CellData& CellSlot(uint32_t row, uint32_t col);
  void CheckPlace(uint32_t row, uint32_t col, uint16_t style) const;
  void Erase(uint32_t row, uint32_t col);
  void SetWidthUnits(uint32_t col, uint16_t units);
  void CheckRow(uint32_t row) const;

  detail::BookState* book_;
  std::string name_;
  std::vector<detail::RowData> rows_;  // sorted by row
  std::vector<detail::FormulaData> formulas_;
  std::vector<uint16_t> colWidths_;  // grows to the last column given a width
  std::vector<Range> merges_;
  PageSetup page_;
  size_t rowWidth_ = 0;  // cells a new row has room for (Reserve)
};

class Workbook {
 public:
  // Sheets as large as `limits` (the format the book is written in).
  explicit Workbook(SheetLimits limits = kBiff8Limits);
  Workbook(Workbook&&) noexcept;
  Workbook& operator=(Workbook&&) noexcept;
  Workbook(const Workbook&) = delete;
  Workbook& operator=(const Workbook&) = delete;
  ~Workbook();

  // Names are validated (ValidateSheetName) and unique regardless of ASCII case.
  Sheet& AddSheet(std::string_view name);
  void RenameSheet(size_t index, std::string_view name);
  size_t SheetCount() const { return sheets_.size(); }
  Sheet& GetSheet(size_t i) { return *sheets_.at(i); }
  const Sheet& GetSheet(size_t i) const { return *sheets_.at(i); }
  Sheet* FindSheet(std::string_view name);

  // Style 0 is the default style. AddStyle returns the index of an equal
  // style if there is one; the number format is stored quoted
  // (QuoteFormatLiterals). Throws std::length_error past 4,000 styles and
  // std::invalid_argument for a bad font or format.
  uint16_t AddStyle(const Style& s);
  void SetDefaultStyle(const Style& s);
  const Style& GetStyle(uint16_t i) const { return state_->styles.at(i); }
  size_t StyleCount() const { return state_->styles.size(); }
  bool IsDateStyle(uint16_t i) const;

  const SheetLimits& Limits() const { return state_->limits; }

  // Dates count from 1904-01-01 instead of 1900-01-00 (old Mac files).
  bool date1904 = false;

  const detail::StringPool& Strings() const { return state_->strings; }
  // The id of a text for Sheet::SetRowCells; the length limit of SetText applies.
  uint32_t InternText(std::string_view text);

  // Same sheets, cells (values, formulas, resolved styles), widths, heights
  // and merges; style indices may differ.
  friend bool operator==(const Workbook& a, const Workbook& b);

 private:
  friend class SheetBuilder;
  Sheet& AddSheetUnchecked(std::string name);
  Style Normalised(const Style& s) const;

  std::unique_ptr<detail::BookState> state_;
  std::vector<std::unique_ptr<Sheet>> sheets_;
};

// What a cell shows as text: a number in a date style as its date (as a
// number where no date can be shown), in a time-of-day style as its time, other numbers as base::NumberToText, texts
// as they are, TRUE/FALSE, error texts; a formula cell shows its value.
std::string CellText(const Workbook& book, const Cell& c);

// Unchecked appends for the reader, which has validated bounds already and
// must accept names and layouts other writers produce.
class SheetBuilder {
 public:
  static Sheet& AddSheet(Workbook& b, std::string name) { return b.AddSheetUnchecked(std::move(name)); }
  // Appends a cell if it comes in row order (the usual case); returns false
  // and does nothing for a cell above the last row, which the caller keeps
  // for Finish.
  static bool TryAppend(Sheet& s, uint32_t row, const detail::CellData& c);
  // Merges cells that came out of order and row heights into the rows, in
  // O(n log n); for equal places the later entry wins.
  static void Finish(Sheet& s, std::vector<std::pair<uint32_t, detail::CellData>>& late,
                     std::vector<std::pair<uint32_t, uint16_t>>& heights);
  static uint64_t AddFormula(Sheet& s, detail::FormulaData f) {
    s.formulas_.push_back(std::move(f));
    return s.formulas_.size() - 1;
  }
  static detail::FormulaData& FormulaSlot(Sheet& s, uint64_t i) { return s.formulas_[i]; }
  static void SetColumnWidthUnits(Sheet& s, uint32_t col, uint16_t units) { s.SetWidthUnits(col, units); }
  static void AddMerge(Sheet& s, const Range& r) { s.merges_.push_back(r); }
  // The reader deduplicates; these append or replace.
  static uint16_t AppendStyle(Workbook& b, const Style& st) {
    b.state_->styles.push_back(st);
    return static_cast<uint16_t>(b.state_->styles.size() - 1);
  }
  static void SetDefaultStyleRaw(Workbook& b, const Style& st) { b.state_->styles[0] = st; }
  static detail::StringPool& Strings(Workbook& b) { return b.state_->strings; }
};

}  // namespace xls
