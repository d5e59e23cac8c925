#include "platform/gridexport.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/application.h"
#include "platform/base/parallel_blocks.h"
#include "platform/base/utf8.h"
#include "platform/grid.h"
#include "platform/gridview.h"
#include "platform/report_heading.h"
#include "platform/text.h"
#include "platform/workbook_format.h"
#include "platform/xls/biff_format.h"
#include "platform/xls/formula.h"
#include "platform/xls/workbook.h"

namespace vcl {

namespace {

// The longest start of a UTF-8 text that fits `units` UTF-16 units (the
// measure of sheet names), cut between characters as the writer reads them.
std::string CutUnits(const std::string& text, size_t units) {
  size_t used = 0;
  for (size_t i = 0; i < text.size();) {
    size_t next = i;
    used += base::NextCodePoint(text, next) >= 0x10000 ? 2 : 1;
    if (used > units) return text.substr(0, i);
    i = next;
  }
  return text;
}

// The grid's date patterns write minutes as "nn"; a spreadsheet reads them
// as "mm" (after hours), and "nn" would show the weekday's name.
std::string ExcelDateFormat(const std::string& pattern) {
  std::string out;
  bool quoted = false;
  for (char c : pattern) {
    if (c == '"') quoted = !quoted;
    out += !quoted && (c == 'n' || c == 'N') ? 'm' : c;
  }
  return out;
}

// Column widths in characters of the default font: the widest text shown,
// a little room for the cell's margins, and a bound so that one long name
// cannot make a column of a screen and more.
constexpr double kMinWidth = 4, kMaxWidth = 80;
double FitWidth(int shownWidth) { return std::clamp(shownWidth + 1.5, kMinWidth, kMaxWidth); }

// The page footer of every sheet, in the spreadsheet's page codes.
constexpr const char* kPageFooter = "第 &P 页 / 共 &N 页";
// The mark of a group row repeated where a sheet goes on inside the group:
// the printed report's, kept here too since the platform sits below the
// program that prints (and cannot include it).
constexpr const char* kContinued = "（续）";

// Outline levels: captions and the footer stay, groups fold, and their
// data rows fold under the group footer below them.
constexpr int kGroupLevel = 1, kDataLevel = 2;

// How far ahead of its row a reader on a thread asks for the record's cells.
constexpr int kPrefetchRows = 24;

// A range of rows of one column on one sheet.
struct Area {
  size_t sheet;
  uint32_t firstRow, lastRow;
};

// One sum as written, for the check of the file.
struct WrittenSum {
  size_t sheet;
  uint32_t row, col;
  double value;                // the grid's
  std::vector<Area> areas;     // what its SUBTOTAL adds; empty: a plain value
};

// Two sums agree when they show the same to a person: the grid sums with
// compensation, a spreadsheet adds plainly.
bool SameSum(double a, double b) { return std::fabs(a - b) <= 1e-9 * std::max(1.0, std::fabs(b)); }

std::string AreaText(const Area& a, uint32_t col, size_t sheet, const xls::Workbook& book) {
  namespace fd = xls::formula_detail;
  std::string t;
  if (a.sheet != sheet) t = fd::QuoteSheetName(book.GetSheet(a.sheet).Name()) + "!";
  t += fd::CellName(static_cast<int>(a.firstRow), static_cast<int>(col), false, false);
  if (a.lastRow != a.firstRow) t += ":" + fd::CellName(static_cast<int>(a.lastRow), static_cast<int>(col), false, false);
  return t;
}

std::string SubtotalText(const WrittenSum& s, const xls::Workbook& book) {
  std::string t = "SUBTOTAL(9";
  for (const Area& a : s.areas) t += "," + AreaText(a, s.col, s.sheet, book);
  return t + ")";
}

// Whether a summary cell of each column holds exactly one sum: only such a
// cell becomes a formula (several items in one cell are text).
std::vector<bool> SumColumns(const TGridViewRows& rows, const std::vector<TcxSummaryItem>& items, bool group) {
  std::vector<bool> out;
  for (const auto& col : rows.Columns()) {
    int n = 0;
    bool sum = false;
    for (const auto& it : items) {
      if (it.Column != col.Column || (group && it.Position != TcxSummaryPosition::spFooter)) continue;
      ++n;
      sum = it.Kind == TcxSummaryKind::skSum;
    }
    out.push_back(n == 1 && sum);
  }
  return out;
}

using xls::detail::CellData;

// Turns data records into their rows' cells, reading the grid: the bulk of
// an export, which several threads may do side by side, each with a
// RowCells of its own (and a lock around the workbook's texts). Numbers
// come out with style 0: SheetWriter::WriteCells gives them their formats.
class RowCells {
 public:
  RowCells(const TGridViewRows& rows, xls::Workbook& book, uint16_t textStyle, std::mutex* lock = nullptr)
      : columns_(rows.Columns()), reader_(*rows.View().DataController(), columns_), book_(book),
        textStyle_(textStyle), lock_(lock), seen_(columns_.size()) {}

