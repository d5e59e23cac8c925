#include "platform/grid_render.h"

#include "platform/grid_render_blocks.h"

namespace vcl {

using namespace render;

namespace {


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
  if (grouping && grouping->GetVisible()) grouping = nullptr;
  const int count = rows.Count();
  auto readers = Readers<CsvReader>(rows, RenderThreads(options.Threads, count));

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
