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

void TGridViewRows::DataCell(int record, size_t column, TGridViewCell& cell) const {
  const TGridViewColumn& col = columns_[column];
  if (dc_.IsNullAt(record, col.Item)) {
    cell.Text.clear();
    cell.Value = Variant();
    cell.Format.clear();
    return;
  }
  switch (col.ValueType) {
    case TcxValueType::String:
      cell.Text.assign(dc_.TextAt(record, col.Item));
      cell.Value = Variant();
      cell.Format.clear();
      return;
    case TcxValueType::Integer: cell.Value = Variant(dc_.IntegerAt(record, col.Item)); break;
    case TcxValueType::Float: cell.Value = Variant(dc_.NumberAt(record, col.Item)); break;
    case TcxValueType::DateTime: cell.Value = Variant(TDateTime{dc_.NumberAt(record, col.Item)}); break;
    case TcxValueType::Boolean: cell.Value = Variant(dc_.IntegerAt(record, col.Item) != 0); break;
  }
  if (col.ValueType == TcxValueType::DateTime)
    cell.Format = DateFormat(cell.Value.AsDateTime().value);
  else
    cell.Format = col.DisplayFormat;
  if (col.ValueType == TcxValueType::Integer && col.DisplayFormat.empty()) {
    dc_.GetDisplayText(record, col.Item, cell.Text);
    return;
  }
  // Formatting a number is the slow part of a row; the same values recur.
  double v = dc_.NumberAt(record, col.Item);
  auto bits = std::bit_cast<uint64_t>(v);
  auto& slots = cache_[column];
  if (slots.empty()) slots.resize(kCacheSize);
  CacheEntry& e = slots[static_cast<size_t>((bits * 0x9E3779B97F4A7C15ull) >> 54)];
  if (!e.used || e.bits != bits) {
    dc_.GetDisplayText(record, col.Item, e.text);
    e.bits = bits;
    e.used = true;
  }
  cell.Text = e.text;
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
  if (row < 0 || row > viewRows || (row == viewRows && !view_.OptionsView.Footer))
    throw EPlatformError("Row index out of bounds (" + std::to_string(row) + ")");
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
      for (int depth = 0; depth < 3; ++depth)
        if (row + kPrefetchAhead[depth] < viewRows) dc_.Prefetch(dc_.GetRow(row + kPrefetchAhead[depth]).Record, depth);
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

// ---- text ----

namespace {

void Pad(std::string& line, int spaces) {
  if (spaces > 0) line.append(static_cast<size_t>(spaces), ' ');
}

void RightTrim(std::string& s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
}

}  // namespace

void RenderText(const TcxCustomGridTableView& view, std::ostream& out) {
  TGridViewRows rows(view);
  const auto& cols = rows.Columns();
  int count = rows.Count();
  bool grouped = view.DataController()->GroupCount() > 0;
  int cellIndent = grouped ? 2 : 0;

  // First pass: the widest text of each column.
  std::vector<int> widths;
  for (const auto& c : cols) widths.push_back(DisplayWidth(c.Caption));
  TGridViewRow row;
  for (int i = 0; i < count; ++i) {
    rows.Get(i, row);
    for (size_t c = 0; c < row.Cells.size(); ++c) widths[c] = std::max(widths[c], DisplayWidth(row.Cells[c].Text));
  }
  int tableWidth = cellIndent;
  for (size_t c = 0; c < widths.size(); ++c) tableWidth += widths[c] + (c ? 2 : 0);
  std::string separator(static_cast<size_t>(std::max(tableWidth, 1)), '-');

  std::string line;
  auto cellsLine = [&](int indent, auto&& textOf) {
    line.clear();
    Pad(line, indent);
    for (size_t c = 0; c < cols.size(); ++c) {
      if (c) line += "  ";
      const std::string& t = textOf(c);
      int gap = widths[c] - DisplayWidth(t);
      if (cols[c].Alignment == TGridAlignment::Right) Pad(line, gap);
      line += t;
      if (cols[c].Alignment == TGridAlignment::Left) Pad(line, gap);
    }
    RightTrim(line);
    line += '\n';
    out << line;
  };

  cellsLine(cellIndent, [&](size_t c) -> const std::string& { return cols[c].Caption; });
  out << separator << '\n';
  for (int i = 0; i < count; ++i) {
    rows.Get(i, row);
    auto cellText = [&](size_t c) -> const std::string& { return row.Cells[c].Text; };
    switch (row.Kind) {
      case TGridRowKind::Group:
        line.assign(static_cast<size_t>(2 * row.Level), ' ');
        out << line << row.Text << '\n';
        break;
      case TGridRowKind::Data:
      case TGridRowKind::GroupFooter: cellsLine(cellIndent, cellText); break;
      case TGridRowKind::Footer:
        out << separator << '\n';
        cellsLine(cellIndent, cellText);
        break;
    }
  }
  out << separator << '\n';
}

std::string RenderText(const TcxCustomGridTableView& view) {
  std::ostringstream out;
  RenderText(view, out);
  return out.str();
}

// ---- CSV ----


void RenderCsv(const TcxCustomGridTableView& view, std::ostream& out) {
  TGridViewRows rows(view);
  const auto& cols = rows.Columns();
  std::string buf;
  buf.reserve(1 << 17);
  buf += "kind";
  for (const auto& c : cols) {
    buf += ',';
    AppendCsvField(buf, c.Caption);
  }
  buf += "\r\n";
  TGridViewRow row;
  int count = rows.Count();
  for (int i = 0; i < count; ++i) {
    rows.Get(i, row);
    buf += GridRowKindName(row.Kind);
    if (row.Kind == TGridRowKind::Group) {
      buf += ',';
      AppendCsvField(buf, row.Text);
      if (cols.size() > 1) buf.append(cols.size() - 1, ',');
    } else {
      for (const auto& cell : row.Cells) {
        buf += ',';
        AppendCsvField(buf, cell.Text);
      }
    }
    buf += "\r\n";
    if (buf.size() >= (1 << 16)) {
      out.write(buf.data(), static_cast<std::streamsize>(buf.size()));
      buf.clear();
    }
  }
  out.write(buf.data(), static_cast<std::streamsize>(buf.size()));
}

}  // namespace vcl