  // The cells of `record`, in column order; widths[c] grows to the widest
  // text shown in column c.
  void Build(int record, std::vector<CellData>& out, std::vector<int>& widths) {
    out.clear();
    out.reserve(columns_.size());
    for (size_t c = 0; c < columns_.size(); ++c) {
      const auto col = static_cast<uint16_t>(c);
      if (columns_[c].ValueType == TcxValueType::String) {
        const std::string_view text = reader_.Text(record, c);
        if (text.empty()) continue;
        const SeenText& seen = Seen(c, text);
        widths[c] = std::max(widths[c], seen.width);
        out.push_back({seen.id, col, textStyle_, xls::detail::Kind::Text});
        continue;
      }
      double v;
      std::string_view text;
      if (!reader_.Number(record, c, v, text)) continue;
      if (!text.empty()) widths[c] = std::max(widths[c], DisplayWidth(text));
      if (columns_[c].ValueType == TcxValueType::Boolean)
        out.push_back({v != 0, col, textStyle_, xls::detail::Kind::Bool});  // a boolean's number would be -1 for true
      else
        out.push_back({std::bit_cast<uint64_t>(v), col, 0, xls::detail::Kind::Number});
    }
  }

 private:
  // A text of a column as the workbook has it. Looked up by where the grid
  // keeps it, since the same text recurs at the same place, and compared
  // with a copy, so that a place reused for another text is a miss.
  struct SeenText {
    const char* at = nullptr;
    std::string text;
    uint32_t id = 0;
    int width = 0;
  };
  const SeenText& Seen(size_t column, std::string_view text) {
    auto& slots = seen_[column];
    if (slots.empty()) slots.resize(kSeenSlots);
    const auto key = reinterpret_cast<uintptr_t>(text.data()) ^ text.size();
    SeenText& e = slots[static_cast<size_t>((key * 0x9E3779B97F4A7C15ull) >> (64 - kSeenBits))];
    if (e.at != text.data() || e.text != text) {
      std::unique_lock<std::mutex> held;
      if (lock_) held = std::unique_lock<std::mutex>(*lock_);
      e.id = book_.InternText(text);
      if (held) held.unlock();
      e.at = text.data();
      e.text.assign(text);
      e.width = DisplayWidth(text);
    }
    return e;
  }

  static constexpr int kSeenBits = 10;
  static constexpr size_t kSeenSlots = size_t{1} << kSeenBits;
  const std::vector<TGridViewColumn>& columns_;
  TDataCellReader reader_;
  xls::Workbook& book_;
  uint16_t textStyle_;
  std::mutex* lock_;
  std::vector<std::vector<SeenText>> seen_;
};

class SheetWriter {
 public:
  // `folded`: per group, whether the screen showed it collapsed; its lines
  // are written folded away under its footer.
  SheetWriter(xls::Workbook& book, const TGridViewRows& rows, const std::string& baseName,
              std::vector<std::string> headings, bool native, bool formulas, std::vector<bool> folded)
      : book_(book), rows_(rows), baseName_(baseName), headings_(std::move(headings)), native_(native),
        formulas_(native && formulas), folded_(std::move(folded)) {
    xls::Style caption;
    caption.font.bold = true;
    caption.hAlign = xls::HAlign::Center;
    captionStyle_ = book_.AddStyle(caption);
    xls::Style group;
    group.font.bold = true;
    groupStyle_ = book_.AddStyle(group);
    xls::Style text;
    textStyle_ = book_.AddStyle(text);
    xls::Style title;
    title.font.bold = true;
    title.font.height = 280;  // 14 points
    titleStyle_ = book_.AddStyle(title);
    const TcxDataSummary& summary = rows.View().DataController()->Summary();
    groupSums_ = SumColumns(rows, summary.DefaultGroupSummaryItems, true);
    footerSums_ = SumColumns(rows, summary.FooterSummaryItems, false);
    const size_t n = rows.Columns().size();
    groupAdded_.assign(n, 0);
    allAdded_.assign(n, 0);
    grouped_ = rows.View().DataController()->GroupCount() > 0;
  }

  // The first sheet, with its heading lines and captions, before any row: a
  // view without rows still shows its captions.
  void Start() {
    if (!sheet_) NewSheet();
  }

