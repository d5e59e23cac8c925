// One report run, from the press of "统计" to a grid with its groups and
// sums computed, on a real sample database (an SQLite file or a PostgreSQL
// connection string). Prints the time in milliseconds; `--sql` prints the
// text the store runs instead, in its own dialect; `--render csv|text
// [--threads N]` then renders the grid to /dev/null and times that;
// `--chart` builds the run's chart from the grid and draws it (1600 x 1000
// pixels) and times that.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include <QtGui/QImage>
#include <QtGui/QPainter>

#include "app/chart.h"
#include "app/chart_paint.h"
#include "app/db/sql_translate.h"
#include "app/db/store.h"
#include "app/db/store_kinds.h"
#include "app/host.h"
#include "app/qt_application.h"
#include "module/ModuleState.h"
#include "platform/grid_render.h"
#include "platform/gridview.h"
#include "platform/text.h"
#include "report/Queries.h"
#include "report/WorkWindow.h"
#include "tests/scripted_backend.h"

using namespace vcl;

int main(int argc, char** argv) {
  if (argc < 4) {
    std::cerr << "usage: report_bench DB|postgresql://... FROM TO [--sql]\n";
    return 2;
  }
  const std::string dbPath = argv[1], from = argv[2], to = argv[3];
  TDateTime start, end;
  if (!TryParseDateTime(from, start) || !TryParseDateTime(to, end)) return 2;
  if (argc > 4 && std::string(argv[4]) == "--sql") {
    const db::Dialect* (*dialect)() = db::Recognise(dbPath).row->dialect;
    if (!dialect) {
      std::cerr << "report_bench: the dialect of an ODBC source is its driver's\n";
      return 2;
    }
    std::cout << db::Translate(report::BuildReportQuery(from, report::EndText(end), ""), *dialect()) << ";\n";
    return 0;
  }
  std::unique_ptr<db::Store> store = db::OpenStore(dbPath);
  app::HostSettings settings;
  settings.logFile = "/dev/null";
  std::ostringstream quiet;
  app::HostServices services(settings, store.get(), nullptr, quiet);
  TScriptedBackend backend;
  TApplication hostApp(&backend);
  TScreen screen;
  module::Load();
  auto* w = static_cast<TWorkWindowForm*>(module::CreateWindow(&hostApp, &screen, services.Factory()));
  w->InitWindow();
  w->DP_SaleDate_S->SetDate(start);
  w->DP_SaleDate_E->SetDate(end);

  auto t0 = std::chrono::steady_clock::now();
  hostApp.Dispatch([&] { w->Button1->Click(); });
  TcxDataController* dc = w->TableStat->DataController();
  std::string total = dc->Summary().FooterSummaryText(14);
  const int groups = dc->GroupCount(), rows = dc->GetRowCount();
  auto t1 = std::chrono::steady_clock::now();

  std::printf("records %d groups %d rows %d total %s\n", dc->RecordCount(), groups, rows, total.c_str());
  std::printf("press-to-grid %.1f ms\n", std::chrono::duration<double, std::milli>(t1 - t0).count());
  if (!backend.shown.empty()) std::printf("message: %s\n", backend.shown.back().text.c_str());
  if (argc > 5 && std::string(argv[4]) == "--render") {
    std::ofstream null("/dev/null", std::ios::binary);
    const std::string format = argv[5];
    auto r0 = std::chrono::steady_clock::now();
    const int threads = argc > 7 && std::string(argv[6]) == "--threads" ? std::atoi(argv[7]) : 0;
    if (format == "csv")
      RenderCsv(*w->TableStat, null, {.Threads = threads});
    else
      RenderText(*w->TableStat, null, {.Threads = threads});
    std::printf("render %s %.1f ms\n", format.c_str(),
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - r0).count());
  }
  if (argc > 4 && std::string(argv[4]) == "--chart") {
    app::QtApplication qt(app::QtApplication::Kind::Offscreen);
    QImage image(app::kDefaultChartSize, QImage::Format_RGB32);
    const TReportHeading heading = ReportHeading(*w->TableStat, "", "");
    for (int round = 0; round < 3; ++round) {  // the first also loads the font
      auto c0 = std::chrono::steady_clock::now();
      const app::ChartData chart = app::BuildChart(*w->TableStat, {w->ColPaySum, w->ColTicketCount, w->ColTradeDate}, heading);
      auto c1 = std::chrono::steady_clock::now();
      QPainter painter(&image);
      app::PaintChart(painter, QRectF(0, 0, image.width(), image.height()), chart);
      painter.end();
      auto c2 = std::chrono::steady_clock::now();
      std::printf("chart build %.1f ms, draw %.1f ms, bars %zu, days %zu\n",
                  std::chrono::duration<double, std::milli>(c1 - c0).count(),
                  std::chrono::duration<double, std::milli>(c2 - c1).count(), chart.bars.size(), chart.days.size());
    }
  }
  w->DoneWindow();
  module::CloseWindow();
  module::Unload();
  return 0;
}
