// The report on screen: from the press of "统计" until the grid's first
// painted frame, then scrolled to its last row and painted, on a real
// sample database. `ours` runs the host session with the Qt grid over the
// report's rows; `bare` runs the same SQL with sqlite3, keeps every cell as
// a QString in a plain QAbstractTableModel and shows it in a bare
// QTableView. Both print their times, `ours` also the time a click on
// 金额's header takes to sort a million lines within their groups and paint
// them, and the longest gap between repaints of the wait indicator while
// the query ran.
//
// Usage: desktop_bench ours|bare DB FROM TO   (QT_QPA_PLATFORM=offscreen)
#include <sqlite3.h>
#include <sys/resource.h>

#include <QtCore/QAbstractTableModel>
#include <QtCore/QElapsedTimer>
#include <QtGui/QMouseEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QStatusBar>
#include <QtWidgets/QTableView>

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "app/busy_indicator.h"
#include "app/db/sql_translate.h"
#include "app/db/sqlite_store.h"
#include "app/qt_application.h"
#include "report/Queries.h"
#include "app/session.h"
#include "platform/editors.h"
#include "platform/text.h"
#include "qt/grid_widget.h"
#include "report/WorkWindow.h"

namespace {

long PeakKiB() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

// Counts paint events of one widget.
class PaintWatch : public QObject {
 public:
  explicit PaintWatch(QWidget* w) { w->installEventFilter(this); }
  int paints = 0;

 protected:
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Paint) ++paints;
    return false;
  }
};

// Runs the event loop until the widget has painted once more.
void UntilPainted(PaintWatch& watch) {
  const int before = watch.paints;
  QElapsedTimer t;
  t.start();
  while (watch.paints == before && t.elapsed() < 60000) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

double Ms(qint64 ns) { return static_cast<double>(ns) / 1e6; }

void Scroll(QTableView& view, PaintWatch& watch) {
  view.scrollToBottom();
  UntilPainted(watch);
}

int Ours(const std::string& db, const std::string& from, const std::string& to) {
  app::HostSettings settings;
  settings.database = db;
  settings.logFile = "/dev/null";
  vcl::TBackend backend;
  std::ostringstream quiet;
  app::HostSession session(settings, backend, quiet);
  auto* window = static_cast<TWorkWindowForm*>(session.Window());

  QMainWindow main;
  app::BusyIndicator busy(main, *main.statusBar());
  session.Services().SetWaitDisplay(&busy);
  qtbackend::TGridWidget grid(window->TableStat);
  main.setCentralWidget(&grid);
  main.resize(1280, 800);
  main.show();
  PaintWatch watch(grid.viewport());
  UntilPainted(watch);

  vcl::TDateTime start, end;
  vcl::TryParseDateTime(from, start);
  vcl::TryParseDateTime(to, end);
  window->DP_SaleDate_S->SetDate(start);
  window->DP_SaleDate_E->SetDate(end);

  QElapsedTimer clock;
  std::vector<qint64> painted;
  busy.OnPainted = [&] { painted.push_back(clock.nsecsElapsed()); };
  clock.start();
  session.Application().Dispatch([&] { window->Button1->Click(); });
  const qint64 queried = painted.empty() ? 0 : painted.back();
  busy.OnPainted = nullptr;
  UntilPainted(watch);
  const qint64 open = clock.nsecsElapsed();
  Scroll(grid, watch);
  const qint64 total = clock.nsecsElapsed();

  // A click on 金额's header: the lines sorted within their groups and the
  // grid painted again; then Ctrl+A until the status line has its sums.
  QHeaderView& header = *grid.horizontalHeader();
  int amount = -1;
  for (int c = 0; c < grid.model()->columnCount(); ++c)
    if (grid.model()->headerData(c, Qt::Horizontal).toString() == QStringLiteral("金额")) amount = c;
  QElapsedTimer sortClock;
  sortClock.start();
  const QPointF at(header.sectionViewportPosition(amount) + 5, header.height() / 2);
  for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
    QMouseEvent click(type, at, header.viewport()->mapToGlobal(at), Qt::LeftButton,
                      type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, {});
    QCoreApplication::sendEvent(header.viewport(), &click);
  }
  UntilPainted(watch);
  const qint64 sorted = sortClock.nsecsElapsed();
  QString status;
  grid.OnStatus = [&](const QString& s) { status = s; };
  sortClock.restart();
  grid.selectAll();
  const qint64 selected = sortClock.nsecsElapsed();

  qint64 gap = 0;
  for (size_t i = 1; i < painted.size(); ++i) gap = std::max(gap, painted[i] - painted[i - 1]);
  std::printf("ours: rows %d, press to first frame %.1f ms, scrolled to the end %.1f ms, peak %ld KiB\n",
              grid.model()->rowCount(), Ms(open), Ms(total), PeakKiB());
  std::printf("ours: sorted by 金额 within groups, click to painted frame %.1f ms; Ctrl+A to its status line %.1f ms (%s)\n",
              Ms(sorted), Ms(selected), status.toStdString().c_str());
  std::printf("ours: wait indicator painted %zu times in the first %.1f ms, longest gap %.1f ms\n", painted.size(),
              Ms(queried), Ms(gap));
  session.Close();
  return 0;
}

