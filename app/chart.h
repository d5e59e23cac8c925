// The picture of a report run: the agencies' amounts as bars, largest
// first, and the days of the period as a line, made from the grid's own
// groups and lines (no query of its own). Its numbers are the grid's
// reconciled sums: a chart whose bars or days do not add up to the
// footer's total is refused, never drawn. Knows no toolkit: chart_paint.h
// draws it.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/datetime.h"
#include "platform/variant.h"
#include "platform/report_heading.h"
#include "platform/report_heading.h"

namespace vcl {
class TcxGridColumn;
class TcxCustomGridTableView;
}  // namespace vcl

namespace app {

// The bars shown one by one; the rest stand in one bar "其他（N 家）".
inline constexpr int kChartBars = 15;
// A bar's label is cut to this many columns (wide characters count two).
inline constexpr int kChartLabelWidth = 24;

struct ChartBar {
  std::string label;       // as the grid shows the agency, cut with "…"
  double amount = 0;
  vcl::Variant sum;        // the amount as the grid sums it: a decimal column's exactly
  int64_t heads = 0;
  std::string amountText;  // as the sums are shown ("3456.0元", "44616.95元")
  std::string headsText;   // "12人"
  int agencies = 1;        // the "other" bar: how many it holds
};

struct ChartDay {
  vcl::TDateTime day;
  double amount = 0;
  int64_t heads = 0;
  bool weekend = false;
};

struct ChartData {
  vcl::TReportHeading heading;  // title and lines, as every output has them
  std::vector<ChartBar> bars;   // largest first; the "other" bar last
  std::vector<ChartDay> days;   // every day of the period, in order
  std::string totalText;        // the footer's amount as shown
  bool Empty() const { return bars.empty(); }
};

// The columns the chart reads: the summed amount and head count, and the
// sale date ("yyyy-mm-dd" text or dates).
struct ChartColumns {
  const vcl::TcxGridColumn* amount = nullptr;
  const vcl::TcxGridColumn* heads = nullptr;
  const vcl::TcxGridColumn* date = nullptr;
};

// The columns of a view the chart reads: the columns summed in its group
// rows (the decimal one the amount, the whole one the head count) and its
// first visible column of dates (dates, or "yyyy-mm-dd" text). Throws
// EPlatformError naming what the view lacks.
ChartColumns ChartColumnsOf(const vcl::TcxCustomGridTableView& view);

// The chart of the view's rows as they stand. Throws EPlatformError when
// the bars or the days do not add up to the footer's total, or when the
// view lacks a group summary of the amount or the head count.
ChartData BuildChart(const vcl::TcxCustomGridTableView& view, const ChartColumns& columns,
                     const vcl::TReportHeading& heading);

// Where an empty run's chart says so.
inline constexpr const char* kChartEmptyText = "没有符合条件的销售记录";

}  // namespace app
