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

const char* CellDateFormat(double days) { return days == std::floor(days) ? "yyyy-mm-dd" : "yyyy-mm-dd hh:nn:ss"; }

TGridViewRows::TGridViewRows(const TcxCustomGridTableView& view) : view_(view), dc_(*view.DataController()) {
  for (TcxGridColumn* c : view.VisibleColumns()) {
    TGridViewColumn col;
    col.Column = c;
    col.Item = c->Index();
    col.Caption = c->Caption();
    col.Width = c->Width();
    col.ValueType = dc_.ItemValueType(col.Item);
    col.Alignment = IsNumber(col.ValueType) ? TGridAlignment::Right : TGridAlignment::Left;
    col.DisplayFormat = c->DisplayFormat;
    columns_.push_back(std::move(col));
  }
  baseCount_ = dc_.GetRowCount() + (view.OptionsView.Footer ? 1 : 0);
  if (view.FooterSplit.Active && view.FooterSplit.Column) {
    for (int i = 0; i < view.GetColumnCount(); ++i)
      if (view.GetColumn(i) == view.FooterSplit.Column) splitColumn_ = i;
    if (splitColumn_ >= 0) BuildSplits();
  }
}

int TGridViewRows::Count() const {
  if (splits_.empty()) return dc_.GetRowCount() + (view_.OptionsView.Footer ? 1 : 0);
  const SplitRows& last = splits_.back();
  return baseCount_ + last.first + static_cast<int>(last.parts.size()) - last.after - 1;
}

TDataCellReader::TDataCellReader(const TcxDataController& dc, const std::vector<TGridViewColumn>& columns)
    : dc_(dc), columns_(columns) {}

std::string_view TDataCellReader::Text(int record, size_t column) {
  const TGridViewColumn& col = columns_[column];
  if (col.ValueType == TcxValueType::String) return dc_.TextAt(record, col.Item);  // empty for Null
  double value;
  std::string_view text;
  Number(record, column, value, text);
  return text;
}

bool TDataCellReader::Number(int record, size_t column, double& value, std::string_view& text) {
  const TGridViewColumn& col = columns_[column];
  if (dc_.IsNullAt(record, col.Item)) {
    text = {};
    return false;
  }
  // Formatting a number is the slow part of a row; the same values recur.
  const bool whole = col.ValueType == TcxValueType::Integer || col.ValueType == TcxValueType::Boolean;
  const int64_t integer = whole ? dc_.IntegerAt(record, col.Item) : 0;
  value = whole ? static_cast<double>(integer) : dc_.NumberAt(record, col.Item);
  const auto bits = whole ? static_cast<uint64_t>(integer) : std::bit_cast<uint64_t>(value);
  if (cache_.size() < columns_.size()) cache_.resize(columns_.size());
  auto& slots = cache_[column];
  if (slots.empty()) slots.resize(kCacheSize);
  CacheEntry& e = slots[static_cast<size_t>((bits * 0x9E3779B97F4A7C15ull) >> 54)];
  if (!e.used || e.bits != bits) {
    dc_.GetDisplayText(record, col.Item, e.text);
    e.bits = bits;
    e.used = true;
  }
  text = e.text;
  return true;
}

void TGridViewRows::DataCell(int record, size_t column, TGridViewCell& cell) const {
  const TGridViewColumn& col = columns_[column];
  cell.Text.assign(DataCellText(record, column));
  cell.Format.clear();
  if (dc_.IsNullAt(record, col.Item) || col.ValueType == TcxValueType::String) {
    cell.Value = Variant();
    return;
  }
  switch (col.ValueType) {
    case TcxValueType::String: break;
    case TcxValueType::Integer: cell.Value = Variant(dc_.IntegerAt(record, col.Item)); break;
    case TcxValueType::Float: cell.Value = Variant(dc_.NumberAt(record, col.Item)); break;
    case TcxValueType::DateTime: cell.Value = Variant(TDateTime{dc_.NumberAt(record, col.Item)}); break;
    case TcxValueType::Boolean: cell.Value = Variant(dc_.IntegerAt(record, col.Item) != 0); break;
  }
  if (col.ValueType == TcxValueType::DateTime)
    cell.Format = CellDateFormat(cell.Value.AsDateTime().value);
  else
    cell.Format = col.DisplayFormat;
}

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
  if (row < 0 || row >= viewRows) return -1;
  if (prefetch && row + kPrefetchAhead < viewRows) dc_.Prefetch(dc_.GetRow(row + kPrefetchAhead).Record, 0);
  const TcxViewRow r = dc_.GetRow(row);
  return r.Kind == TcxRowKind::Data ? r.Record : -1;
}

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
      if (group >= 0 && it.Position != TcxSummaryPosition::spFooter) continue;
      auto k = static_cast<int>(i);
      Variant v = group >= 0 ? summary.GroupSummaryValue(group, k) : summary.FooterSummaryValue(k);
      const std::string& format = group >= 0 ? summary.GroupSummaryFormat(k) : summary.FooterSummaryFormat(k);
      std::string text = SummaryText(it, v, format);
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