  void Write(const TGridViewRow& row) {
    if (row.Kind == TGridRowKind::Group || row.Kind == TGridRowKind::Footer || row.Kind == TGridRowKind::FooterSplit)
      openGroup_.clear();  // the group before is over: a sheet starting here continues none
    if (!sheet_ || next_ >= sheetEnd_) NewSheet();
    const uint32_t r = next_++;
    bodyEnd_ = r;
    const auto lastCol = static_cast<uint32_t>(std::max<size_t>(rows_.Columns().size(), 1) - 1);
    switch (row.Kind) {
      case TGridRowKind::Group: {
        // A collapsed group's row may carry its sums: the text spans the
        // columns before the first of them.
        uint32_t span = lastCol;
        for (size_t c = 1; c < row.Cells.size(); ++c)
          if (!row.Cells[c].Text.empty()) {
            span = static_cast<uint32_t>(c - 1);
            break;
          }
        GroupRow(r, row.Text, span);
        openGroup_ = row.Text;
        fold_ = row.Group >= 0 && static_cast<size_t>(row.Group) < folded_.size() && folded_[static_cast<size_t>(row.Group)];
        groupAreas_.clear();
        std::fill(groupAdded_.begin(), groupAdded_.end(), 0);
        if (row.Cells.empty()) return;
        break;
      }
      case TGridRowKind::Data:
        if (row.Level > 0) GroupDataRow(r);
        break;
      case TGridRowKind::GroupFooter:
        sheet_->SetRowOutlineLevel(r, kGroupLevel);
        if (fold_) sheet_->SetRowCollapsed(r, true);
        break;
      case TGridRowKind::GroupSplit: sheet_->SetRowOutlineLevel(r, kGroupLevel); break;
      case TGridRowKind::Footer: break;
      case TGridRowKind::FooterSplit: break;
    }
    // A split's parts stand between the rows the footer adds: its sum is
    // then a value, never a SUBTOTAL that would count them.
    if (row.Kind == TGridRowKind::GroupSplit || row.Kind == TGridRowKind::FooterSplit) split_ = true;
    const bool summary = row.Kind != TGridRowKind::Data;
    for (size_t c = row.Kind == TGridRowKind::Group ? 1 : 0; c < row.Cells.size(); ++c) {
      const TGridViewCell& cell = row.Cells[c];
      const auto col = static_cast<uint32_t>(c);
      if (!cell.Text.empty()) widths_[c] = std::max(widths_[c], DisplayWidth(cell.Text));
      if (native_ && cell.Value.kind() == Variant::Kind::Boolean) {
        // A boolean's number would be -1 for true.
        sheet_->Set(r, col, xls::Value(cell.Value.AsBoolean()), summary ? groupStyle_ : textStyle_);
      } else if (native_ && !cell.Value.IsNull() && cell.Value.kind() != Variant::Kind::Text) {
        const bool date = cell.Value.kind() == Variant::Kind::DateTime;
        const uint16_t style = NumberStyle(date ? ExcelDateFormat(cell.Format) : cell.Format, summary);
        const double v = cell.Value.ToNumber();
        if (row.Kind == TGridRowKind::Data) {
          sheet_->SetNumber(r, col, v, style);
          groupAdded_[c] += v;
          allAdded_[c] += v;
        } else {
          WriteSum(row.Kind, r, col, v, style);
        }
      } else if (!cell.Text.empty()) {
        sheet_->SetText(r, col, cell.Text, summary ? groupStyle_ : textStyle_);
      }
    }
  }

  // A data row read straight from the grid's typed cells, as Write would
  // write it from the row, without a string or variant per cell; each
  // distinct text is interned and measured once. Native format only.
  void WriteData(int record) {
    if (!cells_) cells_ = std::make_unique<RowCells>(rows_, book_, textStyle_);
    if (!sheet_ || next_ >= sheetEnd_) NewSheet();
    cells_->Build(record, scratch_, widths_);
    WriteCells(std::move(scratch_));
  }

  // A data row whose cells RowCells built: its place, its numbers'
  // formats, and what the sums add.
  void WriteCells(std::vector<CellData>&& cells) {
    if (!sheet_ || next_ >= sheetEnd_) NewSheet();
    const uint32_t r = next_++;
    bodyEnd_ = r;
    if (grouped_) GroupDataRow(r);
    const auto& cols = rows_.Columns();
    for (CellData& cell : cells) {
      if (cell.kind != xls::detail::Kind::Number) continue;
      const TGridViewColumn& col = cols[cell.col];
      const double v = std::bit_cast<double>(cell.payload);
      int* style;
      if (col.ValueType == TcxValueType::DateTime) {
        style = &dateStyles_[v == std::floor(v) ? 0 : 1];
        if (*style < 0) *style = NumberStyle(ExcelDateFormat(CellDateFormat(v)), false);
      } else {
        if (numberStylesByColumn_.size() <= cell.col) numberStylesByColumn_.resize(cols.size(), -1);
        style = &numberStylesByColumn_[cell.col];
        if (*style < 0) *style = NumberStyle(col.DisplayFormat, false);
      }
      cell.style = static_cast<uint16_t>(*style);
      groupAdded_[cell.col] += v;
      allAdded_[cell.col] += v;
    }
    sheet_->SetRowCells(r, std::move(cells));
  }