// The peer: every cell a string, nothing else.
class Strings : public QAbstractTableModel {
 public:
  std::vector<QString> captions;
  std::vector<QString> cells;  // row-major
  int rowCount(const QModelIndex& p = {}) const override {
    return p.isValid() || captions.empty() ? 0 : static_cast<int>(cells.size() / captions.size());
  }
  int columnCount(const QModelIndex& p = {}) const override { return p.isValid() ? 0 : static_cast<int>(captions.size()); }
  QVariant data(const QModelIndex& i, int role) const override {
    if (role != Qt::DisplayRole) return {};
    return cells[static_cast<size_t>(i.row()) * captions.size() + static_cast<size_t>(i.column())];
  }
  QVariant headerData(int s, Qt::Orientation o, int role) const override {
    if (o == Qt::Horizontal && role == Qt::DisplayRole) return captions[static_cast<size_t>(s)];
    return QAbstractTableModel::headerData(s, o, role);
  }
};

int Bare(const std::string& db, const std::string& from, const std::string& to) {
  vcl::TDateTime end;
  vcl::TryParseDateTime(to, end);
  const std::string sql =
      db::TranslateToSqlite(report::BuildReportQuery(from, report::EndText(end), ""));
  sqlite3* handle = nullptr;
  if (sqlite3_open_v2(db.c_str(), &handle, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) return 2;
  db::InstallPinyinCollation(handle);  // the store's ORDER BY keys name it

  QMainWindow main;
  QTableView view;
  Strings model;
  main.setCentralWidget(&view);
  main.resize(1280, 800);
  main.show();
  PaintWatch watch(view.viewport());
  UntilPainted(watch);

  QElapsedTimer clock;
  clock.start();
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(handle, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) return 2;
  const int columns = sqlite3_column_count(st);
  for (int c = 0; c < columns; ++c) model.captions.push_back(QString::fromUtf8(sqlite3_column_name(st, c)));
  while (sqlite3_step(st) == SQLITE_ROW)
    for (int c = 0; c < columns; ++c) {
      auto* t = reinterpret_cast<const char*>(sqlite3_column_text(st, c));
      model.cells.push_back(t ? QString::fromUtf8(t, sqlite3_column_bytes(st, c)) : QString());
    }
  sqlite3_finalize(st);
  view.setModel(&model);
  UntilPainted(watch);
  const qint64 open = clock.nsecsElapsed();
  Scroll(view, watch);
  const qint64 total = clock.nsecsElapsed();
  std::printf("bare: rows %d, query to first frame %.1f ms, scrolled to the end %.1f ms, peak %ld KiB\n",
              model.rowCount(), Ms(open), Ms(total), PeakKiB());
  sqlite3_close(handle);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::cerr << "usage: desktop_bench ours|bare DB FROM TO\n";
    return 2;
  }
  app::QtApplication qt(app::QtApplication::Kind::Desktop);
  const std::string mode = argv[1];
  if (mode == "ours") return Ours(argv[2], argv[3], argv[4]);
  if (mode == "bare") return Bare(argv[2], argv[3], argv[4]);
  std::cerr << "desktop_bench: ours or bare\n";
  return 2;
}
