#include "platform/gridview.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <ostream>
#include <sstream>
#include <unordered_map>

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
// How far ahead rows are prefetched: the cells first, then where their
// texts are, then the texts, each step once the one before has landed.
constexpr int kPrefetchAhead[] = {24, 12, 6};

bool IsNumber(TcxValueType t) { return t == TcxValueType::Integer || t == TcxValueType::Float; }

std::string DateFormat(double days) { return days == std::floor(days) ? "yyyy-mm-dd" : "yyyy-mm-dd hh:nn:ss"; }

}  // namespace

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
  cache_.resize(columns_.size());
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

std::string_view TGridViewRows::DataCellText(int record, size_t column) const {
  const TGridViewColumn& col = columns_[column];
  if (col.ValueType == TcxValueType::String) return dc_.TextAt(record, col.Item);  // empty for Null
  if (dc_.IsNullAt(record, col.Item)) return {};
  // Formatting a number is the slow part of a row; the same values recur.
  const bool whole = col.ValueType == TcxValueType::Integer || col.ValueType == TcxValueType::Boolean;
  const auto bits = whole ? static_cast<uint64_t>(dc_.IntegerAt(record, col.Item))
                          : std::bit_cast<uint64_t>(dc_.NumberAt(record, col.Item));
  auto& slots = cache_[column];
  if (slots.empty()) slots.resize(kCacheSize);
  CacheEntry& e = slots[static_cast<size_t>((bits * 0x9E3779B97F4A7C15ull) >> 54)];
  if (!e.used || e.bits != bits) {
    dc_.GetDisplayText(record, col.Item, e.text);
    e.bits = bits;
    e.used = true;
  }
  return e.text;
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
    cell.Format = DateFormat(cell.Value.AsDateTime().value);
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

int TGridViewRows::DataRecordAt(int row) const {
  if (!splits_.empty()) {
    const SplitRows* split;
    int part;
    row = BaseRow(row, split, part);
  }
  return BaseDataRecordAt(row);
}

int TGridViewRows::BaseDataRecordAt(int row) const {
  const int viewRows = dc_.GetRowCount();
  if (row < 0 || row >= viewRows) return -1;
  for (int depth = 0; depth < 3; ++depth)
    if (row + kPrefetchAhead[depth] < viewRows) dc_.Prefetch(dc_.GetRow(row + kPrefetchAhead[depth]).Record, depth);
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
      std::string text = SummaryText(it, v);
      if (text.empty()) continue;
      if (first) {
        cell.Value = v;
        cell.Format = it.Format;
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
  const auto& items = s.group >= 0 ? dc_.Summary().DefaultGroupSummaryItems : dc_.Summary().FooterSummaryItems;
  for (size_t c = 0; c < columns_.size(); ++c) {
    TGridViewCell& cell = out.Cells[c];
    cell.Value = part.sums[c];
    cell.Text.clear();
    cell.Format.clear();
    if (part.sums[c].IsNull()) continue;
    for (const TcxSummaryItem& it : items)
      if (it.Column == columns_[c].Column && it.Position == TcxSummaryPosition::spFooter) {
        cell.Format = it.Format;
        cell.Text = SummaryText(it, part.sums[c]);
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
      for (int k = 0; k < groups; ++k) t.Add(summary.GroupSummaryValue(k, static_cast<int>(j)));
      const Variant whole = summary.FooterSummaryValue(static_cast<int>(i));
      if (!Agrees(t, whole)) fail(view_.GetColumn(item)->Caption(), groupsName, t.Value(), kFooterLabel, whole);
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
      Total t;
      bool summed = false;
      for (const SplitPart& p : s.parts) {
        summed = summed || !p.sums[c].IsNull();
        t.Add(p.sums[c]);
      }
      if (!summed && row.Cells[c].Value.IsNull()) continue;
      if (static_cast<int>(c) == row.Label) continue;
      if (!Agrees(t, row.Cells[c].Value)) {
        const std::string whole = s.group >= 0 ? dc_.GetDisplayText(dc_.GroupRecord(s.group, 0), grouping->Index()) + " " + kGroupFooterLabel : kFooterLabel;
        fail(columns_[c].Caption, splitName, t.Value(), whole, row.Cells[c].Value);
      }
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
  h.Title = title;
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

constexpr size_t kFlushAt = 1 << 16;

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

}  // namespace

void RenderText(const TcxCustomGridTableView& view, std::ostream& out) {
  TGridViewRows rows(view);
  const auto& cols = rows.Columns();
  const int count = rows.Count();
  const bool grouped = view.DataController()->GroupCount() > 0;
  const int cellIndent = grouped ? 2 : 0;
  std::vector<TextTraitsCache> texts(cols.size());
  // Numbers' texts are short and ASCII: measured as they come.
  auto shownOf = [&](size_t c, std::string_view t) {
    return cols[c].ValueType == TcxValueType::String ? texts[c].Of(t) : Measure(t);
  };

  // First pass: the widest text of each column, capped.
  std::vector<int> widths;
  for (const auto& c : cols) widths.push_back(std::min(kMaxTextColumnWidth, Measure(c.Caption).width));
  TGridViewRow row;
  for (int i = 0; i < count; ++i) {
    if (const int record = rows.DataRecordAt(i); record >= 0) {
      for (size_t c = 0; c < cols.size(); ++c)
        widths[c] = std::max(widths[c], std::min(kMaxTextColumnWidth, shownOf(c, rows.DataCellText(record, c)).width));
      continue;
    }
    rows.Get(i, row);
    for (size_t c = 0; c < row.Cells.size(); ++c)
      widths[c] = std::max(widths[c], std::min(kMaxTextColumnWidth, Measure(row.Cells[c].Text).width));
  }
  int tableWidth = cellIndent;
  for (size_t c = 0; c < widths.size(); ++c) tableWidth += widths[c] + (c ? 2 : 0);
  // A group row's line is as wide as the table, and never narrower than
  // two full columns.
  const int groupWidth = std::max(tableWidth, 2 * kMaxTextColumnWidth);
  const std::string separator(static_cast<size_t>(std::max(tableWidth, 1)), '-');

  std::string buf, scratch;
  buf.reserve(kFlushAt + 4096);
  auto cellsLine = [&](auto&& textOf, auto&& shown) {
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

  cellsLine([&](size_t c) -> std::string_view { return cols[c].Caption; }, measured);
  buf += separator;
  buf += '\n';
  for (int i = 0; i < count; ++i) {
    if (const int record = rows.DataRecordAt(i); record >= 0) {
      cellsLine([&](size_t c) { return rows.DataCellText(record, c); }, shownOf);
    } else {
      rows.Get(i, row);
      auto cellText = [&](size_t c) -> std::string_view { return row.Cells[c].Text; };
      switch (row.Kind) {
        case TGridRowKind::Group: {
          Pad(buf, 2 * row.Level);
          scratch.clear();
          AppendVisibleText(scratch, row.Text);
          AppendFitted(buf, scratch, groupWidth - 2 * row.Level);
          buf += '\n';
          break;
        }
        case TGridRowKind::Data:
        case TGridRowKind::GroupFooter:
        case TGridRowKind::GroupSplit:
        case TGridRowKind::FooterSplit: cellsLine(cellText, measured); break;
        case TGridRowKind::Footer:
          buf += separator;
          buf += '\n';
          cellsLine(cellText, measured);
          break;
      }
    }
    if (buf.size() >= kFlushAt) Flush(buf, out);
  }
  buf += separator;
  buf += '\n';
  Flush(buf, out);
}

std::string RenderText(const TcxCustomGridTableView& view) {
  std::ostringstream out;
  RenderText(view, out);
  return out.str();
}

namespace {

// A number as a spreadsheet reads one: sign, digits, a point, an exponent.
bool PlainNumber(std::string_view s) {
  size_t i = 0;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
  size_t digits = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
  }
  if (digits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
    size_t exp = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++exp;
    if (exp == 0) return false;
  }
  return i == s.size();
}

bool Guarded(std::string_view s) {
  return !s.empty() && std::string_view("=+-@\t\r").find(s.front()) != std::string_view::npos && !PlainNumber(s);
}

bool CsvPlain(std::string_view s) {
  bool plain = !Guarded(s);
  for (char ch : s) plain &= ch != ',' && ch != '"' && ch != '\r' && ch != '\n';
  return plain;
}

// A text field that a spreadsheet would take for a formula goes behind an
// apostrophe, which the spreadsheet shows as text and does not run.
void AppendCsvText(std::string& buf, std::string_view s) {
  if (Guarded(s)) {
    std::string guarded = "'";
    guarded.append(s);
    AppendCsvField(buf, guarded);
    return;
  }
  AppendCsvField(buf, s);
}

}  // namespace

void RenderCsv(const TcxCustomGridTableView& view, std::ostream& out, const TCsvOptions& options) {
  TGridViewRows rows(view);
  const TcxDataController& dc = *view.DataController();
  const auto& cols = rows.Columns();
  // The group's value on every row of it when the view hides the column
  // it groups by (a data row then still says whose it is).
  const TcxGridColumn* grouping = view.GroupingColumn();
  if (grouping && grouping->Visible()) grouping = nullptr;
  std::vector<TextTraitsCache> texts(cols.size());
  TextTraitsCache groupTexts;
  std::string buf;
  buf.reserve(kFlushAt + 4096);
  if (options.ByteOrderMark) buf += "\xEF\xBB\xBF";
  buf += "kind";
  if (grouping) {
    buf += ',';
    AppendCsvText(buf, grouping->Caption());
  }
  for (const auto& c : cols) {
    buf += ',';
    AppendCsvText(buf, c.Caption);
  }
  buf += "\r\n";
  // The group's value, written once per group.
  int groupOf = -1;
  std::string groupText;
  auto groupField = [&](int group) {
    if (!grouping) return;
    buf += ',';
    if (group < 0) return;
    if (group != groupOf) {
      groupOf = group;
      groupText.clear();
      if (dc.GroupRecordCount(group) > 0) groupText = dc.GetDisplayText(dc.GroupRecord(group, 0), grouping->Index());
    }
    AppendCsvText(buf, groupText);
  };
  TGridViewRow row;
  const int count = rows.Count();
  for (int i = 0; i < count; ++i) {
    if (const int record = rows.DataRecordAt(i); record >= 0) {
      buf += "data";
      if (grouping) {
        buf += ',';
        const int item = grouping->Index();
        if (dc.ItemValueType(item) != TcxValueType::String)
          AppendCsvText(buf, dc.GetDisplayText(record, item));
        else if (const std::string_view t = dc.TextAt(record, item); groupTexts.Of(t).csvPlain)
          buf.append(t);
        else
          AppendCsvText(buf, t);
      }
      for (size_t c = 0; c < cols.size(); ++c) {
        buf += ',';
        const std::string_view t = rows.DataCellText(record, c);
        if (cols[c].ValueType != TcxValueType::String)
          AppendCsvField(buf, t);
        else if (texts[c].Of(t).csvPlain)
          buf.append(t);
        else
          AppendCsvText(buf, t);
      }
    } else {
      rows.Get(i, row);
      buf += GridRowKindName(row.Kind);
      groupField(row.Kind == TGridRowKind::Footer ? -1 : row.Group);
      if (row.Kind == TGridRowKind::Group) {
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
    if (buf.size() >= kFlushAt) Flush(buf, out);
  }
  Flush(buf, out);
}

}  // namespace vcl
