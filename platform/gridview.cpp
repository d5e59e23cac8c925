#include "platform/gridview.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <ostream>
#include <sstream>

#include "platform/text.h"

namespace vcl {

const char* GridRowKindName(TGridRowKind kind) {
  switch (kind) {
    case TGridRowKind::Group: return "group";
    case TGridRowKind::Data: return "data";
    case TGridRowKind::GroupFooter: return "group-footer";
    case TGridRowKind::Footer: return "footer";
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
    col.Caption = c->Caption;
    col.Width = c->Width;
    col.ValueType = dc_.ItemValueType(col.Item);
    col.Alignment = IsNumber(col.ValueType) ? TGridAlignment::Right : TGridAlignment::Left;
    col.DisplayFormat = c->DisplayFormat;
    columns_.push_back(std::move(col));
  }
  cache_.resize(columns_.size());
}

int TGridViewRows::Count() const { return dc_.GetRowCount() + (view_.OptionsView.Footer ? 1 : 0); }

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

int TGridViewRows::DataRecordAt(int row) const {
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

void TGridViewRows::Get(int row, TGridViewRow& out) const {
  int viewRows = dc_.GetRowCount();
  CheckIndex(row, viewRows + (view_.OptionsView.Footer ? 1 : 0), "Row index");  // the footer is the last row
  out.Text.clear();
  if (row == viewRows) {
    out.Kind = TGridRowKind::Footer;
    out.Level = 0;
    out.Group = -1;
    out.Record = -1;
    out.Cells.resize(columns_.size());
    SummaryCells(dc_.Summary().FooterSummaryItems, -1, out);
    return;
  }
  TcxViewRow r = dc_.GetRow(row);
  out.Level = r.Level;
  out.Group = r.Group;
  out.Record = r.Record;
  switch (r.Kind) {
    case TcxRowKind::Group:
      out.Kind = TGridRowKind::Group;
      out.Cells.clear();
      out.Text = GroupRowText(view_, r.Group);
      return;
    case TcxRowKind::GroupFooter:
      out.Kind = TGridRowKind::GroupFooter;
      out.Cells.resize(columns_.size());
      SummaryCells(dc_.Summary().DefaultGroupSummaryItems, r.Group, out);
      return;
    case TcxRowKind::Data:
      DataRecordAt(row);  // for its prefetch
      out.Kind = TGridRowKind::Data;
      out.Cells.resize(columns_.size());
      for (size_t c = 0; c < columns_.size(); ++c) DataCell(r.Record, c, out.Cells[c]);
      return;
  }
}

TGridViewRow TGridViewRows::Get(int row) const {
  TGridViewRow out;
  Get(row, out);
  return out;
}

std::string GroupRowText(const TcxCustomGridTableView& view, int group) {
  const TcxDataController& dc = *view.DataController();
  const TcxGridColumn* gc = view.GroupingColumn();
  std::string text = gc ? gc->Caption : std::string();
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
        case TGridRowKind::GroupFooter: cellsLine(cellText, measured); break;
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
    AppendCsvText(buf, grouping->Caption);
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
