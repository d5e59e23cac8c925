// The grid export on the benchmark table: a grid of 65,000 rows x 14
// columns holding the same cells as the writers' benchmark, with the
// report's heading above it and a footer of sums, written by the export
// (widths, SUBTOTAL formulas, outline, the file read back and checked).
//   bench_export OUT.xls   prints "export: N ms" (the export alone; OUT.xlsx
//                          exports as Office Open XML)
#include <chrono>
#include <cstdio>
#include <string>

#include "bench/xls/data.h"
#include "platform/grid.h"
#include "platform/gridexport.h"

using namespace vcl;

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUT.xls\n", argv[0]);
    return 2;
  }
  Owned<TComponent> form(new TComponent);
  auto* grid = new TcxGrid(form.get());
  auto* view = new TcxGridTableView(form.get());
  auto* level = new TcxGridLevel(form.get());
  level->Caption = "组合销售明细表";
  level->SetGridView(view);
  grid->AddLevel(level);
  view->Report.Lines = {"销售日期：2026-10-01 至 2026-10-31", "全部旅行社"};
  view->OptionsView.Footer = true;
  auto& summary = view->DataController()->Summary();
  for (int c = 0; c < kBenchCols; ++c) {
    auto* col = new TcxGridColumn(form.get());
    col->SetCaption("列" + std::to_string(c + 1));
    const int kind = BenchKind(c);
    col->DataBinding.ValueType = kind == 0 ? "Integer" : kind == 3 ? "Float" : "String";
    col->SetGridView(view);
    if (kind == 0 || kind == 3) summary.FooterSummaryItems.push_back({col, TcxSummaryKind::skSum, "0.00", TcxSummaryPosition::spFooter});
  }
  auto& dc = *view->DataController();
  dc.BeginUpdate();
  dc.SetRecordCount(kBenchRows);
  char buf[64];
  for (int r = 0; r < kBenchRows; ++r)
    for (int c = 0; c < kBenchCols; ++c) {
      switch (BenchKind(c)) {
        case 0: dc.SetValue(r, c, Variant(static_cast<int64_t>(BenchInt(r, c)))); break;
        case 3: dc.SetValue(r, c, Variant(BenchFloat(r, c))); break;
        default: BenchText(r, c, buf, sizeof buf); dc.SetText(r, c, buf); break;
      }
    }
  dc.EndUpdate();
  dc.GetRowCount();  // the grid is built before the clock starts

  auto t0 = std::chrono::steady_clock::now();
  ExportGrid4ToExcel(argv[1], grid, true, true, true, "330100", "xls", false);
  double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  std::printf("export: %.1f ms\n", ms);
  return 0;
}
