// The report's workload on the grid engine: 1,000,000 sale lines x 14
// columns written as text (as the query hands them over) inside one update,
// grouped by agency with head-count and amount sums, then rendered as CSV.
//
//   grid_bench [--records=N] [--benchmark_...]
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <streambuf>
#include <string>
#include <vector>

#include "platform/grid.h"
#include "platform/grid_render.h"
#include "platform/gridview.h"

using namespace vcl;

namespace {

// Global because the benchmark functions receive only their State. main sets it before any of them
// runs.
int g_records = 1000000;

// A peak for the process, not for one benchmark: a later benchmark cannot report less than an
// earlier one in the same run.
double PeakRssMb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_maxrss) / 1024.0;  // kB on Linux
}

// Counts what is written and drops it, so that the rendering is measured
// and not the disk.
class CountingBuf : public std::streambuf {
 public:
  size_t bytes = 0;

 protected:
  // Returning n reports the whole block as accepted; a smaller count would put the stream into a
  // failed state and stop the output.
  std::streamsize xsputn(const char*, std::streamsize n) override {
    bytes += static_cast<size_t>(n);
    return n;
  }
  // The buffer has no put area, so characters written singly arrive here, one call each.
  int overflow(int c) override {
    ++bytes;
    return c;
  }
};

// Built by each benchmark before its timed loop, so that composing these strings is not measured.
struct Vocab {
  std::vector<std::string> agencies, models, sites, clerks, payments, dates, playDates;
  Vocab() {
    const char* cities[] = {"杭州", "上海", "北京", "苏州", "南京", "宁波", "广州", "深圳", "成都", "武汉", "西安", "厦门", "青岛", "长沙", "郑州"};
    const char* kinds[] = {"春秋国际", "中国青年", "康辉", "中旅", "国旅", "携程", "途牛", "光大", "海外", "金桥",
                           "假日", "阳光", "山水", "之江", "太湖", "西湖", "运河", "东方", "华夏", "远航"};
    for (const char* c : cities)
      for (const char* k : kinds) agencies.push_back(std::string(c) + k + "旅行社");  // 300
    const char* ticket[] = {"成人票", "儿童票", "老人票", "学生票", "团体票", "夜场票", "联票", "年卡"};
    const char* variant[] = {"", "(淡季)", "(旺季)", "(网络)", "(协议)"};
    for (const char* t : ticket)
      for (const char* v : variant) models.push_back(std::string(t) + v);  // 40
    for (int i = 1; i <= 10; ++i) sites.push_back("景区" + std::to_string(i));
    for (int i = 1; i <= 50; ++i) clerks.push_back("售票员" + std::to_string(i));
    payments = {"现金", "银行卡", "支付宝", "微信", "挂账"};
    char buf[32];
    for (int d = 0; d < 366; ++d) {
      std::snprintf(buf, sizeof buf, "2024-%02d-%02d", d / 31 % 12 + 1, d % 28 + 1);
      dates.push_back(buf);
      // Shifted from the sale date by separate offsets for month and day: index 0 gives 2024-01-06
      // 09:30:00 beside a sale date of 2024-01-01.
      std::snprintf(buf, sizeof buf, "2024-%02d-%02d 09:30:00", (d + 3) / 31 % 12 + 1, (d + 5) % 28 + 1);
      playDates.push_back(buf);
    }
  }
};

// The form comes first because the view's initialiser needs it as owner. The column pointers in
// cols are plain references into the view and are not freed here.
struct Report {
  Owned<TComponent> form{new TComponent};
  TcxGridTableView* view = new TcxGridTableView(form.get());
  std::vector<TcxGridColumn*> cols;

  // Grouping and sums are configured while the view is still empty, so Fill's one update has them
  // in place when it ends. The column order is also the index order that Fill and the summaries
  // rely on.
  Report() {
    const char* columns[][2] = {{"旅行社", "String"}, {"订单号", "String"}, {"销售日期", "String"}, {"票型", "String"},
                             {"景区", "String"},   {"售票员", "String"}, {"人数", "Integer"},   {"单价", "Float"},
                             {"金额", "Float"},    {"优惠", "Float"},    {"实收", "Float"},     {"游玩时间", "DateTime"},
                             {"支付方式", "String"}, {"备注", "String"}};
    for (auto& s : columns) cols.push_back(view->CreateColumn(s[0], s[1]));
    for (int i : {7, 8, 9, 10}) cols[static_cast<size_t>(i)]->DisplayFormat = "0.00";
    cols[0]->SetGroupIndex(0);
    view->OptionsView.Footer = true;
    view->OptionsView.GroupFooters = TcxCustomGridTableView::TGroupFooters::gfVisibleWhenExpanded;
    auto& s = view->DataController()->Summary();
    using K = TcxSummaryKind;
    using P = TcxSummaryPosition;
    // Head count and received amount are each summed twice per group, once for the group row and
    // once for the group's footer, with their own formats.
    s.DefaultGroupSummaryItems = {{cols[6], K::skSum, "0人", P::spGroup},
                                  {cols[10], K::skSum, "0.0元", P::spGroup},
                                  {cols[6], K::skSum, "0", P::spFooter},
                                  {cols[10], K::skSum, "0.00", P::spFooter}};
    s.FooterSummaryItems = {{cols[0], K::skCount, "0"}, {cols[6], K::skSum, "0"}, {cols[8], K::skSum, "0.00"}, {cols[10], K::skSum, "0.00"}};
  }

