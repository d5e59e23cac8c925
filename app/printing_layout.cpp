/*
 * Turns a grid view or a spreadsheet book into a Document: tables of cell texts with column
 * positions, and pages that are row ranges into those tables. LayOut picks the path by the
 * component's type, and either path fills a Table row by row, gives the row heights to a Paginator
 * and turns its starts into pages. The grid path also gathers running sums in that same pass, but
 * can put them on pages only once the breaks are known. The chart page comes last because it
 * reuses the title and lines the grid path has set.
 */
#include "app/printing_layout.h"

#include <algorithm>
#include <cstddef>
#include <stdexcept>

#include "platform/controls.h"
#include "platform/grid.h"
#include "platform/gridview.h"
#include "platform/report_heading.h"
#include "platform/numfmt.h"
#include "platform/spreadsheet.h"
#include "platform/text.h"
#include "platform/xls/workbook.h"

namespace app::printing {

namespace {

[[noreturn]] void Fail(const std::string& message) { throw std::runtime_error(message); }

// The index must not be negative: -1 would become a huge size_t, so callers test "no group" before
// they index.
size_t At(int i) { return static_cast<size_t>(i); }

}  // namespace

PageGeometry LandscapeA4() {
  PageGeometry g;
  // Points are 1/72 inch: 297 / 25.4 * 72 = 841.8898. With the default margin a captioned page has
  // 461.28 points of body, which is 32 rows of 14.
  g.width = 841.8898;  // 297 mm
  g.height = 595.2756;  // 210 mm
  return g;
}

double RowHeight(RowKind k) {
  switch (k) {
    case RowKind::Group: return kGroupHeight;
    case RowKind::Footer: return kTotalHeight;
    default: return kRowHeight;
  }
}

// Call this before pushing the row's texts, since it records where they begin. EndRows must follow
// the last row: it adds the closing offset that TextCount reads for that row.
void Table::BeginRow(RowKind k, int level) {
  kinds.push_back(k);
  levels.push_back(static_cast<uint8_t>(std::clamp(level, 0, 255)));
  firstText.push_back(static_cast<uint32_t>(texts.size()));
}

// ---- page breaks ----

void Paginator::Add(const Row& row) {
  rows_.push_back(row);
  // A new row makes the cached starts stale, so the next Starts() computes them again.
  done_ = false;
}

// Fills each page greedily, then steps back to a permitted break. With a page of 40 and three rows
// of 14, two rows fit and the starts are 0, 2; if row 1 keeps with the next, the break moves back
// and they are 0, 1. The result is cached, and the returned reference shows new contents after a
// later Add and Starts.
const std::vector<int>& Paginator::Starts() const {
  if (done_) return starts_;
  constexpr double kSlack = 1e-6;  // sums of fractional heights
  const int n = Rows();
  std::vector<double> sum(At(n) + 1, 0);  // sum[i]: the heights of rows [0, i)
  for (int i = 0; i < n; ++i) sum[At(i) + 1] = sum[At(i)] + rows_[At(i)].height;
  // Row 0 is a start even without rows, which gives an empty table its one page.
  starts_.assign(1, 0);
  int s = 0;
  while (s < n) {
    const double head = s > 0 ? rows_[At(s)].startExtra : 0;
    auto height = [&](int end) { return sum[At(end)] - sum[At(s)] + head; };
    // The first row that does not fit (or must start a page); at least one row stays.
    int e = s + 1;
    while (e < n && !rows_[At(e)].breakBefore && height(e + 1) <= page_ + kSlack) ++e;
    // The rest fits. No row follows, so no end height is charged.
    if (e == n) break;
    int b = -1;
    // A forced break wins over the keep rules and needs no room for an end height.
    if (rows_[At(e)].breakBefore) {
      b = e;
    } else {
      // The end height belongs to the row that would open the next page; `end` is at most e, which
      // is below n here, so that row exists.
      auto fits = [&](int end) { return height(end) + rows_[At(end)].endExtra <= page_ + kSlack; };
      // Walks back from the fullest page, so the first break that satisfies both neighbours is
      // also the latest one.
      for (int c = e; c > s && b < 0; --c)
        if (!rows_[At(c - 1)].keepWithNext && !rows_[At(c)].keepWithPrevious && fits(c)) b = c;
      // No break respects the keep rules, so they are dropped, but the end height must still fit.
      for (int c = e; c > s && b < 0; --c)
        if (fits(c)) b = c;
      // Not even one row fits with its extras. Taking it anyway moves s forward, without which the
      // loop would not end.
      if (b < 0) b = s + 1;
    }
    starts_.push_back(b);
    s = b;
  }
  done_ = true;
  return starts_;
}

// ---- grids ----

namespace {

// A digit of the 8-point rows and sums, with room to spare.
constexpr double kPointsPerDigit = 5.0;

// Spreads designed widths over the page width (or only shrinks them).
void PlaceColumns(Table& t, const std::vector<double>& widths, double available, bool stretch) {
  double total = 0;
  for (double w : widths) total += w;
  // Widths 100 and 300 over 800 points double when stretching and stay as they are otherwise; over
  // 200 points they halve either way. A zero total keeps scale 1 and avoids a division by zero.
  double scale = total > 0 && (stretch || total > available) ? available / total : 1.0;
  double x = t.indent;
  for (size_t i = 0; i < widths.size(); ++i) {
    t.columns[i].x = x;
    t.columns[i].width = widths[i] * scale;
    x += t.columns[i].width;
  }
}

// The table must already be in the document, because its row count closes the last page.
void AddPages(Document& doc, int tableIndex, const std::vector<int>& starts) {
  const int rows = doc.tables[At(tableIndex)].Rows();
  for (size_t p = 0; p < starts.size(); ++p) {
    Page page;
    page.table = tableIndex;
    page.first = starts[p];
    page.end = p + 1 < starts.size() ? starts[p + 1] : rows;
    doc.pages.push_back(std::move(page));
  }
}

// Group and grand-total splits become one kind here, so code that must tell them apart looks at
// the view's own row kind.
RowKind KindOf(vcl::TGridRowKind k) {
  switch (k) {
    case vcl::TGridRowKind::Group: return RowKind::Group;
    case vcl::TGridRowKind::Data: return RowKind::Data;
    case vcl::TGridRowKind::GroupFooter: return RowKind::GroupFooter;
    case vcl::TGridRowKind::Footer: return RowKind::Footer;
    case vcl::TGridRowKind::GroupSplit:
    case vcl::TGridRowKind::FooterSplit: return RowKind::Split;
  }
  return RowKind::Data;
}

// One pass over the rows as shown: texts kept, kinds kept, then the breaks.
void LayOutGrid(Document& doc, const vcl::TcxCustomGridTableView& view, const LayoutOptions& options, const PageGeometry& g) {
  vcl::TGridViewRows rows(view);
  // Totals that do not add up are never printed.
  doc.reconciled = rows.Reconcile();
  vcl::TReportHeading heading = vcl::ReportHeading(view, options.unitCode, options.printTime);
  doc.title = std::move(heading.Title);
  doc.lines = std::move(heading.Lines);

  Table t;
  const auto& cols = rows.Columns();
  const size_t ncols = cols.size();
  const int count = rows.Count();
  t.kinds.reserve(At(count));
  t.texts.reserve(At(count) * ncols);
  const bool running = options.groupPerPage;
  std::vector<int> groupOf(At(count), -1);   // the group row a row continues, -1 outside groups
  std::vector<double> totals;                // running: the group's sums up to each row, per column
  std::vector<std::string> formats(ncols);   // of the group footers' sums
  std::vector<bool> summed(ncols, false);
  if (running) totals.assign(At(count) * ncols, 0);
  // Columns of exact decimals run exactly, beside the doubles: one slot per
  // such column and row.
  std::vector<bool> decimal(ncols, false);
  std::vector<int> decimalSlot(ncols, -1), longestDecimal(ncols, 0);
  size_t decimalColumns = 0;
  for (size_t c = 0; c < ncols; ++c) {
    decimal[c] = cols[c].ValueType == vcl::TcxValueType::Float && rows.View().DataController()->KeepsDecimals(cols[c].Item);
    // Slots are handed out only for running sums; the widths below need just the `decimal` flag.
    if (decimal[c] && running) decimalSlot[c] = static_cast<int>(decimalColumns++);
  }
  std::vector<vcl::TBcdSum> decimalTotals(running ? At(count) * decimalColumns : 0);
  std::vector<Paginator::Row> plans(At(count));
  int maxLevel = 0, group = -1;
  vcl::TGridViewRow row;
  for (int r = 0; r < count; ++r) {
    rows.Get(r, row);
    const RowKind kind = KindOf(row.Kind);
    t.BeginRow(kind, row.Kind == vcl::TGridRowKind::Footer ? 0 : row.Level);
    if (kind == RowKind::Group) t.texts.push_back(row.Text);
    for (size_t c = 0; c < row.Cells.size(); ++c) {
      t.texts.push_back(row.Cells[c].Text);
      if (c < ncols && decimal[c]) longestDecimal[c] = std::max(longestDecimal[c], vcl::DisplayWidth(row.Cells[c].Text));
    }
    // Rows under a group sit one level deeper than its own row, so groups at levels 0 and 1 give 2
    // steps, an indent of 20 points.
    maxLevel = std::max(maxLevel, kind == RowKind::Group ? row.Level + 1 : row.Level);

    // Only an expanded top-level group can be continued on another page. Nested group rows leave
    // `group` as it is.
    if (kind == RowKind::Group && row.Level == 0) group = row.Expanded ? r : -1;
    // Grand totals belong to no group, so a page that opens with them repeats no group row.
    if (row.Kind == vcl::TGridRowKind::Footer || row.Kind == vcl::TGridRowKind::FooterSplit) group = -1;
    if (kind != RowKind::Group) groupOf[At(r)] = group;
    // The first non-null footer cell of a column marks it as summed and supplies the format for
    // its running sums.
    if (kind == RowKind::GroupFooter)
      for (size_t c = 0; c < ncols; ++c)
        if (!row.Cells[c].Value.IsNull() && !summed[c]) {
          summed[c] = true;
          formats[c] = row.Cells[c].Format;
        }
    if (running && group >= 0 && kind != RowKind::Group) {
      double* now = totals.data() + At(r) * ncols;
      // A row before always exists, as `group` is set only by an earlier row. The group row itself
      // holds zeros, from which the first data row starts.
      const double* before = now - ncols;  // the row before is in the same group
      for (size_t c = 0; c < ncols; ++c) {
        now[c] = before[c];
        // Footer and split rows only carry the sum on; adding their values too would count the
        // data twice. Data of 100 and 50 followed by a footer gives 100, 150, 150.
        if (kind == RowKind::Data && !row.Cells[c].Value.IsNull()) now[c] += row.Cells[c].Value.ToNumber();
        if (decimalSlot[c] < 0) continue;
        vcl::TBcdSum* exact = decimalTotals.data() + At(r) * decimalColumns + static_cast<size_t>(decimalSlot[c]);
        *exact = *(exact - decimalColumns);
        if (kind == RowKind::Data && row.Cells[c].Value.kind() == vcl::Variant::Kind::Decimal) exact->Add(row.Cells[c].Value.AsDecimal());
      }
    }

    Paginator::Row& plan = plans[At(r)];
    plan.height = RowHeight(kind);
    // An expanded group's row should not be left alone at the foot of a page, away from its first
    // row.
    plan.keepWithNext = kind == RowKind::Group && row.Expanded;
    plan.keepWithPrevious = kind == RowKind::GroupFooter || kind == RowKind::Footer || kind == RowKind::Split;
    plan.breakBefore = running && kind == RowKind::Group && row.Level == 0 && r > 0;
    if (groupOf[At(r)] >= 0) {
      // Reserves room for what a page inside a group adds: the repeated group row and, with
      // running sums, a line at the head and one at the foot. Such a page then holds 29 data rows,
      // as 30 + 29 * 14 + 14 = 450 fits in 461.28 and a 30th row makes 464.
      plan.startExtra = kGroupHeight + (running ? kRowHeight : 0);
      plan.endExtra = running ? kRowHeight : 0;
    }
  }
  t.EndRows();
  t.indent = kIndent * maxLevel;
  std::vector<double> widths;
  for (const auto& c : cols) {
    t.columns.push_back({c.Caption, 0, 0, c.Alignment == vcl::TGridAlignment::Right});
    // At least 1, so that a column without a width still gets a share.
    widths.push_back(std::max(c.Width, 1));
  }
  PlaceColumns(t, widths, g.usableWidth() - t.indent, true);
  // A figure cut short reads as another figure: a column of exact decimals
  // (whose figures may pass what its design width holds) widens until its
  // longest fits, the others narrowing to make room.
  double others = 0, wider = 0;
  std::vector<double> need(ncols, 0);
  for (size_t c = 0; c < ncols; ++c) {
    // Twelve digits need 12 * 5 + 2 * 2.5 + 1 = 66 points.
    need[c] = decimal[c] ? longestDecimal[c] * kPointsPerDigit + 2 * kPad + 1 : 0;
    if (need[c] > t.columns[c].width)
      wider += need[c];
    else
      others += widths[c];
  }
  const double available = g.usableWidth() - t.indent;
  // Widths are set so that the scaling in PlaceColumns brings each widened column back to exactly
  // its need. With 400 available, a need of 100 and others of 600, the width becomes 100 * 600 /
  // 300 = 200; the total of 800 scales by half, to 100 and 300. If the needs exceed the page, the
  // first placement stands. The loop compares against that placement, so the second call has to
  // come after it.
  if (wider > 0 && wider < available) {
    for (size_t c = 0; c < ncols; ++c)
      if (need[c] > t.columns[c].width) widths[c] = need[c] * others / (available - wider);
    PlaceColumns(t, widths, available, true);
  }
  doc.tables.push_back(std::move(t));
  const int tableIndex = static_cast<int>(doc.tables.size()) - 1;

  Paginator pager(g.bodyBottom() - g.bodyTop(true));
  for (const Paginator::Row& plan : plans) pager.Add(plan);
  // Pages from here on are this grid's; their sums are filled in below.
  const size_t firstPage = doc.pages.size();
  AddPages(doc, tableIndex, pager.Starts());

  // The running sums of the group, as of the end of row `last`, labelled
  // in the first column that holds no sum.
  auto runningTexts = [&](int last, const char* label) {
    std::vector<std::string> texts(ncols);
    bool labelled = false;
    for (size_t c = 0; c < ncols; ++c) {
      // The exact decimal sum is preferred, and the double serves when there is no slot or the sum
      // is not exact.
      if (summed[c])
        if (const int slot = decimalSlot[c]; slot >= 0 && decimalTotals[At(last) * decimalColumns + static_cast<size_t>(slot)].Exact())
          texts[c] = vcl::FormatBcd(formats[c], decimalTotals[At(last) * decimalColumns + static_cast<size_t>(slot)].Value());
        else
          texts[c] = vcl::FormatFloat(formats[c], totals[At(last) * ncols + c]);
      else if (!labelled) {
        texts[c] = label;
        labelled = true;
      }
    }
    return texts;
  };
  const bool anySummed = std::find(summed.begin(), summed.end(), true) != summed.end();
  for (size_t p = firstPage; p < doc.pages.size(); ++p) {
    Page& page = doc.pages[p];
    // The range test comes first because an empty grid still has a page but no entry in groupOf.
    if (page.first < page.end && groupOf[At(page.first)] >= 0) {
      page.continued = groupOf[At(page.first)];
      if (running && anySummed) page.broughtForward = runningTexts(page.first - 1, kBroughtForward);
    }
    // The next page starts at page.end, so its brought-forward line shows the same sums as this
    // carried-forward one.
    if (running && anySummed && page.end < count && groupOf[At(page.end)] >= 0) page.carriedForward = runningTexts(page.end - 1, kCarriedForward);
  }
}

// ---- spreadsheet books ----

void LayOutSheet(Document& doc, vcl::TcxSpreadSheetBook& book, int index, const PageGeometry& g) {
  vcl::TcxSSBookSheet* sheet = book.GetPage(index);
  const int lastCol = sheet->LastCol(), lastRow = sheet->LastRow();
  // An empty sheet adds neither a table nor a page.
  if (lastCol < 0 || lastRow < 0) return;
  const xls::Sheet& stored = book.Workbook().GetSheet(static_cast<size_t>(index));
  Table t;
  t.subtitle = sheet->Caption();
  t.captions = false;
  const size_t ncols = static_cast<size_t>(lastCol) + 1;
  t.columns.resize(ncols);
  // Columns the sheet gives a width keep it; the others fit their longest
  // text, counted in terminal columns (a Chinese character is two), so
  // that nothing is measured twice.
  std::vector<double> storedChars(ncols);
  std::vector<int> longest(ncols, 0);
  for (size_t c = 0; c < ncols; ++c) storedChars[c] = stored.ColumnWidth(static_cast<uint32_t>(c));
  Paginator pager(g.bodyBottom() - g.bodyTop(false));
  for (int r = 0; r <= lastRow; ++r) {
    t.BeginRow(RowKind::Sheet, 0);
    for (int c = 0; c <= lastCol; ++c) {
      std::string text = sheet->CellText(c, r);
      if (!text.empty()) longest[At(c)] = std::max(longest[At(c)], vcl::DisplayWidth(text));
      // Numbers stand right and text left, cell by cell, as in the sheet.
      bool number = false;
      if (!text.empty()) {
        const vcl::Variant::Kind k = sheet->CellValue(c, r).kind();
        number = k == vcl::Variant::Kind::Integer || k == vcl::Variant::Kind::Float;
      }
      t.texts.push_back(std::move(text));
      // Pushed once per text, empty ones included, so that rightCells and texts share their
      // indexes.
      t.rightCells.push_back(number);
    }
    pager.Add(kRowHeight, false);
  }
  t.EndRows();
  constexpr double kPointsPerChar = 5.0, kPointsPerColumn = 4.2, kDefaultChars = 8.43, kWidest = 240;
  std::vector<double> widths(ncols);
  // A stored width of 10 characters gives 50 points. Without one, a longest text of 20 gives 20 *
  // 4.2 + 6 = 90, an empty column gets the minimum of 42.15, and long texts stop at 240.
  for (size_t c = 0; c < ncols; ++c)
    widths[c] = storedChars[c] > 0 ? storedChars[c] * kPointsPerChar
                                    : std::clamp(longest[c] * kPointsPerColumn + 2 * kPad + 1, kDefaultChars * kPointsPerChar, kWidest);
  // Without stretching, a narrow sheet keeps its size and only one wider than the page shrinks.
  PlaceColumns(t, widths, g.usableWidth(), false);
  doc.tables.push_back(std::move(t));
  AddPages(doc, static_cast<int>(doc.tables.size()) - 1, pager.Starts());
}

// A summary, every group folded to its line, ends with the picture of the
// run; a grid with nothing to chart (no summed amount and head count)
// prints without one.
void AddChartPage(Document& doc, const vcl::TcxCustomGridTableView& view) {
  const vcl::TcxDataController& dc = *view.DataController();
  if (dc.GroupCount() == 0) return;
  // One expanded group is enough to leave the chart out.
  for (int g = 0; g < dc.GroupCount(); ++g)
    if (dc.GroupExpanded(g)) return;
  ChartColumns columns;
  try {
    columns = ChartColumnsOf(view);
  } catch (const std::exception&) {
    return;
  }
  // Outside the try on purpose: a grid without chartable columns is skipped quietly, but an error
  // while building the chart reaches LayOut's caller.
  doc.chart = BuildChart(view, columns, {doc.title, doc.lines});
  Page page;
  page.chart = true;
  doc.pages.push_back(page);
}

const vcl::TForm* OwnerForm(const vcl::TComponent* c) {
  // The search starts at the owner, so the component itself is not considered.
  for (const vcl::TComponent* o = c ? c->Owner() : nullptr; o; o = o->Owner())
    if (auto* f = dynamic_cast<const vcl::TForm*>(o)) return f;
  return nullptr;
}

}  // namespace

Document LayOut(vcl::TComponent* component, const LayoutOptions& options, const PageGeometry& g) {
  if (!component) Fail("没有要打印的内容");
  Document doc;
  if (auto* grid = dynamic_cast<vcl::TcxGrid*>(component)) {
    auto* view = dynamic_cast<vcl::TcxCustomGridTableView*>(grid->ActiveView());
    if (!view) Fail("表格 " + grid->Name() + " 没有可打印的表格视图");
    LayOutGrid(doc, *view, options, g);
    // Must follow LayOutGrid, whose title and lines the chart takes over.
    AddChartPage(doc, *view);
  } else if (auto* book = dynamic_cast<vcl::TcxSpreadSheetBook*>(component)) {
    doc.title = options.title;
    // The title falls back from the options to the owning form's caption, then to a fixed word.
    if (doc.title.empty())
      if (const vcl::TForm* form = OwnerForm(component)) doc.title = form->Caption();
    if (doc.title.empty()) doc.title = "报表";
    if (!options.unitCode.empty()) doc.lines.push_back("单位：" + options.unitCode);
    if (!options.printTime.empty()) doc.lines.push_back("打印时间：" + options.printTime);
    for (int i = 0; i < book->PageCount(); ++i) LayOutSheet(doc, *book, i, g);
    // A book with only empty sheets still yields one blank page, and the table added here gives
    // that page's index 0 something to refer to.
    if (doc.pages.empty()) {
      doc.tables.emplace_back();
      doc.tables.back().captions = false;
      doc.pages.push_back({});
    }
  } else {
    Fail("不能打印组件 " + component->Name() + "：只能打印表格和电子表格");
  }
  return doc;
}

}  // namespace app::printing