  // Widths the data rows of each sheet need, when RowCells measured them
  // apart from this writer (on threads): each sheet starts from these.
  void SetDataWidths(std::vector<std::vector<int>> widths) {
    dataWidths_ = std::move(widths);
    if (sheet_) MergeDataWidths();  // the sheet begun already
  }

  uint16_t TextStyle() const { return textStyle_; }

  // The sheet the view's row `row` lands on when every row is written: a
  // sheet holds as many rows below its headings and captions, a sheet that
  // continues the report one fewer, kept for the group it may continue.
  size_t SheetOf(size_t row) const {
    const size_t first = book_.Limits().rows - headings_.size() - 1;
    return row < first ? 0 : 1 + (row - first) / (first - (grouped_ ? 1 : 0));
  }

  // Column widths of the last sheet; call once after the last row.
  void Finish() { FitColumns(); }

  std::vector<WrittenSum>& Sums() { return sums_; }

 private:
  // A group footer's sum adds its group's data rows, the footer's adds
  // every row above it (SUBTOTAL leaves out the group sums among them), as
  // long as that gives the grid's own value; otherwise (rows not written,
  // a group shown collapsed) the value goes in as it is.
  void WriteSum(TGridRowKind kind, uint32_t r, uint32_t col, double v, uint16_t style) {
    WrittenSum s{sheetNo_ - 1, r, col, v, {}};
    if (formulas_ && kind == TGridRowKind::GroupFooter && groupSums_[col] && SameSum(groupAdded_[col], v)) {
      s.areas = groupAreas_;
    } else if (formulas_ && kind == TGridRowKind::Footer && !split_ && footerSums_[col] && SameSum(allAdded_[col], v)) {
      for (size_t sh = 0; sh < bodies_.size(); ++sh) s.areas.push_back(bodies_[sh]);
      if (bodyStart_ < r) s.areas.push_back({sheetNo_ - 1, bodyStart_, r - 1});
    } else if (kind == TGridRowKind::GroupFooter || kind == TGridRowKind::Group) {
      allAdded_[col] += v;  // a plain group sum counts in the footer's SUBTOTAL
    }
    if (s.areas.empty())
      sheet_->SetNumber(r, col, v, style);
    else
      sheet_->SetFormula(r, col, SubtotalText(s, book_), xls::Value(v), style);
    sums_.push_back(std::move(s));
  }

  void NewSheet() {
    if (sheet_) {
      FitColumns();
      if (bodyStart_ <= bodyEnd_ && bodyEnd_ != kNone) bodies_.push_back({sheetNo_ - 1, bodyStart_, bodyEnd_});
    }
    ++sheetNo_;
    std::string name = sheetNo_ == 1 ? baseName_ : CutUnits(baseName_, 24) + " (" + std::to_string(sheetNo_) + ")";
    sheet_ = &book_.AddSheet(name);
    next_ = 0;
    const auto& cols = rows_.Columns();
    sheet_->Reserve(static_cast<size_t>(rows_.Count()) + headings_.size() + 1, cols.size());
    widths_.assign(cols.size(), 0);
    for (size_t i = 0; i < headings_.size(); ++i) {
      sheet_->SetText(next_, 0, headings_[i], i == 0 ? titleStyle_ : groupStyle_);
      if (i == 0) sheet_->SetRowHeight(next_, 20);
      if (cols.size() > 1) sheet_->Merge({next_, next_, 0, static_cast<uint32_t>(cols.size() - 1)});
      ++next_;
    }
    for (size_t c = 0; c < cols.size(); ++c) {
      sheet_->SetText(next_, static_cast<uint32_t>(c), cols[c].Caption, captionStyle_);
      widths_[c] = DisplayWidth(cols[c].Caption) + 1;  // bold
    }
    MergeDataWidths();
    const uint32_t captions = next_;
    // Printed as the report prints: across the page, one page wide, the
    // captions at the top of each page; on screen they stay as it scrolls.
    xls::PageSetup page;
    page.landscape = true;
    page.fitToWidth = true;
    page.titleRows = {{captions, captions}};
    page.frozenRows = captions + 1;
    page.footer = kPageFooter;
    sheet_->SetPageSetup(std::move(page));
    ++next_;
    // A sheet that starts inside a group says whose rows go on, as a
    // printed page does; without one, its row is left unused, so that
    // every continuing sheet holds as many rows (SheetOf).
    sheetEnd_ = book_.Limits().rows;
    if (sheetNo_ > 1 && grouped_) {
      if (openGroup_.empty())
        --sheetEnd_;
      else
        GroupRow(next_++, openGroup_ + kContinued, static_cast<uint32_t>(std::max<size_t>(cols.size(), 1) - 1));
    }
    bodyStart_ = next_;
    bodyEnd_ = kNone;
  }