  void Fill(const Vocab& v, int n) {
    auto& dc = *view->DataController();
    auto pick = [](const std::vector<std::string>& from, uint64_t x) -> const std::string& { return from[x % from.size()]; };
    auto number = [](double d) {
      char buf[32];
      // to_chars writes no terminating zero, so the string is built from the end pointer. 1234.5
      // becomes "1234.50"; the largest amount here, 215 * 9 = 1935, is far below the 32 characters
      // available.
      auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed, 2);
      return std::string(buf, r.ptr);
    };
    dc.BeginUpdate();
    dc.SetRecordCount(n);
    uint64_t x = 88172645463325252ull;
    for (int r = 0; r < n; ++r) {
      x ^= x << 13, x ^= x >> 7, x ^= x << 17;  // xorshift: cheap, repeatable
      int people = static_cast<int>(x % 9) + 1;
      // Prices run from 20 to 215 in steps of 5.
      double price = static_cast<double>(20 + (x >> 8) % 40 * 5);
      double amount = price * people;
      // About a quarter of the lines get 10% off: three people at 100 give amount 300, discount 30
      // and received 270.
      double discount = (x >> 16) % 4 == 0 ? amount * 0.1 : 0.0;
      dc.SetValue(r, 0, pick(v.agencies, x >> 20));
      // Integer division gives three successive lines one order number: records 0 to 2 share
      // SO20240000000 and record 3 starts SO20240000001. The constant exceeds 32 bits, so the sum
      // is done in 64.
      dc.SetValue(r, 1, "SO" + std::to_string(20240000000 + r / 3));
      dc.SetValue(r, 2, pick(v.dates, x >> 24));
      dc.SetValue(r, 3, pick(v.models, x >> 28));
      dc.SetValue(r, 4, pick(v.sites, x >> 32));
      dc.SetValue(r, 5, pick(v.clerks, x >> 36));
      dc.SetValue(r, 6, std::to_string(people));
      dc.SetValue(r, 7, number(price));
      dc.SetValue(r, 8, number(amount));
      dc.SetValue(r, 9, number(discount));
      dc.SetValue(r, 10, number(amount - discount));
      dc.SetValue(r, 11, pick(v.playDates, x >> 40));
      dc.SetValue(r, 12, pick(v.payments, x >> 44));
      // The other lines get an empty text written, so this column costs a SetValue per record as
      // well.
      dc.SetValue(r, 13, (x >> 48) % 50 == 0 ? "团队" : "");
    }
    dc.EndUpdate();  // groups and sums, once
  }
};

// The Report is created inside the loop, so each pass starts from an empty view, and its
// construction and destruction are timed along with the filling. The counters are read inside too,
// before it goes away.
void BM_FillGroupSum(benchmark::State& state) {
  Vocab vocab;
  for (auto _ : state) {
    Report report;
    report.Fill(vocab, g_records);
    benchmark::DoNotOptimize(report.view->DataController()->Summary().FooterSummaryText(3));
    state.counters["groups"] = report.view->DataController()->GroupCount();
    state.counters["rows"] = report.view->DataController()->GetRowCount();
  }
  state.counters["peak_rss_MB"] = PeakRssMb();
}

// Filling happens before the loop, so only Refresh is timed. The records do not change between
// passes.
void BM_Rebuild(benchmark::State& state) {
  Vocab vocab;
  Report report;
  report.Fill(vocab, g_records);
  for (auto _ : state) {
    report.view->DataController()->Refresh();
    benchmark::DoNotOptimize(report.view->DataController()->GetRowCount());
  }
  state.counters["peak_rss_MB"] = PeakRssMb();
}

void BM_RenderCsv(benchmark::State& state) {
  Vocab vocab;
  Report report;
  report.Fill(vocab, g_records);
  CountingBuf buf;
  for (auto _ : state) {
    // Reset per pass, so that csv_MB is the size of one rendering, not a total.
    buf.bytes = 0;
    std::ostream out(&buf);
    RenderCsv(*report.view, out);
  }
  state.counters["csv_MB"] = static_cast<double>(buf.bytes) / (1024.0 * 1024.0);
  state.counters["peak_rss_MB"] = PeakRssMb();
}

// The iteration counts are fixed, so the library does not choose its own number of passes over so
// large a fill.
BENCHMARK(BM_FillGroupSum)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Rebuild)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_RenderCsv)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  // --records is taken out here because the benchmark library does not know it. The rest,
  // including the program name at index 0, is passed on in its original order.
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    if (std::strncmp(argv[i], "--records=", 10) == 0)
      g_records = std::atoi(argv[i] + 10);
    else
      args.push_back(argv[i]);
  }
  int n = static_cast<int>(args.size());
  // Initialize may remove the flags it consumes, so it gets the address of a separate count that
  // matches args.
  benchmark::Initialize(&n, args.data());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
