/*
 * Picks the amount, head count and date columns of a grouped grid view, then turns its sums and
 * records into the bars and days of a chart. The two public functions run in that order, the
 * second taking the columns the first found. Bars come from the group rows' sums and days from the
 * single records, so the two halves are added up independently. Each half is compared with the
 * footer as formatted text, in the footer's own pattern, and a difference ends in an
 * EPlatformError instead of a chart.
 */
#include "app/chart.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "platform/grid.h"
#include "platform/numfmt.h"
#include "platform/object.h"
#include "platform/text.h"

namespace app {

namespace {

using vcl::TcxSummaryItem;

// The view's summary item of `column` in `items`, the one shown in the
// group row first (it carries the unit: "0.0元", "0人").
int SummaryItemOf(const std::vector<TcxSummaryItem>& items, const vcl::TcxGridColumn* column, bool groupRowFirst) {
  // With groupRowFirst, a sum placed in the group row wins even over an earlier sum elsewhere, and
  // the first sum at any position is the fallback. Without it the first sum is taken. The result
  // is -1 when the column has no sum, which BuildChart must check before using it as an index.
  int found = -1;
  for (size_t i = 0; i < items.size(); ++i) {
    const TcxSummaryItem& it = items[i];
    if (it.Column != column || it.Kind != vcl::TcxSummaryKind::skSum) continue;
    if (!groupRowFirst || it.Position == vcl::TcxSummaryPosition::spGroup) return static_cast<int>(i);
    if (found < 0) found = static_cast<int>(i);
  }
  return found;
}

// A value that cannot be rounded to an int64_t counts as 0 here; no error is raised.
int64_t Whole(double v) {
  int64_t n = 0;
  return vcl::TryRoundInteger(v, n) ? n : 0;
}

bool Weekend(vcl::TDateTime d) {
  // Day 0 (1899-12-30) was a Saturday.
  const int64_t n = static_cast<int64_t>(std::floor(d.value));
  // Remainders 0 and 1 are thus Saturday and Sunday. Adding 7 keeps the remainder of a day before
  // day 0 from being negative: day -6 gives -6, then 1, a Sunday.
  const int64_t w = ((n % 7) + 7) % 7;
  return w == 0 || w == 1;
}

// The period a run's heading names ("销售日期：A 至 B"), when it names one.
bool HeadingPeriod(const vcl::TReportHeading& heading, vcl::TDateTime& from, vcl::TDateTime& to) {
  // The first line that starts with the lead text decides the result; later lines are not tried
  // when it fails to parse. A period whose start lies after its end is turned down as well.
  static const std::string kLead = "销售日期：", kTo = " 至 ";
  for (const std::string& line : heading.Lines) {
    if (line.rfind(kLead, 0) != 0) continue;
    const size_t at = line.find(kTo, kLead.size());
    if (at == std::string::npos) return false;
    return vcl::TryParseDateTime(line.substr(kLead.size(), at - kLead.size()), from) &&
           vcl::TryParseDateTime(line.substr(at + kTo.size()), to) && from <= to;
  }
  return false;
}

[[noreturn]] void Refuse(const std::string& what, const std::string& chart, const std::string& total) {
  throw vcl::EPlatformError("图表合计不符：" + what + " " + chart + "，合计 " + total);
}

}  // namespace

ChartColumns ChartColumnsOf(const vcl::TcxCustomGridTableView& view) {
  const vcl::TcxDataController& dc = *view.DataController();
  ChartColumns found;
  for (const TcxSummaryItem& it : dc.Summary().DefaultGroupSummaryItems) {
    if (!it.Column || it.Kind != vcl::TcxSummaryKind::skSum || it.Position != vcl::TcxSummaryPosition::spGroup) continue;
    const vcl::TcxValueType type = dc.ItemValueType(it.Column->Index());
    // The value type alone tells the two sums apart, and the first of each type wins, so the order
    // of the summary items matters when several columns are summed.
    if (type == vcl::TcxValueType::Float && !found.amount) found.amount = it.Column;
    if (type == vcl::TcxValueType::Integer && !found.heads) found.heads = it.Column;
  }
  for (const vcl::TcxGridColumn* c : view.VisibleColumns()) {
    const int item = c->Index();
    const vcl::TcxValueType type = dc.ItemValueType(item);
    // The first match in visible order ends the search. A text column is judged by its first
    // non-null value, so one that holds nothing but nulls is passed over.
    if (type == vcl::TcxValueType::DateTime) {
      found.date = c;
      break;
    }
    if (type != vcl::TcxValueType::String) continue;
    // A text column of dates: its first value reads as one.
    int r = 0;
    while (r < dc.RecordCount() && dc.IsNullAt(r, item)) ++r;
    vcl::TDateTime d;
    const std::string_view text = r < dc.RecordCount() ? dc.TextAt(r, item) : std::string_view();
    // The length is tested first, which keeps the indexes 4 and 7 in range. A ten-character date
    // like "2024-10-31" passes; one with a time behind it is too long.
    if (text.size() == 10 && text[4] == '-' && text[7] == '-' && vcl::TryParseDateTime(text, d)) {
      found.date = c;
      break;
    }
  }
  if (!found.amount || !found.heads) throw vcl::EPlatformError("图表需要金额和人数的分组合计");
  // Without records a text column has no value to judge, so a missing date is accepted. BuildChart
  // returns before it needs the date column in that case.
  if (!found.date && dc.RecordCount() > 0) throw vcl::EPlatformError("图表需要销售日期列");
  return found;
}

ChartData BuildChart(const vcl::TcxCustomGridTableView& view, const ChartColumns& columns,
                     const vcl::TReportHeading& heading) {
  if (!columns.amount || !columns.heads) throw vcl::EPlatformError("图表缺少金额或人数列");
  const vcl::TcxDataController& dc = *view.DataController();
  const vcl::TcxDataSummary& summary = dc.Summary();
  const int groupAmount = SummaryItemOf(summary.DefaultGroupSummaryItems, columns.amount, true);
  const int groupHeads = SummaryItemOf(summary.DefaultGroupSummaryItems, columns.heads, true);
  const int footerAmount = SummaryItemOf(summary.FooterSummaryItems, columns.amount, false);
  const int footerHeads = SummaryItemOf(summary.FooterSummaryItems, columns.heads, false);
  if (groupAmount < 0 || groupHeads < 0 || footerAmount < 0 || footerHeads < 0)
    throw vcl::EPlatformError("图表需要金额和人数的分组合计与总计");
  // Every figure in the patterns the grid shows its sums with (two
  // decimals where the run carries 分).
  const std::string& amountFormat = summary.GroupSummaryFormat(groupAmount);
  const std::string& headsFormat = summary.GroupSummaryFormat(groupHeads);
  const std::string& totalFormat = summary.FooterSummaryFormat(footerAmount);
  const std::string& totalHeadsFormat = summary.FooterSummaryFormat(footerHeads);

  // Amounts as the grid sums them: exactly where its column keeps decimals.
  struct AmountSum {
    // Each non-null value goes into the wide sum, and decimals also into the exact one. Value()
    // prefers the exact sum when a decimal was added and that sum still reports itself exact, and
    // falls back to the wide one otherwise.
    vcl::TKahanSum wide;
    vcl::TBcdSum exact;
    bool decimals = false;
    void Add(const vcl::Variant& v) {
      if (v.IsNull()) return;
      if (v.kind() == vcl::Variant::Kind::Decimal) decimals = true, exact.Add(v.AsDecimal());
      wide.Add(v.ToNumber());
    }
    vcl::Variant Value() const { return decimals && exact.Exact() ? vcl::Variant(exact.Value()) : vcl::Variant(wide.Value()); }
  };
  // A decimal is formatted as it is, because a detour through double could change the digits that
  // the comparison with the footer looks at.
  const auto shownAs = [](const std::string& format, const vcl::Variant& v) {
    return v.kind() == vcl::Variant::Kind::Decimal ? vcl::FormatBcd(format, v.AsDecimal()) : vcl::FormatFloat(format, v.ToNumber());
  };

  ChartData chart;
  chart.heading = heading;
  // The chart goes back with its heading but no bars, so Empty() holds. This must precede the
  // checks below, which would refuse a view without groups or a date column.
  if (dc.RecordCount() == 0) return chart;
  chart.totalText = summary.FooterSummaryText(footerAmount);
  const std::string totalHeadsText = summary.FooterSummaryText(footerHeads);

  // The bars: one per group, from the group rows' own sums.
  std::vector<ChartBar> all;
  AmountSum barsAmount;
  vcl::TWholeSum barsHeads;
  for (int g = 0; g < dc.GroupCount(); ++g) {
    ChartBar bar;
    const std::string name = vcl::VisibleText(dc.GroupValue(g).ToText());
    vcl::AppendFitted(bar.label, name.empty() ? "（空）" : name, kChartLabelWidth);
    bar.sum = summary.GroupSummaryValue(g, groupAmount);
    // The double serves for sorting and drawing; the sum beside it is what gets added up and
    // shown.
    bar.amount = bar.sum.ToNumber();
    bar.heads = Whole(summary.GroupSummaryValue(g, groupHeads).ToNumber());
    barsAmount.Add(bar.sum);
    barsHeads.Add(bar.heads);
    all.push_back(std::move(bar));
  }
  if (all.empty()) throw vcl::EPlatformError("图表需要按旅行社分组的统计");
  // Texts are compared, not numbers, so differences below the shown precision pass: under "0.0元",
  // 1234.01 and 1234.02 both read "1234.0元".
  if (const std::string shown = shownAs(totalFormat, barsAmount.Value()); shown != chart.totalText)
    Refuse("各旅行社金额之和", shown, chart.totalText);
  if (const std::string shown = vcl::FormatFloat(totalHeadsFormat, barsHeads.Value()); shown != totalHeadsText)
    Refuse("各旅行社人数之和", shown, totalHeadsText);

  // Stable, so agencies with equal amounts keep the order of the grid's groups.
  std::stable_sort(all.begin(), all.end(), [](const ChartBar& a, const ChartBar& b) { return a.amount > b.amount; });
  // Sixteen agencies are all shown, since folding a single one would save no bar. With 20, the
  // first 15 stay and the last bar holds 5. The folded ones must be summed before resize drops
  // them.
  if (all.size() > static_cast<size_t>(kChartBars) + 1) {
    ChartBar other;
    AmountSum amount;
    vcl::TWholeSum heads;
    for (size_t i = kChartBars; i < all.size(); ++i) amount.Add(all[i].sum), heads.Add(all[i].heads);
    other.sum = amount.Value();
    other.amount = other.sum.ToNumber();
    other.heads = heads.Exact() ? heads.Integer() : Whole(heads.Value());
    other.agencies = static_cast<int>(all.size() - kChartBars);
    other.label = "其他（" + std::to_string(other.agencies) + " 家）";
    all.resize(kChartBars);
    all.push_back(std::move(other));
  }
  // The texts are made after the folding so that the "other" bar gets them too.
  for (ChartBar& bar : all) {
    bar.amountText = shownAs(amountFormat, bar.sum);
    bar.headsText = vcl::FormatFloat(headsFormat, static_cast<double>(bar.heads));
  }
  chart.bars = std::move(all);

  // The days: every line's amount and head count under its sale date.
  if (!columns.date) throw vcl::EPlatformError("图表缺少销售日期列");
  const int dateItem = columns.date->Index(), amountCol = columns.amount->Index(), headsCol = columns.heads->Index();
  const bool dateIsText = dc.ItemValueType(dateItem) == vcl::TcxValueType::String;
  struct Sums {
    AmountSum amount;
    vcl::TWholeSum heads;
  };
  const bool decimals = dc.KeepsDecimals(columns.amount->Index());
  std::map<int64_t, Sums> byDay;
  // The text column holds each distinct date once: a date's text is found
  // again by where it is kept.
  const char* lastText = nullptr;
  size_t lastSize = 0;
  // Kept across rows, which works because inserting into a std::map does not move its existing
  // elements.
  Sums* last = nullptr;
  for (int r = 0; r < dc.RecordCount(); ++r) {
    // A row left out here, or below for a date that does not parse, is missing from the days' sum,
    // so an amount it carries shows up in the check against the footer.
    if (dc.IsNullAt(r, dateItem)) continue;
    Sums* sums;
    if (dateIsText) {
      const std::string_view text = dc.TextAt(r, dateItem);
      if (last && text.data() == lastText && text.size() == lastSize) {
        sums = last;
      } else {
        vcl::TDateTime d;
        if (!vcl::TryParseDateTime(text.substr(0, 10), d)) continue;
        // The floor drops the time of day, so all sales of one date share a key.
        sums = &byDay[static_cast<int64_t>(std::floor(d.value))];
        last = sums, lastText = text.data(), lastSize = text.size();
      }
    } else {
      sums = &byDay[static_cast<int64_t>(std::floor(dc.NumberAt(r, dateItem)))];
    }
    if (vcl::TBcd d; decimals && dc.DecimalAt(r, amountCol, d))
      sums->amount.Add(vcl::Variant(d));
    else if (!dc.IsNullAt(r, amountCol))
      sums->amount.Add(vcl::Variant(dc.NumberAt(r, amountCol)));
    if (!dc.IsNullAt(r, headsCol)) sums->heads.Add(dc.IntegerAt(r, headsCol));
  }
  vcl::TDateTime from, to;
  // The heading's period comes first because it can reach beyond the first and last sale.
  // Otherwise the smallest and largest keys of the ordered map bound the days.
  if (!HeadingPeriod(heading, from, to) && !byDay.empty())
    from.value = static_cast<double>(byDay.begin()->first), to.value = static_cast<double>(byDay.rbegin()->first);
  AmountSum daysAmount;
  // Walks the calendar, not the map: sales on the 1st and 3rd give three days, the middle one with
  // zeros. Sales outside the period are not visited and so are missing from daysAmount.
  for (int64_t d = static_cast<int64_t>(std::floor(from.value)); d <= static_cast<int64_t>(std::floor(to.value)); ++d) {
    ChartDay day;
    day.day.value = static_cast<double>(d);
    day.weekend = Weekend(day.day);
    if (auto it = byDay.find(d); it != byDay.end()) {
      daysAmount.Add(it->second.amount.Value());
      day.amount = it->second.amount.Value().ToNumber();
      day.heads = it->second.heads.Exact() ? it->second.heads.Integer() : Whole(it->second.heads.Value());
    }
    chart.days.push_back(day);
  }
  if (const std::string shown = shownAs(totalFormat, daysAmount.Value()); shown != chart.totalText)
    Refuse("各日金额之和", shown, chart.totalText);
  return chart;
}

}  // namespace app