bool GroupFooterShown(const TcxCustomGridTableView& view, bool expanded) {
  using GF = TcxCustomGridTableView::TGroupFooters;
  return view.OptionsView.GroupFooters == GF::gfAlwaysVisible || (view.OptionsView.GroupFooters == GF::gfVisibleWhenExpanded && expanded);
}

// The label goes into the first cell that the row leaves empty.
void PutLabel(TGridViewRow& out, const std::string& label) {
  out.Label = -1;
  for (size_t c = 0; c < out.Cells.size(); ++c)
    if (out.Cells[c].Text.empty()) {
      out.Cells[c].Text = label;
      out.Label = static_cast<int>(c);
      return;
    }
}

}  // namespace

void TGridViewRows::GetBase(int row, TGridViewRow& out) const {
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

void TGridViewRows::Get(int row, TGridViewRow& out) const {
  if (splits_.empty()) return GetBase(row, out);
  if (row < 0 || row >= Count()) throw EPlatformError("Row index out of bounds (" + std::to_string(row) + ")");
  const SplitRows* split;
  int k;
  const int base = BaseRow(row, split, k);
  if (!split) return GetBase(base, out);
  const SplitRows& s = *split;
  const SplitPart& part = s.parts[static_cast<size_t>(k)];
  out.Kind = s.group >= 0 ? TGridRowKind::GroupSplit : TGridRowKind::FooterSplit;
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
    if (part.sums[c].IsNull()) continue;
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

// One summed column's part: whole numbers exactly while they fit, as the
// grid sums them; anything else as a compensated sum.
struct PartSum {
  TWholeSum whole;
  TKahanSum wide;
  int64_t count = 0;
  bool fractional = false;
  void Add(int64_t v) { whole.Add(v); }
  void Add(double v) {
    fractional = true;
    wide.Add(v);
  }
  Variant Value() const {
    if (!fractional) return whole.Exact() ? Variant(whole.Integer()) : Variant(whole.Value());
    TKahanSum all = wide;
    if (whole.Integer() != 0 || !whole.Exact()) all.Add(whole.Value());
    return Variant(all.Value());
  }
};

}  // namespace

std::vector<TGridViewRows::SplitPart> TGridViewRows::Split(int group, const std::vector<TcxSummaryItem>& items) const {
  // The summed item of each visible column: the first that shows under it.
  std::vector<const TcxSummaryItem*> summed(columns_.size(), nullptr);
  for (size_t c = 0; c < columns_.size(); ++c)
    for (const TcxSummaryItem& it : items)
      if (it.Column == columns_[c].Column && it.Position == TcxSummaryPosition::spFooter) {
        if (it.Kind == TcxSummaryKind::skSum || it.Kind == TcxSummaryKind::skCount) summed[c] = &it;
        break;
      }
  std::vector<std::string> values;
  std::vector<std::vector<PartSum>> sums;
  std::unordered_map<std::string, size_t> index;
  std::string key;
  const int n = group >= 0 ? dc_.GroupRecordCount(group) : dc_.RecordCount();
  for (int i = 0; i < n; ++i) {
    const int rec = group >= 0 ? dc_.GroupRecord(group, i) : i;
    if (dc_.IsNullAt(rec, splitColumn_))
      key.clear();
    else
      dc_.GetDisplayText(rec, splitColumn_, key);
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
          if (!TryParseFloat(dc_.TextAt(rec, item), d)) continue;  // as the grid sums text
          p.Add(d);
          break;
        }
        default: p.Add(dc_.NumberAt(rec, item)); break;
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
      if (!summed[c] || p.count == 0) continue;
      if (summed[c]->Kind == TcxSummaryKind::skCount)
        parts[k].sums[c] = Variant(p.count);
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

void TGridViewRows::BuildSplits() {
  const auto& summary = dc_.Summary();
  int added = 0;
  auto add = [&](int after, int group, std::vector<SplitPart> parts) {
    if (parts.empty()) return;
    SplitRows s;
    s.after = after;
    s.group = group;
    s.first = after + added + 1;
    s.parts = std::move(parts);
    added += static_cast<int>(s.parts.size());
    splits_.push_back(std::move(s));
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
    const TcxViewRow check = dc_.GetRow(after >= 0 ? after : groupRow);
    if (check.Group != g || (after >= 0 && check.Kind == TcxRowKind::Data))
      throw EPlatformError("The rows of group " + std::to_string(g) + " are not where the split expects them");
    if (after >= 0) add(after, g, Split(g, summary.DefaultGroupSummaryItems));
  }
  if (view_.OptionsView.Footer) add(dc_.GetRowCount(), -1, Split(-1, summary.FooterSummaryItems));
}

TGridViewRow TGridViewRows::Get(int row) const {
  TGridViewRow out;
  Get(row, out);
  return out;
}

// ---- reconciliation ----

namespace {

// A sum as added up from its parts, and whether any part held a value.
struct Total {
  PartSum sum;
  double magnitude = 0;  // the sum of the parts' sizes
  bool any = false;
  void Add(const Variant& v) {
    if (v.IsNull()) return;
    any = true;
    magnitude += std::fabs(v.ToNumber());
    if (v.kind() == Variant::Kind::Integer)
      sum.Add(v.AsInteger());
    else
      sum.Add(v.ToNumber());
  }
  Variant Value() const { return any ? sum.Value() : Variant(); }
};

// Equal as the sums a person reads: exact for whole numbers; otherwise to
// far below any shown decimal, scaled by the parts' sizes, which bound how
// far two orders of adding the same values can drift. NaN never agrees.
bool Agrees(const Total& parts, const Variant& whole) {
  const Variant sum = parts.Value();
  if (sum.IsNull() || whole.IsNull()) return sum.IsNull() && (whole.IsNull() || whole.ToNumber() == 0);
  if (sum.kind() == Variant::Kind::Integer && whole.kind() == Variant::Kind::Integer) return sum == whole;
  const double a = sum.ToNumber(), b = whole.ToNumber();
  if (!std::isfinite(a) || !std::isfinite(b)) return false;
  return std::fabs(a - b) <= std::max(1e-9, 1e-12 * std::max(parts.magnitude, std::fabs(b)));
}

std::string Figure(const Variant& v) { return v.IsNull() ? "（无）" : FormatFloat("", v.ToNumber()); }

// Figures as they are shown, added exactly: each is its value rounded at
// the places its pattern shows, counted in units of `places` (the finest
// place of the figures compared). A figure that its 15 digits cannot show
// to those places, or a sum past 64 bits, leaves nothing to compare.
struct ShownSum {
  int places = 0;
  int64_t units = 0;
  bool exact = true;

  void Add(const Variant& v, const std::string& format) {
    int64_t u = 0;
    if (!Units(v, format, u) || __builtin_add_overflow(units, u, &units)) exact = false;
  }
  bool Units(const Variant& v, const std::string& format, int64_t& out) const {
    if (v.IsNull()) {
      out = 0;
      return true;
    }
    const int shown = PatternDecimals(format);
    if (shown < 0 || shown > places) return false;
    const double scaled = RoundDecimal(v.ToNumber(), shown) * std::pow(10.0, places);
    if (!(std::fabs(scaled) < 1e15)) return false;
    out = std::llround(scaled);
    return true;
  }
  static std::string Text(int64_t units, int places) {
    const uint64_t a = units < 0 ? uint64_t(0) - uint64_t(units) : uint64_t(units);
    uint64_t scale = 1;
    for (int i = 0; i < places; ++i) scale *= 10;
    std::string t = (units < 0 ? "-" : "") + std::to_string(a / scale);
    if (places > 0) {
      std::string fraction = std::to_string(a % scale);
      t += "." + std::string(static_cast<size_t>(places) - fraction.size(), '0') + fraction;
    }
    return t;
  }
};

// The places both patterns can be compared at: the finer one's, or -1
// for a general pattern, which shows no fixed places.
int ComparedPlaces(const std::string& a, const std::string& b) {
  const int pa = PatternDecimals(a), pb = PatternDecimals(b);
  return pa < 0 || pb < 0 ? -1 : std::max(pa, pb);
}

}  // namespace

std::string TGridViewRows::Reconcile() const {
  const TcxDataSummary& summary = dc_.Summary();
  const auto& footerItems = summary.FooterSummaryItems;
  const auto& groupItems = summary.DefaultGroupSummaryItems;
  const int groups = dc_.GroupCount();
  const TcxGridColumn* grouping = view_.GroupingColumn();
  const std::string groupsName = "各" + (grouping ? grouping->Caption() : std::string("组")) + "小计之和";
  bool checkedGroups = false;
  auto fail = [](const std::string& column, const std::string& what, const Variant& parts, const std::string& whole, const Variant& value) {
    throw EPlatformError("合计不符：" + column + " " + what + " " + Figure(parts) + "，" + whole + " " + Figure(value));
  };
  // The same of the figures as printed: the parts shown add up to the
  // whole shown, to the last place shown.
  auto checkShown = [](const ShownSum& parts, const Variant& whole, const std::string& format, const std::string& column,
                       const std::string& what, auto&& wholeName) {
    int64_t units;
    if (!parts.exact || !parts.Units(whole, format, units) || units == parts.units) return;
    throw EPlatformError("合计不符：" + column + " 所示" + what + " " + ShownSum::Text(parts.units, parts.places) + "，所示" +
                         wholeName() + " " + ShownSum::Text(units, parts.places));
  };
  // The group sums against the footer, per column summed in both.
  for (size_t i = 0; i < footerItems.size() && groups > 0; ++i) {
    const TcxSummaryItem& f = footerItems[i];
    // Columns are found by identity, never dereferenced: an item may name
    // another view's column that has gone.
    int item = -1;
    for (int c = 0; c < view_.GetColumnCount() && item < 0; ++c)
      if (view_.GetColumn(c) == f.Column) item = c;
    if (item < 0 || f.Kind != TcxSummaryKind::skSum) continue;
    for (size_t j = 0; j < groupItems.size(); ++j) {
      const TcxSummaryItem& g = groupItems[j];
      if (g.Column != f.Column || g.Kind != TcxSummaryKind::skSum) continue;
      Total t;
      const std::string& partFormat = summary.GroupSummaryFormat(static_cast<int>(j));
      const std::string& wholeFormat = summary.FooterSummaryFormat(static_cast<int>(i));
      ShownSum shown{ComparedPlaces(partFormat, wholeFormat)};
      shown.exact = shown.places >= 0;
      for (int k = 0; k < groups; ++k) {
        const Variant part = summary.GroupSummaryValue(k, static_cast<int>(j));
        t.Add(part);
        if (shown.exact) shown.Add(part, partFormat);
      }
      const Variant whole = summary.FooterSummaryValue(static_cast<int>(i));
      const std::string& caption = view_.GetColumn(item)->Caption();
      if (!Agrees(t, whole)) fail(caption, groupsName, t.Value(), kFooterLabel, whole);
      checkShown(shown, whole, wholeFormat, caption, groupsName, [] { return std::string(kFooterLabel); });
      checkedGroups = true;
      break;
    }
  }
  // Each split against the row it splits.
  const std::string splitName = splitColumn_ >= 0 ? "各" + view_.GetColumn(splitColumn_)->Caption() + "之和" : std::string();
  TGridViewRow row;
  for (const SplitRows& s : splits_) {
    GetBase(s.after, row);
    for (size_t c = 0; c < columns_.size(); ++c) {
      // The parts are shown with the pattern of the sum they split.
      const std::string& format = row.Cells[c].Format;
      Total t;
      ShownSum shown{ComparedPlaces(format, format)};
      shown.exact = shown.places >= 0;
      bool summed = false;
      for (const SplitPart& p : s.parts) {
        summed = summed || !p.sums[c].IsNull();
        t.Add(p.sums[c]);
        if (shown.exact) shown.Add(p.sums[c], format);
      }
      if (!summed && row.Cells[c].Value.IsNull()) continue;
      if (static_cast<int>(c) == row.Label) continue;
      auto whole = [&] {
        return s.group >= 0 ? dc_.GetDisplayText(dc_.GroupRecord(s.group, 0), grouping->Index()) + " " + kGroupFooterLabel : std::string(kFooterLabel);
      };
      if (!Agrees(t, row.Cells[c].Value)) fail(columns_[c].Caption, splitName, t.Value(), whole(), row.Cells[c].Value);
      if (shown.exact) checkShown(shown, row.Cells[c].Value, format, columns_[c].Caption, splitName, whole);
    }
  }
  std::string said;
  if (checkedGroups) said = groupsName + " = " + kFooterLabel;
  if (!splits_.empty()) said += (said.empty() ? splitName + " = " + kFooterLabel : " = " + splitName);
  return said.empty() ? said : "已核对：" + said;
}

// ---- the heading ----

TReportHeading ReportHeading(const TcxCustomGridTableView& view, const std::string& title, const std::string& unitCode,
                             const std::string& printTime) {
  TReportHeading h;
  h.Title = title.empty() ? view.ReportTitle : title;
  if (h.Title.empty())
    if (const TcxGrid* grid = view.Control())
      for (int i = 0; i < grid->LevelCount() && h.Title.empty(); ++i)
        if (grid->Levels(i)->GridView() == &view) h.Title = grid->Levels(i)->Caption;
  for (const TComponent* o = view.Owner(); o && h.Title.empty(); o = o->Owner())
    if (auto* form = dynamic_cast<const TForm*>(o)) h.Title = form->Caption();
  if (h.Title.empty()) h.Title = "报表";
  h.Lines = view.ReportLines;
  if (!unitCode.empty()) h.Lines.push_back("单位：" + unitCode);
  if (!printTime.empty()) h.Lines.push_back("打印时间：" + printTime);
  return h;
}

std::string GroupRowText(const TcxCustomGridTableView& view, int group) {
  const TcxDataController& dc = *view.DataController();
  const TcxGridColumn* gc = view.GroupingColumn();
  std::string text = gc ? gc->Caption() : std::string();
  text += " : ";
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

// ---- renderings ----

namespace {

void Flush(std::string& buf, std::ostream& out) {
  out.write(buf.data(), static_cast<std::streamsize>(buf.size()));
  buf.clear();
}

void Pad(std::string& line, int spaces) {
  if (spaces > 0) line.append(static_cast<size_t>(spaces), ' ');
}

void RightTrim(std::string& s, size_t from) {
  while (s.size() > from && s.back() == ' ') s.pop_back();
}

// What the renderings need to know of a text, remembered by where the text
// lives: a grid keeps each distinct text once, so a column of a million
// cells has a few thousand texts to look at.
struct TextTraits {
  const char* data = nullptr;
  size_t size = 0;
  int width = 0;        // columns of its visible form, uncut
  bool visible = true;  // VisibleText changes nothing
  bool csvPlain = true; // written to CSV as it is: no quotes, no apostrophe
};

bool CsvPlain(std::string_view s);

TextTraits Measure(std::string_view text) {
  TextTraits t{text.data(), text.size(), 0, IsVisibleText(text), CsvPlain(text)};
  t.width = t.visible ? DisplayWidth(text) : DisplayWidth(VisibleText(text));
  return t;
}

class TextTraitsCache {
 public:
  const TextTraits& Of(std::string_view text) {
    const auto key = reinterpret_cast<uintptr_t>(text.data()) + text.size();
    TextTraits& e = slots_[static_cast<size_t>((key * 0x9E3779B97F4A7C15ull) >> (64 - kBits))];
    if (e.data != text.data() || e.size != text.size() || !e.data) e = Measure(text);
    return e;
  }

 private:
  static constexpr int kBits = 12;
  std::vector<TextTraits> slots_ = std::vector<TextTraits>(size_t{1} << kBits);
};

// Appends a cell padded to `width` columns (cut when wider), aligned.
void AppendCell(std::string& line, std::string_view text, const TextTraits& shown, int width, bool right,
                std::string& scratch) {
  std::string_view visible = text;
  if (!shown.visible) {
    scratch.clear();
    AppendVisibleText(scratch, text);
    visible = scratch;
  }
  if (shown.width > width) {
    const size_t at = line.size();
    AppendFitted(line, visible, width);
    Pad(line, width - DisplayWidth(std::string_view(line).substr(at)));
    return;
  }
  if (right) Pad(line, width - shown.width);
  line.append(visible);
  if (!right) Pad(line, width - shown.width);
}

// Rows are rendered in blocks; a long view's blocks on several threads,
// each with its own row reader and caches (the grid is only read), and
// written out in order. A ring of twice as many blocks as threads bounds
// what waits in memory.
constexpr int kBlockRows = 8192;
constexpr int kParallelFrom = 4 * kBlockRows;

int RenderThreads(int requested, int rows) {
  if (requested > 0) return requested;
  if (rows < kParallelFrom) return 1;
  return static_cast<int>(std::clamp(std::thread::hardware_concurrency() / 2, 1u, 4u));
}

// Runs `work(worker, from, to, text)` over [0, n) in blocks, one thread per
// worker, and hands each block's text to `done` in block order.
template <class Worker, class Work, class Done>
void InBlocks(int n, std::vector<std::unique_ptr<Worker>>& workers, Work work, Done done) {
  const int blocks = (n + kBlockRows - 1) / kBlockRows;
  auto range = [&](int b, int& from, int& to) {
    from = b * kBlockRows;
    to = std::min(n, from + kBlockRows);
  };
  if (workers.size() == 1 || blocks <= 1) {
    std::string text;
    for (int b = 0, from, to; b < blocks; ++b) {
      range(b, from, to);
      work(*workers[0], from, to, text);
      done(text);
      text.clear();
    }
    return;
  }
  const int ring = 2 * static_cast<int>(workers.size());
  std::vector<std::string> slots(static_cast<size_t>(ring));
  std::vector<char> ready(static_cast<size_t>(ring), 0);
  std::mutex m;
  std::condition_variable cv;
  int next = 0, written = 0;
  bool stop = false;
  std::exception_ptr error;
  auto loop = [&](Worker& w) {
    for (;;) {
      int b;
      {
        std::unique_lock<std::mutex> lock(m);
        cv.wait(lock, [&] { return stop || next >= blocks || next < written + ring; });
        if (stop || next >= blocks) return;
        b = next++;
      }
      int from, to;
      range(b, from, to);
      try {
        work(w, from, to, slots[static_cast<size_t>(b % ring)]);
      } catch (...) {
        std::lock_guard<std::mutex> lock(m);
        if (!error) error = std::current_exception();
        stop = true;
        cv.notify_all();
        return;
      }
      {
        std::lock_guard<std::mutex> lock(m);
        ready[static_cast<size_t>(b % ring)] = 1;
      }
      cv.notify_all();
    }
  };
  std::vector<std::thread> threads;
  for (auto& w : workers) threads.emplace_back(loop, std::ref(*w));
  for (int b = 0; b < blocks; ++b) {
    const auto slot = static_cast<size_t>(b % ring);
    {
      std::unique_lock<std::mutex> lock(m);
      cv.wait(lock, [&] { return stop || ready[slot]; });
      if (stop) break;
    }
    done(slots[slot]);
    slots[slot].clear();
    {
      std::lock_guard<std::mutex> lock(m);
      ready[slot] = 0;
      written = b + 1;
    }
    cv.notify_all();
  }
  for (auto& t : threads) t.join();
  if (error) std::rethrow_exception(error);
}

// Before threads read the grid together: anything it builds on first use
// (rows, groups, sums) is built now.
void Settle(const TcxCustomGridTableView& view, const TGridViewRows& rows) {
  const TcxDataController& dc = *view.DataController();
  dc.GetRowCount();
  const TcxDataSummary& s = dc.Summary();
  if (!s.FooterSummaryItems.empty()) s.FooterSummaryValue(0);
  if (!s.DefaultGroupSummaryItems.empty() && dc.GroupCount() > 0) s.GroupSummaryValue(0, 0);
  if (dc.RecordCount() > 0)
    for (size_t c = 0; c < rows.Columns().size(); ++c) rows.DataCellText(0, c);
}

// One thread's reader of the view's rows and its caches.
struct RowReader {
  explicit RowReader(const TcxCustomGridTableView& view) : rows(view), texts(rows.Columns().size()) {}
  TGridViewRows rows;
  std::vector<TextTraitsCache> texts;  // per column
  TGridViewRow row;
  std::string scratch;
  // How a cell shows; numbers' texts are short and ASCII: measured as they come.
  TextTraits Shown(size_t c, std::string_view t) {
    return rows.Columns()[c].ValueType == TcxValueType::String ? texts[c].Of(t) : Measure(t);
  }
};

template <class Reader>
std::vector<std::unique_ptr<Reader>> Readers(const TcxCustomGridTableView& view, int threads) {
  std::vector<std::unique_ptr<Reader>> readers;
  for (int t = 0; t < threads; ++t) readers.push_back(std::make_unique<Reader>(view));
  if (threads > 1) Settle(view, readers[0]->rows);
  return readers;
}

struct TextReader : RowReader {
  using RowReader::RowReader;
  std::vector<int> widths = std::vector<int>(rows.Columns().size(), 0);
  void Widen(size_t c, int w) { widths[c] = std::max(widths[c], std::min(kMaxTextColumnWidth, w)); }
  void MeasureRecord(int record) {
    for (size_t c = 0; c < widths.size(); ++c) Widen(c, Shown(c, rows.DataCellText(record, c)).width);
  }
};

}  // namespace

void RenderText(const TcxCustomGridTableView& view, std::ostream& out, const TTextOptions& options) {
  const TGridViewRows rows(view);
  const auto& cols = rows.Columns();
  const int count = rows.Count();
  const TcxDataController& dc = *view.DataController();
  const int cellIndent = dc.GroupCount() > 0 ? 2 : 0;
  auto readers = Readers<TextReader>(view, RenderThreads(options.Threads, count));

  // First pass: the widest text of each column, capped. When every record
  // shows, data cells are measured in record order, which walks memory
  // straight instead of jumping from group to group.
  bool everyRecordShown = true;
  for (int g = 0; g < dc.GroupCount() && everyRecordShown; ++g) everyRecordShown = dc.GroupExpanded(g);
  auto none = [](const std::string&) {};
  if (everyRecordShown)
    InBlocks(dc.RecordCount(), readers, [](TextReader& r, int from, int to, std::string&) {
      for (int record = from; record < to; ++record) r.MeasureRecord(record);
    }, none);
  InBlocks(count, readers, [everyRecordShown](TextReader& r, int from, int to, std::string&) {
    for (int i = from; i < to; ++i) {
      if (const int record = r.rows.DataRecordAt(i, !everyRecordShown); record >= 0) {
        if (!everyRecordShown) r.MeasureRecord(record);
        continue;
      }
      r.rows.Get(i, r.row);
      for (size_t c = 0; c < r.row.Cells.size(); ++c) r.Widen(c, Measure(r.row.Cells[c].Text).width);
    }
  }, none);
  std::vector<int> widths(cols.size(), 0);
  for (const auto& r : readers)
    for (size_t c = 0; c < cols.size(); ++c) widths[c] = std::max(widths[c], r->widths[c]);
  for (size_t c = 0; c < cols.size(); ++c)
    widths[c] = std::max(widths[c], std::min(kMaxTextColumnWidth, Measure(cols[c].Caption).width));
  int tableWidth = cellIndent;
  for (size_t c = 0; c < widths.size(); ++c) tableWidth += widths[c] + (c ? 2 : 0);
  // A group row's line is as wide as the table, and never narrower than
  // two full columns.
  const int groupWidth = std::max(tableWidth, 2 * kMaxTextColumnWidth);
  const std::string separator(static_cast<size_t>(std::max(tableWidth, 1)), '-');

  auto cellsLine = [&](std::string& buf, std::string& scratch, auto&& textOf, auto&& shown) {
    const size_t start = buf.size();
    Pad(buf, cellIndent);
    for (size_t c = 0; c < cols.size(); ++c) {
      if (c) buf += "  ";
      const std::string_view t = textOf(c);
      AppendCell(buf, t, shown(c, t), widths[c], cols[c].Alignment == TGridAlignment::Right, scratch);
    }
    RightTrim(buf, start);
    buf += '\n';
  };
  auto measured = [](size_t, std::string_view t) { return Measure(t); };

  std::string head, scratch;
  if (options.Heading) {
    AppendVisibleText(head, options.Heading->Title);
    head += '\n';
    for (const std::string& line : options.Heading->Lines) {
      AppendVisibleText(head, line);
      head += '\n';
    }
    head += '\n';
  }
  cellsLine(head, scratch, [&](size_t c) -> std::string_view { return cols[c].Caption; }, measured);
  head += separator;
  head += '\n';
  Flush(head, out);
  InBlocks(count, readers, [&](TextReader& r, int from, int to, std::string& buf) {
    for (int i = from; i < to; ++i) {
      if (const int record = r.rows.DataRecordAt(i); record >= 0) {
        cellsLine(buf, r.scratch, [&](size_t c) { return r.rows.DataCellText(record, c); },
                  [&](size_t c, std::string_view t) { return r.Shown(c, t); });
        continue;
      }
      r.rows.Get(i, r.row);
      auto cellText = [&](size_t c) -> std::string_view { return r.row.Cells[c].Text; };
      switch (r.row.Kind) {
        case TGridRowKind::Group:
          Pad(buf, 2 * r.row.Level);
          r.scratch.clear();
          AppendVisibleText(r.scratch, r.row.Text);
          AppendFitted(buf, r.scratch, groupWidth - 2 * r.row.Level);
          buf += '\n';
          break;
        case TGridRowKind::Data:
        case TGridRowKind::GroupFooter:
        case TGridRowKind::GroupSplit:
        case TGridRowKind::FooterSplit: cellsLine(buf, r.scratch, cellText, measured); break;
        case TGridRowKind::Footer:
          buf += separator;
          buf += '\n';
          cellsLine(buf, r.scratch, cellText, measured);
          break;
      }
    }
  }, [&](std::string& text) { Flush(text, out); });
  std::string tail = separator + '\n';
  Flush(tail, out);
}

std::string RenderText(const TcxCustomGridTableView& view) {
  std::ostringstream out;
  RenderText(view, out);
  return out.str();
}

namespace {

bool CsvPlain(std::string_view s) {
  bool plain = !RunsAsFormula(s);
  for (char ch : s) plain &= ch != ',' && ch != '"' && ch != '\r' && ch != '\n';
  return plain;
}

// A text field that a spreadsheet would take for a formula goes behind an
// apostrophe, which the spreadsheet shows as text and does not run.
void AppendCsvText(std::string& buf, std::string_view s) { AppendGuardedCsvField(buf, s); }

void AppendCsvText(std::string& buf, std::string_view s, TextTraitsCache& cache) {
  if (cache.Of(s).csvPlain)
    buf.append(s);
  else
    AppendCsvText(buf, s);
}

struct CsvReader : RowReader {
  using RowReader::RowReader;
  TextTraitsCache groupTexts;
  int groupOf = -1;  // the group whose value groupText holds
  std::string groupText;
};

}  // namespace

void RenderCsv(const TcxCustomGridTableView& view, std::ostream& out, const TCsvOptions& options) {
  const TGridViewRows rows(view);
  const TcxDataController& dc = *view.DataController();
  const auto& cols = rows.Columns();
  // The group's value on every row of it when the view hides the column
  // it groups by (a data row then still says whose it is).
  const TcxGridColumn* grouping = view.GroupingColumn();
  if (grouping && grouping->Visible()) grouping = nullptr;
  const int count = rows.Count();
  auto readers = Readers<CsvReader>(view, RenderThreads(options.Threads, count));

  std::string head;
  if (options.ByteOrderMark) head += "\xEF\xBB\xBF";
  head += "kind";
  if (grouping) {
    head += ',';
    AppendCsvText(head, grouping->Caption());
  }
  for (const auto& c : cols) {
    head += ',';
    AppendCsvText(head, c.Caption);
  }
  head += "\r\n";
  if (options.Heading) {
    auto line = [&](const char* kind, const std::string& text) {
      head += kind;
      if (grouping) head += ',';
      head += ',';
      AppendCsvText(head, text);
      if (cols.size() > 1) head.append(cols.size() - 1, ',');
      head += "\r\n";
    };
    line("title", options.Heading->Title);
    for (const std::string& l : options.Heading->Lines) line("heading", l);
  }
  Flush(head, out);

  InBlocks(count, readers, [&](CsvReader& r, int from, int to, std::string& buf) {
    for (int i = from; i < to; ++i) {
      if (const int record = r.rows.DataRecordAt(i); record >= 0) {
        buf += "data";
        if (grouping) {
          buf += ',';
          const int item = grouping->Index();
          if (dc.ItemValueType(item) == TcxValueType::String)
            AppendCsvText(buf, dc.TextAt(record, item), r.groupTexts);
          else
            AppendCsvText(buf, dc.GetDisplayText(record, item));
        }
        for (size_t c = 0; c < cols.size(); ++c) {
          buf += ',';
          const std::string_view t = r.rows.DataCellText(record, c);
          if (cols[c].ValueType == TcxValueType::String)
            AppendCsvText(buf, t, r.texts[c]);
          else
            AppendCsvField(buf, t);
        }
      } else {
        r.rows.Get(i, r.row);
        const TGridViewRow& row = r.row;
        buf += GridRowKindName(row.Kind);
        if (grouping) {
          buf += ',';
          if (row.Kind != TGridRowKind::Footer && row.Group >= 0) {
            if (row.Group != r.groupOf) {
              r.groupOf = row.Group;
              r.groupText.clear();
              if (dc.GroupRecordCount(row.Group) > 0)
                r.groupText = dc.GetDisplayText(dc.GroupRecord(row.Group, 0), grouping->Index());
            }
            AppendCsvText(buf, r.groupText);
          }
        }
        if (row.Kind == TGridRowKind::Group) {
          // The row as the grid shows it: its text (with its sums).
          buf += ',';
          AppendCsvText(buf, row.Text);
          if (cols.size() > 1) buf.append(cols.size() - 1, ',');
        } else {
          for (const auto& cell : row.Cells) {
            buf += ',';
            if (cell.Value.IsNull())
              AppendCsvText(buf, cell.Text);
            else
              AppendCsvField(buf, cell.Text);
          }
        }
      }
      buf += "\r\n";
    }
  }, [&](std::string& text) { Flush(text, out); });
}

}  // namespace vcl
