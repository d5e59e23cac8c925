// What a person sees of a table view, row by row: the visible columns, the
// kind of each row and its cells as shown, with the typed value behind
// each number, and the check that its sums agree. The renderings
// (grid_render.h), the printing service and the spreadsheet export all read
// this, so that they show the same thing; report_heading.h says what they
// print above it.
//
// Rows are produced on demand from the view's data controller; nothing
// holds a million rows of text.
#pragma once
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "platform/grid.h"
#include "platform/variant.h"

namespace vcl {

// GroupSplit and FooterSplit rows follow a group footer (or a collapsed
// group's row) and the footer: one per value of the view's split column,
// with that value's part of each sum.
enum class TGridRowKind { Group, Data, GroupFooter, Footer, GroupSplit, FooterSplit };
// "group", "data", "group-footer", "footer", "group-split", "footer-split".
const char* GridRowKindName(TGridRowKind kind);

enum class TGridAlignment { Left, Right };

struct TGridViewColumn {
  TcxGridColumn* Column = nullptr;
  int Item = -1;  // the data controller's item index
  std::string Caption;
  int Width = 0;  // as designed (pixels)
  TcxValueType ValueType = TcxValueType::String;
  TGridAlignment Alignment = TGridAlignment::Left;  // numbers right
  std::string DisplayFormat;
};

// The pattern a date cell is shown with: whole days as dates, others with
// their time of day.
const char* CellDateFormat(double days);

struct TGridViewCell {
  std::string Text;    // as shown
  Variant Value;       // a number, date or boolean behind the text; Null for text and empty cells
  std::string Format;  // the pattern the text was made with ("0.0元", "yyyy-mm-dd"); empty = general
};

// The labels of the rows that sum, in the first cell their row leaves empty.
inline constexpr const char* kGroupFooterLabel = "小计";
inline constexpr const char* kFooterLabel = "合计";

struct TGridViewRow {
  TGridRowKind Kind = TGridRowKind::Data;
  int Level = 0;    // grouping depth: group rows 0, their data rows 1
  int Group = -1;   // the data controller's group, -1 without grouping and for the footer
  int Record = -1;  // data rows only
  std::string Text;  // group rows: "<column caption> : <value> (<summaries>)"
  // One per visible column. Group rows: empty while the group is expanded;
  // a collapsed group's row carries its footer's sums here, so that a
  // collapsed group is one line with its sums under their columns.
  std::vector<TGridViewCell> Cells;
  // The cell holding the row's label ("小计", "合计", a split row's value);
  // -1 when the row has none (data and group rows, a row with no empty cell).
  int Label = -1;
  bool Expanded = true;  // group rows
};

// Reads the data cells of a view's columns as shown, with a cache of its
// own for formatted numbers: readers on several threads each have one and
// read the same (settled, unchanging) grid side by side.
class TDataCellReader {
 public:
  TDataCellReader(const TcxDataController& dc, const std::vector<TGridViewColumn>& columns);
  // The text a data cell shows, without a copy: a view of the grid's own
  // text, or of this reader's formatted number. Valid until the next call
  // for the same column or the next change of the grid.
  std::string_view Text(int record, size_t column);
  // The same for a column of numbers, dates or booleans in one read, with
  // the value (booleans 0/1): false for a Null cell.
  bool Number(int record, size_t column, double& value, std::string_view& text);

 private:
  struct CacheEntry {
    uint64_t bits = 0;
    bool used = false;
    std::string text;
  };
  const TcxDataController& dc_;
  const std::vector<TGridViewColumn>& columns_;
  // Formatted numbers by value, per column: prices and dates repeat a lot.
  std::vector<std::vector<CacheEntry>> cache_;
  std::vector<std::string> exact_;  // per column: the last long decimal's text
};

// The rows of a view as they stand now: a settled snapshot and a reader of
// it. Taking the snapshot settles the view's data controller
// (TcxDataController::Settle) and computes the splits; the snapshot then
// never changes, and Reader() gives further readers of the same snapshot,
// each with a cache of its own, so that threads read it side by side, one
// reader each. Keep it only while the view and its data stay as they are.
class TGridViewRows {
 public:
  explicit TGridViewRows(const TcxCustomGridTableView& view);
  TGridViewRows(TGridViewRows&&) = default;
  // Another reader of this snapshot (for another thread).
  TGridViewRows Reader() const { return TGridViewRows(snapshot_); }

