/*
 * Renders a grid view as plain text in fixed-width columns. RenderText goes over the rows twice
 * with one set of readers: the first pass measures and leaves the widest texts in each reader's
 * `widths`, the second writes the lines. The readers' widths have to be merged, with the captions
 * counted in, before anything is written, because padding, separator and group rows all depend on
 * the final figures.
 */
#include "platform/grid_render.h"

#include <sstream>

#include "platform/grid_render_blocks.h"

namespace vcl {

using namespace render;

namespace {

// Appends a cell padded to `width` columns (cut when wider), aligned.
void AppendCell(std::string& line, std::string_view text, const TextTraits& shown, int width, bool right,
                std::string& scratch) {
  // `shown` has to describe this same `text`: the padding below trusts its width to be that of the
  // visible form appended.
  std::string_view visible = text;
  if (!shown.visible) {
    scratch.clear();
    AppendVisibleText(scratch, text);
    visible = scratch;
  }
  // The fitted text may end short of `width`, so what was appended is measured and the rest
  // filled: 9 columns used of 10 leave one space. Cut text starts at the left even in a
  // right-aligned column.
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

void RenderText(const TcxCustomGridTableView& view, std::ostream& out, const TTextOptions& options) {
  const TGridViewRows rows(view);
  const auto& cols = rows.Columns();
  const int count = rows.Count();
  const TcxDataController& dc = *view.DataController();
  const int cellIndent = dc.GroupCount() > 0 ? 2 : 0;
  auto readers = Readers<TextReader>(rows, RenderThreads(options.Threads, count));

  // First pass: the widest text of each column, capped. When every record
  // shows, data cells are measured in record order, which walks memory
  // straight instead of jumping from group to group.
  bool everyRecordShown = true;
  // Without groups the loop does not run and the flag stays true.
  for (int g = 0; g < dc.GroupCount() && everyRecordShown; ++g) everyRecordShown = dc.GroupExpanded(g);
  auto none = [](const std::string&) {};
  if (everyRecordShown)
    InBlocks(dc.RecordCount(), readers, [](TextReader& r, int from, int to, std::string&) {
      for (int record = from; record < to; ++record) r.MeasureRecord(record);
    }, none);
  InBlocks(count, readers, [everyRecordShown](TextReader& r, int from, int to, std::string&) {
    for (int i = from; i < to; ++i) {
      // Data rows are measured here only when some group is collapsed; otherwise the record pass
      // has done it. Other rows are measured by their Cells, so a group row's Text does not widen
      // a column.
      if (const int record = r.rows.DataRecordAt(i, !everyRecordShown); record >= 0) {
        if (!everyRecordShown) r.MeasureRecord(record);
        continue;
      }
      r.rows.Get(i, r.row);
      for (size_t c = 0; c < r.row.Cells.size(); ++c) r.Widen(c, Measure(r.row.Cells[c].Text).width);
    }
  }, none);
  std::vector<int> widths(cols.size(), 0);
  // A reader may have seen only some of the blocks, so its widths are partial; the largest among
  // the readers counts.
  for (const auto& r : readers)
    for (size_t c = 0; c < cols.size(); ++c) widths[c] = std::max(widths[c], r->widths[c]);
  for (size_t c = 0; c < cols.size(); ++c)
    widths[c] = std::max(widths[c], std::min(kMaxTextColumnWidth, Measure(cols[c].Caption).width));
  // Grouped, with two columns 5 and 7 wide: 2 + 5 + (7 + 2) = 16.
  int tableWidth = cellIndent;
  for (size_t c = 0; c < widths.size(); ++c) tableWidth += widths[c] + (c ? 2 : 0);
  // A group row's line is as wide as the table, and never narrower than
  // two full columns.
  const int groupWidth = std::max(tableWidth, 2 * kMaxTextColumnWidth);
  const std::string separator(static_cast<size_t>(std::max(tableWidth, 1)), '-');

  // Writes one line of cells. Trimming begins at `start`, so lines already in the buffer keep
  // their ends.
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
          // The indent is taken out of the group's width, so deeper levels do not run past it:
          // with a groupWidth of 80, level 2 indents by 4 and leaves 76 for the text.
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

}  // namespace vcl