  // A group's row: its text across the columns up to `span`.
  void GroupRow(uint32_t r, const std::string& text, uint32_t span) {
    sheet_->SetText(r, 0, text, groupStyle_);
    if (span > 0) sheet_->Merge({r, r, 0, span});
    sheet_->SetRowOutlineLevel(r, kGroupLevel);
  }

  void MergeDataWidths() {
    if (sheetNo_ > dataWidths_.size()) return;
    const std::vector<int>& data = dataWidths_[sheetNo_ - 1];
    for (size_t c = 0; c < widths_.size() && c < data.size(); ++c) widths_[c] = std::max(widths_[c], data[c]);
  }

  // A data row inside a group: outlined under the group's footer, folded
  // with it, and one of the rows its sums add.
  void GroupDataRow(uint32_t r) {
    sheet_->SetRowOutlineLevel(r, kDataLevel);
    if (fold_) sheet_->SetRowHidden(r, true);
    if (groupAreas_.empty() || groupAreas_.back().sheet != sheetNo_ - 1 || groupAreas_.back().lastRow + 1 != r)
      groupAreas_.push_back({sheetNo_ - 1, r, r});
    else
      groupAreas_.back().lastRow = r;
  }

  void FitColumns() {
    for (size_t c = 0; c < widths_.size(); ++c) sheet_->SetColumnWidth(static_cast<uint32_t>(c), FitWidth(widths_[c]));
  }

  uint16_t NumberStyle(const std::string& format, bool bold) {
    auto key = std::make_pair(format, bold);
    auto it = numberStyles_.find(key);
    if (it != numberStyles_.end()) return it->second;
    xls::Style s;
    s.numFormat = format.empty() ? "General" : format;
    s.font.bold = bold;
    return numberStyles_[key] = book_.AddStyle(s);
  }

