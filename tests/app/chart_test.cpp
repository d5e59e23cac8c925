// The chart of a run, from a real report over the sample: its bars are the
// agencies' sums as the grid shows them, largest first, adding up to the
// total; its days add up too; the files it writes show what it holds.
#include <gtest/gtest.h>

#include <QtGui/QGuiApplication>
#include <QtGui/QImage>

#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "app/chart.h"
#include "app/chart_paint.h"
#include "app/qt_application.h"
#include "app/report_driver.h"
#include "app/session.h"
#include "platform/grid.h"
#include "platform/numfmt.h"
#include "platform/text.h"
#include "sample_files.h"

namespace {

// One report run on the sample, the grid kept for the chart.
struct ReportRun {
  std::ostringstream messages;
  app::TerminalBackend backend{messages};
  std::unique_ptr<app::HostSession> session;
  std::unique_ptr<app::ReportDriver> report;

  ReportRun(vcl::TDateTime from, vcl::TDateTime to) {
    app::HostSettings settings;
    settings.database = sample_files::SampleDb();
    session = std::make_unique<app::HostSession>(settings, backend, messages);
    report = std::make_unique<app::ReportDriver>(*session->Window(), session->Application());
    report->SetPeriod(from, to);
    report->Run();
  }
  vcl::TReportHeading Heading() const { return vcl::ReportHeading(report->Result(), "", ""); }
  app::ChartData Chart() const { return app::BuildChart(report->Result(), app::ChartColumnsOf(report->Result()), Heading()); }
};

std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

class Chart : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!app::QtApplication::Exists()) qt_ = new app::QtApplication(app::QtApplication::Kind::Offscreen);
  }
  static void TearDownTestSuite() {
    delete qt_;
    qt_ = nullptr;
  }
  static app::QtApplication* qt_;
};
app::QtApplication* Chart::qt_ = nullptr;

TEST_F(Chart, BarsAreTheAgenciesLargestFirstAndEverythingAddsUpToTheTotal) {
  ReportRun run(vcl::EncodeDate(2026, 10, 1), vcl::EncodeDate(2026, 10, 31));
  const app::ChartData chart = run.Chart();
  const vcl::TcxDataController& dc = *run.report->Result().DataController();
  // The report's own columns, found by what they hold.
  const app::ChartColumns columns = app::ChartColumnsOf(run.report->Result());
  EXPECT_EQ(columns.amount->Name(), "ColPaySum");
  EXPECT_EQ(columns.heads->Name(), "ColTicketCount");
  EXPECT_EQ(columns.date->Name(), "ColTradeDate");
  ASSERT_GT(dc.GroupCount(), app::kChartBars + 1);

  // The groups' own sums, as the grid has them, largest first.
  const auto& items = dc.Summary().DefaultGroupSummaryItems;
  int amountItem = -1;
  for (size_t i = 0; i < items.size(); ++i)
    if (items[i].Column == columns.amount && items[i].Position == vcl::TcxSummaryPosition::spGroup)
      amountItem = static_cast<int>(i);
  ASSERT_GE(amountItem, 0);
  std::multimap<double, std::string, std::greater<>> groups;
  for (int g = 0; g < dc.GroupCount(); ++g)
    groups.emplace(dc.Summary().GroupSummaryValue(g, amountItem).ToNumber(), dc.Summary().GroupSummaryText(g, amountItem));

  ASSERT_EQ(chart.bars.size(), static_cast<size_t>(app::kChartBars + 1));
  auto it = groups.begin();
  vcl::TKahanSum all;
  for (int i = 0; i < app::kChartBars; ++i, ++it) {
    EXPECT_EQ(chart.bars[i].amountText, it->second) << "bar " << i;
    EXPECT_EQ(chart.bars[i].agencies, 1);
    all.Add(chart.bars[i].amount);
  }
  const app::ChartBar& other = chart.bars.back();
  EXPECT_EQ(other.agencies, dc.GroupCount() - app::kChartBars);
  EXPECT_EQ(other.label, "其他（" + std::to_string(other.agencies) + " 家）");
  all.Add(other.amount);
  EXPECT_EQ(vcl::FormatFloat("0.0", all.Value()), chart.totalText);

  // Every day of the period, in order, weekends marked (2026-10-03 was a Saturday).
  ASSERT_EQ(chart.days.size(), 31u);
  EXPECT_EQ(vcl::FormatDate(chart.days.front().day), "2026-10-01");
  EXPECT_TRUE(chart.days[2].weekend);
  EXPECT_TRUE(chart.days[3].weekend);
  EXPECT_FALSE(chart.days[4].weekend);
  vcl::TKahanSum days;
  for (const app::ChartDay& d : chart.days) days.Add(d.amount);
  EXPECT_EQ(vcl::FormatFloat("0.0", days.Value()), chart.totalText);

  // The SVG names the largest agencies with their amounts as the grid shows them.
  const std::string svg = sample_files::TempPath("month.svg"), png = sample_files::TempPath("month.png");
  app::WriteChart(chart, svg);
  app::WriteChart(chart, png, QSize(800, 500));
  const std::string text = Read(svg);
  for (int i = 0; i < 3; ++i) {
    EXPECT_NE(text.find(chart.bars[i].label), std::string::npos) << chart.bars[i].label;
    EXPECT_NE(text.find(chart.bars[i].amountText), std::string::npos) << chart.bars[i].amountText;
  }
  EXPECT_NE(text.find(other.label), std::string::npos);
  EXPECT_NE(text.find("销售日期：2026-10-01 至 2026-10-31"), std::string::npos);
  const QImage image(QString::fromStdString(png));
  ASSERT_EQ(image.size(), QSize(800, 500));
  std::set<QRgb> colours;
  for (int y = 0; y < image.height(); y += 7)
    for (int x = 0; x < image.width(); x += 7) colours.insert(image.pixel(x, y));
  EXPECT_GT(colours.size(), 4u) << "the picture is blank";
}