  const TcxCustomGridTableView& View() const { return view_; }
  const std::vector<TGridViewColumn>& Columns() const { return columns_; }
  // The view's rows, then the footer row when the view shows a footer.
  int Count() const;
  // Fills `out`, reusing its buffers: cheap to call for every row in turn.
  void Get(int row, TGridViewRow& out);
  TGridViewRow Get(int row);
  // A data cell as TDataCellReader reads it, through this reader's cache.
  std::string_view DataCellText(int record, size_t column) { return cells_.Text(record, column); }
  // The record a row shows when it is a data row, else -1: renderers take
  // data rows cell by cell through DataCellText and the others through Get.
  // With `prefetch`, also tells the data controller of the rows read next.
  int DataRecordAt(int row, bool prefetch = true) const;

  // Checks that the sums agree: the group footers' sums add up to the
  // footer's, and each split adds up to the sums it splits. Throws
  // EPlatformError naming the column and both figures when they do not;
  // otherwise answers a line saying what was checked. Every output calls
  // this before it writes anything, so that no page shows totals that do
  // not add up.
  std::string Reconcile() const;

 private:
  // One value of the split column within a group (or all records) and its
  // part of each summed column.
  struct SplitPart {
    std::string value;
    std::vector<Variant> sums;  // per visible column; Null where nothing is summed
  };
  struct SplitRows {
    int after = 0;  // the model row the parts follow
    int group = -1;  // -1: the footer's split
    int first = 0;   // model row of the first part
    std::vector<SplitPart> parts;
  };
  // What every reader of one snapshot shares; built once, then const.
  struct Snapshot {
    Snapshot(const TcxCustomGridTableView& v, const TcxDataController& d) : view(v), dc(d) {}
    const TcxCustomGridTableView& view;
    const TcxDataController& dc;
    std::vector<TGridViewColumn> columns;
    int baseCount = 0;              // the grid's rows and the footer
    std::vector<SplitRows> splits;  // in row order; empty unless the view splits
    int splitColumn = -1;           // the split column's item
  };
  static std::shared_ptr<const Snapshot> Take(const TcxCustomGridTableView& view);
  explicit TGridViewRows(std::shared_ptr<const Snapshot> snapshot);

  void DataCell(int record, size_t column, TGridViewCell& cell);
  void SummaryCells(const std::vector<TcxSummaryItem>& items, int group, TGridViewRow& out) const;
  void GetBase(int row, TGridViewRow& out);
  // The grid's row (or the footer) that a row shows; -1 for a split row,
  // with its block and part.
  int BaseRow(int row, const SplitRows*& split, int& part) const;
  int BaseDataRecordAt(int row, bool prefetch = true) const;
  void BuildSplits(std::vector<SplitRows>& into) const;
  std::vector<SplitPart> Split(int group, const std::vector<TcxSummaryItem>& items) const;

  std::shared_ptr<const Snapshot> snapshot_;
  const TcxCustomGridTableView& view_;
  const TcxDataController& dc_;
  const std::vector<TGridViewColumn>& columns_;
  const std::vector<SplitRows>& splits_;
  TDataCellReader cells_{dc_, columns_};
};

// A group row's text, e.g. "旅行社 : 杭州春秋国际旅行社 (12人, 3456.0元)";
// no parentheses when no group-row summary shows anything.
std::string GroupRowText(const TcxCustomGridTableView& view, int group);

}  // namespace vcl