  static constexpr uint32_t kNone = ~uint32_t{0};
  xls::Workbook& book_;
  const TGridViewRows& rows_;
  std::string baseName_;
  std::vector<std::string> headings_;
  bool native_, formulas_;
  std::vector<bool> folded_;
  bool fold_ = false;  // the current group's lines are folded
  xls::Sheet* sheet_ = nullptr;
  uint32_t next_ = 0;
  uint32_t sheetEnd_ = 0;  // the row past the current sheet's last
  std::string openGroup_;  // the text of the group whose rows are being written
  size_t sheetNo_ = 0;
  uint16_t captionStyle_, groupStyle_, textStyle_, titleStyle_;
  std::map<std::pair<std::string, bool>, uint16_t> numberStyles_;
  // WriteData's styles: per number column, and for whole days and times.
  std::vector<int> numberStylesByColumn_;
  int dateStyles_[2] = {-1, -1};
  std::unique_ptr<RowCells> cells_;  // WriteData's
  std::vector<CellData> scratch_;
  std::vector<std::vector<int>> dataWidths_;  // per sheet, from SetDataWidths
  bool grouped_ = false;  // data rows sit in groups
  std::vector<int> widths_;
  // For the sums: which columns' summaries are single sums, the current
  // group's data rows and what they add, what the footer's rows add.
  std::vector<bool> groupSums_, footerSums_;
  bool split_ = false;
  std::vector<Area> groupAreas_;
  std::vector<double> groupAdded_, allAdded_;
  std::vector<Area> bodies_;  // the rows below the captions of earlier sheets
  uint32_t bodyStart_ = 0, bodyEnd_ = kNone;
  std::vector<WrittenSum> sums_;
};

std::string SheetBaseName(TcxGrid* grid) {
  std::string name = grid->ActiveLevel() ? grid->ActiveLevel()->Caption : std::string();
  std::string clean;
  for (char c : name)
    if (xls::biff::kSheetNameForbidden.find(c) == std::string_view::npos) clean += c;
  while (!clean.empty() && clean.front() == '\'') clean.erase(clean.begin());
  while (!clean.empty() && clean.back() == '\'') clean.pop_back();
  // Sheet names hold at most 31 characters, and later sheets add " (n)".
  clean = CutUnits(clean, 28);
  return clean.empty() ? "Sheet1" : clean;
}

}  // namespace

namespace {

// The workbook an export writes, in the format it is written in, and the
// sums it holds.
struct BuiltExport {
  const TWorkbookFormat& format;
  xls::Workbook book;
  std::vector<WrittenSum> sums;
};

TcxCustomGridTableView* ExportedView(TcxGrid* grid) {
  if (!grid) throw EPlatformError("没有要导出的表格");
  auto* view = dynamic_cast<TcxCustomGridTableView*>(grid->ActiveView());
  if (!view) throw EPlatformError("表格没有可导出的表格视图");
  return view;
}

// The cells of every data row of a grid written whole, by row (none for
// the other rows), read on threads; empty when the grid is too small to
// gain from them. Each row's widths count for the sheet it lands on.
std::vector<std::vector<CellData>> BuildDataRows(const TGridViewRows& rows, xls::Workbook& book, SheetWriter& writer,
                                                const TGridExportOptions& options) {
  constexpr int kBlockRows = 8192;
  const int count = rows.Count();
  const int threads = base::BlockThreads(static_cast<size_t>(count / kBlockRows), options.Threads, 8);
  if (threads < 2 || rows.Columns().empty()) return {};
  std::vector<int> records(static_cast<size_t>(count));
  int first = -1;
  for (int i = 0; i < count; ++i) {
    records[static_cast<size_t>(i)] = rows.DataRecordAt(i, false);
    if (first < 0) first = records[static_cast<size_t>(i)];
  }
  if (first < 0) return {};  // the snapshot settled the controller: the threads only read

  const size_t sheets = writer.SheetOf(static_cast<size_t>(count)) + 1;
  const size_t columns = rows.Columns().size();
  const TcxDataController& dc = *rows.View().DataController();
  std::vector<std::vector<CellData>> built(static_cast<size_t>(count));
  std::vector<std::vector<std::vector<int>>> widths(static_cast<size_t>(threads),
                                                    std::vector<std::vector<int>>(sheets, std::vector<int>(columns, 0)));
  std::mutex texts;
  std::vector<std::unique_ptr<RowCells>> cells(static_cast<size_t>(threads));  // each thread's own
  const auto blocks = static_cast<size_t>((count + kBlockRows - 1) / kBlockRows);
  base::ParallelBlocks(blocks, threads, [&](int thread, size_t block) {
    const auto t = static_cast<size_t>(thread);
    if (!cells[t]) cells[t] = std::make_unique<RowCells>(rows, book, writer.TextStyle(), &texts);
    const int end = std::min(count, static_cast<int>(block + 1) * kBlockRows);
    for (int i = static_cast<int>(block) * kBlockRows; i < end; ++i) {
      const int record = records[static_cast<size_t>(i)];
      if (record < 0) continue;
      if (i + kPrefetchRows < end) dc.Prefetch(records[static_cast<size_t>(i + kPrefetchRows)]);
      cells[t]->Build(record, built[static_cast<size_t>(i)], widths[t][writer.SheetOf(static_cast<size_t>(i))]);
    }
  });
  std::vector<std::vector<int>> merged(sheets, std::vector<int>(columns, 0));
  for (const auto& mine : widths)
    for (size_t sh = 0; sh < sheets; ++sh)
      for (size_t c = 0; c < columns; ++c) merged[sh][c] = std::max(merged[sh][c], mine[sh][c]);
  writer.SetDataWidths(std::move(merged));
  return built;
}

// A workbook's number cell is a double (.xlsx's is read as one), which
// keeps 15 significant digits: a decimal of more (a cell or a sum) would
// be written as another figure, so the export is refused, naming the
// column and the value.
void RefuseDecimalsPastADouble(TGridViewRows& rows, const TWorkbookFormat& format) {
  const TcxDataController& dc = *rows.View().DataController();
  const auto& columns = rows.Columns();
  auto check = [&](size_t c, const TBcd& d) {
    if (d.ShowsAsDouble()) return;
    throw EPlatformError("“" + columns[c].Caption + "”列的 " + d.Text() + " 有 " + std::to_string(d.SignificantDigits()) +
                         " 位有效数字，." + std::string(format.extension) +
                         " 文件的数字只存得下 15 位：没有导出");
  };
  bool any = false;
  for (size_t c = 0; c < columns.size(); ++c) {
    if (columns[c].ValueType != TcxValueType::Float || !dc.KeepsDecimals(columns[c].Item)) continue;
    any = true;
    TBcd d;
    for (int r = 0; r < dc.RecordCount(); ++r)
      if (dc.DecimalAt(r, columns[c].Item, d)) check(c, d);
  }
  if (!any) return;
  TGridViewRow row;
  for (int i = 0; i < rows.Count(); ++i) {
    if (rows.DataRecordAt(i, false) >= 0) continue;
    rows.Get(i, row);
    for (size_t c = 0; c < row.Cells.size(); ++c)
      if (row.Cells[c].Value.kind() == Variant::Kind::Decimal) check(c, row.Cells[c].Value.AsDecimal());
  }
}

BuiltExport BuildExport(const TWorkbookFormat& format, TcxGrid* grid, bool expand, bool saveAll, bool useNativeFormat,
                        const std::string& unitCode, const TGridExportOptions& options) {
  TcxCustomGridTableView* view = ExportedView(grid);
  TcxDataController& dc = *view->DataController();
  // Expanding for the export leaves the screen as the user had it.
  std::vector<bool> expanded;
  if (expand) {
    for (int g = 0; g < dc.GroupCount(); ++g) expanded.push_back(dc.GroupExpanded(g));
    dc.FullExpand();
  }
  struct Restore {
    TcxDataController& dc;
    std::vector<bool>& state;
    ~Restore() {
      for (size_t g = 0; g < state.size(); ++g) dc.SetGroupExpanded(static_cast<int>(g), state[g]);
    }
  } restore{dc, expanded};

  BuiltExport out{format, xls::Workbook(format.limits), {}};
  TGridViewRows rows(*view);
  rows.Reconcile();  // totals that do not add up are never written
  if (useNativeFormat) RefuseDecimalsPastADouble(rows, format);
  // The report's title, what it covers and the unit, as on paper.
  const TReportHeading heading = ReportHeading(*view, unitCode, "");
  std::vector<std::string> headings{heading.Title};
  headings.insert(headings.end(), heading.Lines.begin(), heading.Lines.end());
  // Only the focused record written: sums over it would not be the grid's.
  // Groups the screen shows collapsed are written whole, folded.
  std::vector<bool> folded;
  for (bool open : expanded) folded.push_back(!open);
  SheetWriter writer(out.book, rows, SheetBaseName(grid), headings, useNativeFormat, saveAll, folded);
  TGridViewRow row;
  writer.Start();
  const int focused = dc.GetFocusedRecordIndex();
  const int count = rows.Count();
  using Clock = std::chrono::steady_clock;
  const Clock::time_point start = Clock::now();
  Clock::time_point shown{};
  bool showing = false;
  auto progress = [&](int done) {
    const Clock::time_point now = Clock::now();
    if (now - start < options.ProgressAfter || (showing && now - shown < std::chrono::milliseconds(200) && done < count)) return;
    ShowProgress("导出：" + std::to_string(done) + " / " + std::to_string(count) + " 行");
    shown = now;
    showing = true;
  };
  struct EndProgress {
    bool& showing;
    ~EndProgress() {
      if (showing) ShowProgress("");
    }
  } end{showing};
  // A whole large grid in native format: its data rows' cells are read on
  // threads first, then placed in order with the other rows.
  std::vector<std::vector<CellData>> built;
  if (useNativeFormat && saveAll) built = BuildDataRows(rows, out.book, writer, options);
  for (int i = 0; i < count; ++i) {
    if (i % 4096 == 0) progress(i);
    if (!built.empty() && !built[static_cast<size_t>(i)].empty()) {
      writer.WriteCells(std::move(built[static_cast<size_t>(i)]));
      continue;
    }
    if (useNativeFormat) {
      if (const int record = rows.DataRecordAt(i); record >= 0) {
        if (saveAll || record == focused) writer.WriteData(record);
        continue;
      }
    }
    rows.Get(i, row);
    if (!saveAll && row.Kind == TGridRowKind::Data && row.Record != focused) continue;
    writer.Write(row);
  }
  progress(count);
  writer.Finish();
  out.sums = std::move(writer.Sums());
  return out;
}

std::string CellRef(const xls::Workbook& book, const WrittenSum& s) {
  return book.GetSheet(s.sheet).Name() + "!" +
         xls::formula_detail::CellName(static_cast<int>(s.row), static_cast<int>(s.col), false, false);
}

std::string NumberText(double v) { return base::NumberToText(v); }

// The columns the sums are in: the check reads back only those.
std::vector<bool> CheckedColumns(const BuiltExport& built) {
  std::vector<bool> columns;
  for (const WrittenSum& s : built.sums) {
    if (columns.size() <= s.col) columns.resize(s.col + 1);
    columns[s.col] = true;
  }
  return columns;
}

// Reads the sums back from the file's bytes and adds up again what each
// formula adds, as a spreadsheet does: SUBTOTAL leaves out other SUBTOTALs.
// One pass over the file's cells of the sums' columns, without a workbook:
// per sheet and column, the areas being added and the sum cells to come.
void CheckSums(std::span<const uint8_t> bytes, const BuiltExport& built) {
  auto fail = [&](const WrittenSum& s, const std::string& what) {
    throw EPlatformError("导出文件校验失败: " + CellRef(built.book, s) + " " + what);
  };
  struct Run {
    uint32_t first, last;
    size_t sum;
  };
  struct Column {
    std::vector<Run> runs;                         // by first row
    std::vector<std::pair<uint32_t, size_t>> at;  // the sum cells: row, sum
    size_t nextRun = 0, nextAt = 0;
    std::vector<size_t> adding;  // runs under way
    int64_t lastRow = -1;
  };
  const size_t sheets = built.book.SheetCount();
  const std::vector<bool> checked = CheckedColumns(built);
  std::vector<Column> columns(sheets * checked.size());
  auto column = [&](size_t sheet, uint32_t col) -> Column& { return columns[sheet * checked.size() + col]; };
  const std::vector<WrittenSum>& sums = built.sums;
  for (size_t i = 0; i < sums.size(); ++i) {
    column(sums[i].sheet, sums[i].col).at.emplace_back(sums[i].row, i);
    for (const Area& a : sums[i].areas) column(a.sheet, sums[i].col).runs.push_back({a.firstRow, a.lastRow, i});
  }
  for (Column& c : columns) {
    std::stable_sort(c.runs.begin(), c.runs.end(), [](const Run& x, const Run& y) { return x.first < y.first; });
    std::stable_sort(c.at.begin(), c.at.end());
  }
  std::vector<double> added(sums.size(), 0);
  std::vector<std::optional<xls::Cell>> found(sums.size());
  const size_t read = built.format.scan(bytes, checked, [&](size_t sheet, uint32_t row, uint32_t col, const xls::Cell& cell) {
    if (sheet >= sheets) return;  // the sheet count is compared below
    Column& c = column(sheet, col);
    if (static_cast<int64_t>(row) <= c.lastRow) throw EPlatformError("导出文件校验失败: 工作表 " + std::to_string(sheet + 1) + " 的行次序不对");
    c.lastRow = row;
    while (c.nextAt < c.at.size() && c.at[c.nextAt].first < row) ++c.nextAt;
    if (c.nextAt < c.at.size() && c.at[c.nextAt].first == row) found[c.at[c.nextAt].second] = cell;
    while (c.nextRun < c.runs.size() && c.runs[c.nextRun].first <= row) c.adding.push_back(c.nextRun++);
    std::erase_if(c.adding, [&](size_t r) { return c.runs[r].last < row; });
    if (c.adding.empty() || !cell.value.IsNumber()) return;
    if (!cell.formula.empty() && cell.formula.rfind("SUBTOTAL(", 0) == 0) return;
    for (size_t r : c.adding) added[c.runs[r].sum] += cell.value.Number();
  });
  if (read != sheets) throw EPlatformError("导出文件校验失败: 工作表数不符");
  for (size_t i = 0; i < sums.size(); ++i) {
    const WrittenSum& s = sums[i];
    const xls::Cell cell = found[i].value_or(xls::Cell{});
    if (!cell.value.IsNumber()) fail(s, "应为 " + NumberText(s.value) + "，文件中不是数");
    if (cell.value.Number() != s.value)
      fail(s, "应为 " + NumberText(s.value) + "，文件中为 " + NumberText(cell.value.Number()));
    if (s.areas.empty()) {
      if (!cell.formula.empty()) fail(s, "应为数值，文件中为公式 =" + cell.formula);
      continue;
    }
    const std::string formula = SubtotalText(s, built.book);
    if (xls::Formula::Parse(cell.formula).Normalized() != xls::Formula::Parse(formula).Normalized())
      fail(s, "应为 =" + formula + "，文件中为 =" + cell.formula);
    if (!SameSum(added[i], s.value))
      fail(s, "的公式在文件中算得 " + NumberText(added[i]) + "，表格为 " + NumberText(s.value));
  }
}

std::string TargetName(const std::string& fileName, const std::string& ext) {
  if (!ext.empty() && std::filesystem::path(fileName).extension().empty()) return fileName + "." + ext;
  return fileName;
}

}  // namespace

void ExportGrid4ToExcel(const std::string& fileName, TcxGrid* grid, bool expand, bool saveAll, bool useNativeFormat,
                        const std::string& unitCode, const std::string& ext, bool openAfterExport) {
  ExportGrid4ToExcel(fileName, grid, expand, saveAll, useNativeFormat, unitCode, ext, openAfterExport, {});
}

void ExportGrid4ToExcel(const std::string& fileName, TcxGrid* grid, bool expand, bool saveAll, bool useNativeFormat,
                        const std::string& unitCode, const std::string& ext, bool openAfterExport,
                        const TGridExportOptions& options) {
  const int lines = ExportedView(grid)->DataController()->RecordCount();
  if (openAfterExport) throw EPlatformError("此平台不能在导出后打开文件");
  const std::string target = TargetName(fileName, ext);
  const TWorkbookFormat& format = FormatOfFileName(target, FormatOfFileName("x." + ext, Biff8Format()));
  const BuiltExport built = BuildExport(format, grid, expand, saveAll, useNativeFormat, unitCode, options);
  format.save(built.book, target, [&](std::span<const uint8_t> written) { CheckSums(written, built); });
  ShowStatus("已导出 " + std::to_string(lines) + " 行到 " + target + "（已校验 " + std::to_string(built.sums.size()) + " 个合计）");
}

void CheckGridExport(const std::string& fileName, TcxGrid* grid, bool expand, bool saveAll, bool useNativeFormat,
                     const std::string& unitCode) {
  const std::vector<uint8_t> bytes = xls::LoadFile(fileName);
  const BuiltExport built = BuildExport(FormatOfBytes(bytes), grid, expand, saveAll, useNativeFormat, unitCode, {});
  CheckSums(bytes, built);
}

}  // namespace vcl
