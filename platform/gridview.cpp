/*
 * Turns a table view and its data controller into numbered display rows: group lines, records,
 * group footers, the grid footer and split rows, which break a footer's sums down by the values of
 * one column. Construction settles the controller and takes a snapshot of the columns, the base
 * row count and the split blocks. Get then maps a row number through those blocks to a base row,
 * numbered as if there were no split rows, and fills the cells with text, value and format. Footer
 * sums come from the controller's summary; split sums are added up once, while the snapshot is
 * built.
 */
#include "platform/gridview.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <ostream>
#include <sstream>
#include <unordered_map>
#include <thread>

#include "platform/numfmt.h"
#include "platform/part_sum.h"
#include "platform/text.h"

namespace vcl {

const char* GridRowKindName(TGridRowKind kind) {
  switch (kind) {
    case TGridRowKind::Group: return "group";
    case TGridRowKind::Data: return "data";
    case TGridRowKind::GroupFooter: return "group-footer";
    case TGridRowKind::Footer: return "footer";
    case TGridRowKind::GroupSplit: return "group-split";
    case TGridRowKind::FooterSplit: return "footer-split";
  }
  // A value outside the enumeration is named like a data row.
  return "data";
}

namespace {

constexpr size_t kCacheSize = 1024;  // per column, direct-mapped: the top 10 bits of a hash
// How far ahead a row's cells are prefetched. Rows in group order jump
// across memory; the texts they point to are few and stay in cache, so
// prefetching them too costs more than it saves (measured on 912,316 rows).
constexpr int kPrefetchAhead = 24;

bool IsNumber(TcxValueType t) { return t == TcxValueType::Integer || t == TcxValueType::Float; }

}  // namespace

// Decided per value, not per column: 45000.0 is a whole day and shows the date only, 45000.25 also
// shows its time, 06:00:00.
const char* CellDateFormat(double days) { return days == std::floor(days) ? "yyyy-mm-dd" : "yyyy-mm-dd hh:nn:ss"; }

TGridViewRows::TGridViewRows(const TcxCustomGridTableView& view) : TGridViewRows(Take(view)) {}

// The other members are initialized from snapshot_, so the class must declare snapshot_ ahead of
// them; members are initialized in declaration order, whatever the order written here.
TGridViewRows::TGridViewRows(std::shared_ptr<const Snapshot> snapshot)
    : snapshot_(std::move(snapshot)),
      view_(snapshot_->view),
      dc_(snapshot_->dc),
      columns_(snapshot_->columns),
      splits_(snapshot_->splits) {}

// Settle runs before the first read, so that the row count, the value types and the splits all
// describe the same settled state.
std::shared_ptr<const TGridViewRows::Snapshot> TGridViewRows::Take(const TcxCustomGridTableView& view) {
  TcxDataController& dc = *view.DataController();
  dc.Settle();
  auto s = std::make_shared<Snapshot>(view, dc);
  for (TcxGridColumn* c : view.VisibleColumns()) {
    TGridViewColumn col;
    col.Column = c;
    col.Item = c->Index();
    col.Caption = c->Caption();
    col.Width = c->Width();
    col.ValueType = dc.ItemValueType(col.Item);
    col.Alignment = IsNumber(col.ValueType) ? TGridAlignment::Right : TGridAlignment::Left;
    col.DisplayFormat = c->DisplayFormat;
    s->columns.push_back(std::move(col));
  }
  // Base rows are the controller's rows plus one for the grid footer, which the controller does
  // not count. Split rows are left out; Count adds them.
  s->baseCount = dc.GetRowCount() + (view.OptionsView.Footer ? 1 : 0);
  if (view.Report.FooterSplit.Active && view.Report.FooterSplit.Column) {
    // The split column is looked up among all the view's columns, not just those copied above, so
    // it can split the sums without being visible itself.
    for (int i = 0; i < view.GetColumnCount(); ++i)
      if (view.GetColumn(i) == view.Report.FooterSplit.Column) s->splitColumn = i;
    // A temporary reader over the unfinished snapshot computes the blocks. The columns and
    // splitColumn must be filled in by now, because Split reads both.
    if (s->splitColumn >= 0) TGridViewRows(s).BuildSplits(s->splits);
  }
  return s;
}

// The last block knows how many split rows precede it: first - after - 1. With 10 base rows, 2
// parts after row 3 (first 4) and 3 parts after row 9 (first 12), the count is 10 + 12 + 3 - 9 - 1
// = 15.
int TGridViewRows::Count() const {
  if (splits_.empty()) return snapshot_->baseCount;
  const SplitRows& last = splits_.back();
  return snapshot_->baseCount + last.first + static_cast<int>(last.parts.size()) - last.after - 1;
}

TDataCellReader::TDataCellReader(const TcxDataController& dc, const std::vector<TGridViewColumn>& columns)
    : dc_(dc), columns_(columns) {}

// For a column that is not text, the result points into this reader's own storage and holds only
// until the same column is read again, which may overwrite it. Copy it to keep it longer.
std::string_view TDataCellReader::Text(int record, size_t column) {
  const TGridViewColumn& col = columns_[column];
  if (col.ValueType == TcxValueType::String) return dc_.TextAt(record, col.Item);  // empty for Null
  double value;
  std::string_view text;
  Number(record, column, value, text);
  return text;
}

// Returns false for a null cell, with empty text and value left unset, so callers must test the
// result before using value.
bool TDataCellReader::Number(int record, size_t column, double& value, std::string_view& text) {
  const TGridViewColumn& col = columns_[column];
  if (dc_.IsNullAt(record, col.Item)) {
    text = {};
    return false;
  }
  // A decimal of more digits than its double shows has a text of its own;
  // others share the double's cache entry.
  if (col.ValueType == TcxValueType::Float && dc_.KeepsDecimals(col.Item)) {
    TBcd d;
    dc_.DecimalAt(record, col.Item, d);
    // Such a text bypasses the cache: the key there is the double, and two decimals that differ
    // only beyond its digits would get each other's text. One string per column is reused for
    // these cells.
    if (!d.ShowsAsDouble()) {
      value = dc_.NumberAt(record, col.Item);
      if (exact_.size() < columns_.size()) exact_.resize(columns_.size());
      dc_.GetDisplayText(record, col.Item, exact_[column]);
      text = exact_[column];
      return true;
    }
  }
  // Formatting a number is the slow part of a row; the same values recur.
  const bool whole = col.ValueType == TcxValueType::Integer || col.ValueType == TcxValueType::Boolean;
  // Whole numbers are keyed by the integer itself. As doubles, 9007199254740993 and
  // 9007199254740992 are the same and would share one cached text.
  const int64_t integer = whole ? dc_.IntegerAt(record, col.Item) : 0;
  value = whole ? static_cast<double>(integer) : dc_.NumberAt(record, col.Item);
  const auto bits = whole ? static_cast<uint64_t>(integer) : std::bit_cast<uint64_t>(value);
  if (cache_.size() < columns_.size()) cache_.resize(columns_.size());
  auto& slots = cache_[column];
  if (slots.empty()) slots.resize(kCacheSize);
  // Shifting by 54 leaves 64 - 54 = 10 bits, an index from 0 to 1023. The shift and kCacheSize
  // must change together, or the index runs past the slots or leaves some idle.
  CacheEntry& e = slots[static_cast<size_t>((bits * 0x9E3779B97F4A7C15ull) >> 54)];
  // A colliding value simply replaces the entry. The used flag keeps an entry never filled from
  // passing for the value whose bits it happens to hold.
  if (!e.used || e.bits != bits) {
    dc_.GetDisplayText(record, col.Item, e.text);
    e.bits = bits;
    e.used = true;
  }
  text = e.text;
  return true;
}

void TGridViewRows::DataCell(int record, size_t column, TGridViewCell& cell) {
  const TGridViewColumn& col = columns_[column];
  cell.Text.assign(DataCellText(record, column));
  cell.Format.clear();
  // Text cells carry their content in Text alone; a null Value therefore does not mean that the
  // cell is empty.
  if (dc_.IsNullAt(record, col.Item) || col.ValueType == TcxValueType::String) {
    cell.Value = Variant();
    return;
  }
  switch (col.ValueType) {
    case TcxValueType::String: break;
    case TcxValueType::Integer: cell.Value = Variant(dc_.IntegerAt(record, col.Item)); break;
    case TcxValueType::Float:
      // A cell that has an exact decimal hands it on as such, so that its digits are not rounded
      // to a double.
      if (TBcd d; dc_.DecimalAt(record, col.Item, d))
        cell.Value = Variant(d);
      else
        cell.Value = Variant(dc_.NumberAt(record, col.Item));
      break;
    case TcxValueType::DateTime: cell.Value = Variant(TDateTime{dc_.NumberAt(record, col.Item)}); break;
    case TcxValueType::Boolean: cell.Value = Variant(dc_.IntegerAt(record, col.Item) != 0); break;
  }
  if (col.ValueType == TcxValueType::DateTime)
    cell.Format = CellDateFormat(cell.Value.AsDateTime().value);
  else
    cell.Format = col.DisplayFormat;
}

// Maps a displayed row to its base row, or returns -1 and sets split and part when the row belongs
// to a block. With 2 parts after base row 3 (first 4), rows 4 and 5 are parts 0 and 1, and row 6
// gives 3 + (2 - 2) + 1 = 4. When split is null, part means nothing to the caller.
int TGridViewRows::BaseRow(int row, const SplitRows*& split, int& part) const {
  split = nullptr;
  // The last split block starting at or before the row.
  auto it = std::upper_bound(splits_.begin(), splits_.end(), row, [](int r, const SplitRows& s) { return r < s.first; });
  if (it == splits_.begin()) return row;
  const SplitRows& s = *(it - 1);
  part = row - s.first;
  if (part < static_cast<int>(s.parts.size())) {
    split = &s;
    return -1;
  }
  return s.after + (part - static_cast<int>(s.parts.size())) + 1;
}

// A split row becomes -1 here, which BaseDataRecordAt rejects as out of range, so callers get -1
// for it as for any row that is not a record.
int TGridViewRows::DataRecordAt(int row, bool prefetch) const {
  if (!splits_.empty()) {
    const SplitRows* split;
    int part;
    row = BaseRow(row, split, part);
  }
  return BaseDataRecordAt(row, prefetch);
}

int TGridViewRows::BaseDataRecordAt(int row, bool prefetch) const {
  const int viewRows = dc_.GetRowCount();
  // The grid footer's number equals viewRows, so it is turned away here before the controller is
  // asked for a row it does not have.
  if (row < 0 || row >= viewRows) return -1;
  if (prefetch && row + kPrefetchAhead < viewRows) dc_.Prefetch(dc_.GetRow(row + kPrefetchAhead).Record, 0);
  const TcxViewRow r = dc_.GetRow(row);
  return r.Kind == TcxRowKind::Data ? r.Record : -1;
}

// Fills the cells from a group's summary, or from the grid footer's when group is negative. Cells
// must already have one entry per column; each is reset first, since callers reuse the row.
void TGridViewRows::SummaryCells(const std::vector<TcxSummaryItem>& items, int group, TGridViewRow& out) const {
  const TcxDataSummary& summary = dc_.Summary();
  for (size_t c = 0; c < columns_.size(); ++c) {
    TGridViewCell& cell = out.Cells[c];
    cell.Text.clear();
    cell.Value = Variant();
    cell.Format.clear();
    bool first = true;
    for (size_t i = 0; i < items.size(); ++i) {
      const TcxSummaryItem& it = items[i];
      if (it.Column != columns_[c].Column) continue;
      // Group items placed elsewhere than the footer belong to the group line, where GroupRowText
      // writes those marked spGroup.
      if (group >= 0 && it.Position != TcxSummaryPosition::spFooter) continue;
      auto k = static_cast<int>(i);
      Variant v = group >= 0 ? summary.GroupSummaryValue(group, k) : summary.FooterSummaryValue(k);
      const std::string& format = group >= 0 ? summary.GroupSummaryFormat(k) : summary.FooterSummaryFormat(k);
      std::string text = SummaryText(it, v, format);
      // An item without text does not count as the first, so a single visible sum beside it keeps
      // its value and format. Two visible ones, say 10 and 3, become the text "10, 3" with no
      // value.
      if (text.empty()) continue;
      if (first) {
        cell.Value = v;
        cell.Format = format;
      } else {
        cell.Text += ", ";
        cell.Value = Variant();  // several values share the cell: only text
        cell.Format.clear();
      }
      cell.Text += text;
      first = false;
    }
  }
}

namespace {

// GetBase uses this to place a collapsed group's sums and BuildSplits to count rows, so it has to
// agree with the footer rows the controller lays out.
bool GroupFooterShown(const TcxCustomGridTableView& view, bool expanded) {
  using GF = TcxCustomGridTableView::TGroupFooters;
  return view.OptionsView.GroupFooters == GF::gfAlwaysVisible || (view.OptionsView.GroupFooters == GF::gfVisibleWhenExpanded && expanded);
}

// The label goes into the first cell that the row leaves empty.
void PutLabel(TGridViewRow& out, const std::string& label) {
  // Label stays -1 when every cell is taken; the label is then dropped rather than written over a
  // sum.
  out.Label = -1;
  for (size_t c = 0; c < out.Cells.size(); ++c)
    if (out.Cells[c].Text.empty()) {
      out.Cells[c].Text = label;
      out.Label = static_cast<int>(c);
      return;
    }
}

}  // namespace

// Fills a row numbered without splits. The caller's row object may hold an earlier row, so every
// branch sets or clears what that one could have left behind.
void TGridViewRows::GetBase(int row, TGridViewRow& out) {
  int viewRows = dc_.GetRowCount();
  CheckIndex(row, viewRows + (view_.OptionsView.Footer ? 1 : 0), "Row index");  // the footer is the last row
  out.Text.clear();
  out.Label = -1;
  out.Expanded = true;
  if (row == viewRows) {
    out.Kind = TGridRowKind::Footer;
    out.Level = 0;
    out.Group = -1;
    out.Record = -1;
    out.Cells.resize(columns_.size());
    SummaryCells(dc_.Summary().FooterSummaryItems, -1, out);
    PutLabel(out, kFooterLabel);
    return;
  }
  TcxViewRow r = dc_.GetRow(row);
  out.Level = r.Level;
  out.Group = r.Group;
  out.Record = r.Record;
  switch (r.Kind) {
    case TcxRowKind::Group:
      out.Kind = TGridRowKind::Group;
      out.Text = GroupRowText(view_, r.Group);
      out.Expanded = dc_.GroupExpanded(r.Group);
      // A collapsed group without a footer row of its own is one line that
      // carries the footer's sums.
      if (!out.Expanded && !GroupFooterShown(view_, false)) {
        out.Cells.resize(columns_.size());
        SummaryCells(dc_.Summary().DefaultGroupSummaryItems, r.Group, out);
      } else {
        // The group's sums stand in its footer row, or nowhere while it is expanded without one;
        // the line itself has text and no cells.
        out.Cells.clear();
      }
      return;
    case TcxRowKind::GroupFooter:
      out.Kind = TGridRowKind::GroupFooter;
      out.Cells.resize(columns_.size());
      SummaryCells(dc_.Summary().DefaultGroupSummaryItems, r.Group, out);
      PutLabel(out, kGroupFooterLabel);
      return;
    case TcxRowKind::Data:
      BaseDataRecordAt(row);  // for its prefetch
      out.Kind = TGridRowKind::Data;
      out.Cells.resize(columns_.size());
      for (size_t c = 0; c < columns_.size(); ++c) DataCell(r.Record, c, out.Cells[c]);
      return;
  }
}

void TGridViewRows::Get(int row, TGridViewRow& out) {
  if (splits_.empty()) return GetBase(row, out);
  if (row < 0 || row >= Count()) throw EPlatformError("Row index out of bounds (" + std::to_string(row) + ")");
  const SplitRows* split;
  int k;
  const int base = BaseRow(row, split, k);
  if (!split) return GetBase(base, out);
  const SplitRows& s = *split;
  const SplitPart& part = s.parts[static_cast<size_t>(k)];
  out.Kind = s.group >= 0 ? TGridRowKind::GroupSplit : TGridRowKind::FooterSplit;
  // For a group, after is its footer or its collapsed line, both rows the controller knows. The
  // grid footer is not one of them, so its split takes level 0 without asking.
  out.Level = s.group >= 0 ? dc_.GetRow(s.after).Level : 0;
  out.Group = s.group;
  out.Record = -1;
  out.Text.clear();
  out.Expanded = true;
  out.Cells.resize(columns_.size());
  const TcxDataSummary& summary = dc_.Summary();
  const auto& items = s.group >= 0 ? summary.DefaultGroupSummaryItems : summary.FooterSummaryItems;
  for (size_t c = 0; c < columns_.size(); ++c) {
    TGridViewCell& cell = out.Cells[c];
    cell.Value = part.sums[c];
    cell.Text.clear();
    cell.Format.clear();
    // Null marks a column without a summed item, or a part with no values in it. The cell stays
    // blank and can take the label.
    if (part.sums[c].IsNull()) continue;
    // Takes the column's first footer item, the same choice as in Split, so the format belongs to
    // the item that was summed. Both places must keep choosing alike.
    for (size_t i = 0; i < items.size(); ++i)
      if (items[i].Column == columns_[c].Column && items[i].Position == TcxSummaryPosition::spFooter) {
        const auto k = static_cast<int>(i);
        cell.Format = s.group >= 0 ? summary.GroupSummaryFormat(k) : summary.FooterSummaryFormat(k);
        cell.Text = SummaryText(items[i], part.sums[c], cell.Format);
        break;
      }
  }
  PutLabel(out, part.value.empty() ? "（无）" : part.value);
}

// ---- the split ----

namespace {


}  // namespace

// Adds up the records of one group, or all records when group is negative, in a single pass with
// one part per distinct text of the split column. Values that display alike therefore fall into
// one part.
std::vector<TGridViewRows::SplitPart> TGridViewRows::Split(int group, const std::vector<TcxSummaryItem>& items) const {
  // The summed item of each visible column: the first that shows under it.
  std::vector<const TcxSummaryItem*> summed(columns_.size(), nullptr);
  for (size_t c = 0; c < columns_.size(); ++c)
    for (const TcxSummaryItem& it : items)
      if (it.Column == columns_[c].Column && it.Position == TcxSummaryPosition::spFooter) {
        // Only sums and counts are broken down. The search stops at the column's first footer item
        // even if it is of another kind; that column then gets no split figures.
        if (it.Kind == TcxSummaryKind::skSum || it.Kind == TcxSummaryKind::skCount) summed[c] = &it;
        break;
      }
  std::vector<bool> decimal(columns_.size());
  for (size_t c = 0; c < columns_.size(); ++c)
    decimal[c] = summed[c] && columns_[c].ValueType == TcxValueType::Float && dc_.KeepsDecimals(columns_[c].Item);
  std::vector<std::string> values;
  std::vector<std::vector<PartSum>> sums;
  std::unordered_map<std::string, size_t> index;
  std::string key;
  const int n = group >= 0 ? dc_.GroupRecordCount(group) : dc_.RecordCount();
  for (int i = 0; i < n; ++i) {
    const int rec = group >= 0 ? dc_.GroupRecord(group, i) : i;
    // A null and a value that displays as nothing share the empty key, and so the part labelled
    // "（无）".
    if (dc_.IsNullAt(rec, snapshot_->splitColumn))
      key.clear();
    else
      dc_.GetDisplayText(rec, snapshot_->splitColumn, key);
    // The new index is the size of values before the push, which keeps values and sums parallel,
    // in order of first appearance.
    auto [at, fresh] = index.try_emplace(key, values.size());
    if (fresh) {
      values.push_back(key);
      sums.emplace_back(columns_.size());
    }
    std::vector<PartSum>& part = sums[at->second];
    for (size_t c = 0; c < columns_.size(); ++c) {
      if (!summed[c]) continue;
      const int item = columns_[c].Item;
      if (dc_.IsNullAt(rec, item)) continue;
      PartSum& p = part[c];
      if (summed[c]->Kind == TcxSummaryKind::skCount) {
        ++p.count;
        continue;
      }
      switch (columns_[c].ValueType) {
        case TcxValueType::Integer:
        case TcxValueType::Boolean: p.Add(dc_.IntegerAt(rec, item)); break;
        case TcxValueType::String: {
          double d;
          // Text that is no number skips the count below as well, so a part holding nothing else
          // ends up blank instead of showing 0.
          if (!TryParseFloat(dc_.TextAt(rec, item), d)) continue;  // as the grid sums text
          p.Add(d);
          break;
        }
        default:
          if (TBcd d; decimal[c] && dc_.DecimalAt(rec, item, d))
            p.Add(d);
          else
            p.Add(dc_.NumberAt(rec, item));
          break;
      }
      ++p.count;
    }
  }
  std::vector<SplitPart> parts(values.size());
  for (size_t k = 0; k < values.size(); ++k) {
    parts[k].value = std::move(values[k]);
    parts[k].sums.resize(columns_.size());
    for (size_t c = 0; c < columns_.size(); ++c) {
      const PartSum& p = sums[k][c];
      // count tells a true zero from no data: values 5 and -5 give a sum of 0 that is shown, while
      // a part with only nulls keeps a null sum. An overflowing sum throws, and the whole snapshot
      // fails with it.
      if (!summed[c] || p.count == 0) continue;
      if (summed[c]->Kind == TcxSummaryKind::skCount)
        parts[k].sums[c] = Variant(p.count);
      else if (p.Overflowed())
        throw EPlatformError("“" + columns_[c].Caption + "”列的合计超出了数字的范围");
      else
        parts[k].sums[c] = p.Value();
    }
  }
  // Values in pinyin order; records without one last.
  std::sort(parts.begin(), parts.end(), [](const SplitPart& a, const SplitPart& b) {
    if (a.value.empty() != b.value.empty()) return b.value.empty();
    return ChineseCompare(a.value, b.value) < 0;
  });
  return parts;
}

// Walks the groups in order and derives each one's row numbers by counting. An expanded first
// group with 3 records and a footer has its line at 0, records at 1 to 3 and the footer at 4; its
// block goes after 4 and the next group starts at 5.
void TGridViewRows::BuildSplits(std::vector<SplitRows>& into) const {
  const auto& summary = dc_.Summary();
  int added = 0;
  auto add = [&](int after, int group, std::vector<SplitPart> parts) {
    if (parts.empty()) return;
    SplitRows s;
    s.after = after;
    s.group = group;
    // added is the number of split rows placed so far, which turns the base number into a
    // displayed one. Blocks must be added in ascending order, as BaseRow searches them by first
    // and Count relies on the last.
    s.first = after + added + 1;
    s.parts = std::move(parts);
    added += static_cast<int>(s.parts.size());
    into.push_back(std::move(s));
  };
  const int groups = dc_.GroupCount();
  int row = 0;
  for (int g = 0; g < groups; ++g) {
    const int groupRow = row;
    const bool expanded = dc_.GroupExpanded(g);
    const bool footer = GroupFooterShown(view_, expanded);
    row += 1 + (expanded ? dc_.GroupRecordCount(g) : 0);
    // The split follows the group's footer, or the row of a collapsed group
    // that carries the footer's sums.
    int after = -1;
    if (footer)
      after = row++;
    else if (!expanded)
      after = groupRow;
    // The counted position is compared with the controller's own row, so a layout that differs
    // raises an error instead of putting sums under the wrong group. An expanded group without a
    // footer gets no block, but its line is checked too.
    const TcxViewRow check = dc_.GetRow(after >= 0 ? after : groupRow);
    if (check.Group != g || (after >= 0 && check.Kind == TcxRowKind::Data))
      throw EPlatformError("The rows of group " + std::to_string(g) + " are not where the split expects them");
    if (after >= 0) add(after, g, Split(g, summary.DefaultGroupSummaryItems));
  }
  // The grid footer's base number is the controller's row count, so its block follows it at the
  // very end.
  if (view_.OptionsView.Footer) add(dc_.GetRowCount(), -1, Split(-1, summary.FooterSummaryItems));
}

TGridViewRow TGridViewRows::Get(int row) {
  TGridViewRow out;
  Get(row, out);
  return out;
}

// Builds the line as caption, " : ", value and then any sums in brackets, such as "Region : North
// (10, 3)". Items without text leave no stray comma, and without sums the brackets are dropped.
std::string GroupRowText(const TcxCustomGridTableView& view, int group) {
  const TcxDataController& dc = *view.DataController();
  const TcxGridColumn* gc = view.GroupingColumn();
  std::string text = gc ? gc->Caption() : std::string();
  text += " : ";
  // The group's first record supplies the value for the whole group; a group without records shows
  // the caption alone.
  if (gc && dc.GroupRecordCount(group) > 0) text += dc.GetDisplayText(dc.GroupRecord(group, 0), gc->Index());
  const TcxDataSummary& summary = dc.Summary();
  std::string sums;
  for (size_t i = 0; i < summary.DefaultGroupSummaryItems.size(); ++i) {
    if (summary.DefaultGroupSummaryItems[i].Position != TcxSummaryPosition::spGroup) continue;
    std::string t = summary.GroupSummaryText(group, static_cast<int>(i));
    if (t.empty()) continue;
    if (!sums.empty()) sums += ", ";
    sums += t;
  }
  if (!sums.empty()) text += " (" + sums + ")";
  return text;
}

}  // namespace vcl