// One session at a time: the plug-in holds one window per process.
TEST_F(Chart, OneDayDrawsTheBarsAloneAndAnEmptyRunSaysSo) {
  {
    ReportRun day(vcl::EncodeDate(2026, 10, 17), vcl::EncodeDate(2026, 10, 17));
    const app::ChartData one = day.Chart();
    ASSERT_FALSE(one.Empty());
    EXPECT_EQ(one.days.size(), 1u);
    const std::string svg = sample_files::TempPath("day.svg");
    app::WriteChart(one, svg);
    EXPECT_EQ(Read(svg).find("人数<"), std::string::npos) << "a one-day period has no trend";
  }
  ReportRun none(vcl::EncodeDate(2031, 1, 1), vcl::EncodeDate(2031, 1, 31));
  const app::ChartData empty = none.Chart();
  EXPECT_TRUE(empty.Empty());
  const std::string emptySvg = sample_files::TempPath("empty.svg");
  app::WriteChart(empty, emptySvg);
  EXPECT_NE(Read(emptySvg).find(app::kChartEmptyText), std::string::npos);
}

// Lines outside the period the chart is drawn for do not add up to the
// total: the chart is refused rather than drawn short.
TEST_F(Chart, AChartThatDoesNotAddUpIsNeverDrawn) {
  ReportRun run(vcl::EncodeDate(2026, 10, 1), vcl::EncodeDate(2026, 10, 31));
  vcl::TReportHeading shorter = run.Heading();
  shorter.Lines[0] = "销售日期：2026-10-02 至 2026-10-31";
  try {
    app::BuildChart(run.report->Result(), app::ChartColumnsOf(run.report->Result()), shorter);
    FAIL() << "a chart short of a day was built";
  } catch (const std::exception& e) {
    EXPECT_EQ(std::string(e.what()).rfind("图表合计不符：各日金额之和", 0), 0u) << e.what();
  }
  EXPECT_THROW(app::WriteChart(run.Chart(), sample_files::TempPath("chart.gif")), std::runtime_error);
}

// Amounts that carry 分 show them on the bars as the sums do.
TEST_F(Chart, AmountsWithFenShowThemAsTheSumsDo) {
  vcl::Owned<vcl::TComponent> form(new vcl::TComponent);
  auto* view = new vcl::TcxGridTableView(form.get());
  vcl::TcxGridColumn* agency = view->CreateColumn("旅行社");
  vcl::TcxGridColumn* date = view->CreateColumn("销售日期");
  vcl::TcxGridColumn* amount = view->CreateColumn("金额", "Float");
  vcl::TcxGridColumn* heads = view->CreateColumn("人数", "Integer");
  agency->SetVisible(false);
  agency->SetGroupIndex(0);
  view->OptionsView.Footer = true;
  using K = vcl::TcxSummaryKind;
  using P = vcl::TcxSummaryPosition;
  auto& sums = view->DataController()->Summary();
  sums.DefaultGroupSummaryItems = {{heads, K::skSum, "0人", P::spGroup}, {amount, K::skSum, "0.0元", P::spGroup}};
  sums.FooterSummaryItems = {{heads, K::skSum, "0", P::spFooter}, {amount, K::skSum, "0.0", P::spFooter}};
  auto& dc = *view->DataController();
  dc.BeginUpdate();
  dc.SetRecordCount(4);
  const char* rows[][4] = {{"甲社", "2026-10-01", "100.05", "2"}, {"甲社", "2026-10-02", "0.9", "1"},
                           {"乙社", "2026-10-02", "50", "3"}, {"丙社", "2026-10-03", "20.25", "1"}};
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) dc.SetValue(r, c, rows[r][c]);
  dc.EndUpdate();
  const app::ChartData chart = app::BuildChart(*view, app::ChartColumnsOf(*view), {"团队对账表", {}});
  ASSERT_EQ(chart.bars.size(), 3u);
  EXPECT_EQ(chart.bars[0].amountText, "100.95元");
  EXPECT_EQ(chart.bars[0].headsText, "3人");
  EXPECT_EQ(chart.bars[1].amountText, "50.00元");
  EXPECT_EQ(chart.bars[2].amountText, "20.25元");
  EXPECT_EQ(chart.totalText, "171.20");
  EXPECT_EQ(chart.days.size(), 3u);
}

}  // namespace
