// 取消 during the report's query: from the press of 取消 until the window
// is back (统计's handler has returned and the busy indicator is gone, the
// event loop runs a posted event, the re-enabled content has repainted).
//
// `ours` is the real desktop (app::Desktop, offscreen) on the database: a
// first run over the sample's first month fills the grid, then 统计 over
// FROM..TO, and 取消 is clicked AFTER_MS later. `bare` is the floor the
// database sets: the same translated SQL on a plain connection (sqlite3
// with the store's collation, or libpq), stopped from another thread
// (sqlite3_interrupt, PQcancel) AFTER_MS after it started, timed until the
// statement returns.
//
// Usage: cancel_bench ours|bare DB FROM TO [AFTER_MS]   (QT_QPA_PLATFORM=offscreen)
#include <libpq-fe.h>
#include <sqlite3.h>

#include <QtCore/QElapsedTimer>
#include <QtCore/QTimer>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QStatusBar>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

#include "app/busy_indicator.h"
#include "app/db/sql_translate.h"
#include "app/db/sqlite_store.h"
#include "app/db/store.h"
#include "app/desktop.h"
#include "app/qt_application.h"
#include "platform/editors.h"
#include "platform/grid.h"
#include "report/Queries.h"

namespace {

using Clock = std::chrono::steady_clock;

double Ms(qint64 ns) { return static_cast<double>(ns) / 1e6; }
double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

vcl::TDateTime Date(const std::string& text) {
  vcl::TDateTime d;
  vcl::TryParseDateTime(text, d);
  return d;
}

// The time of a widget's first paint after Arm, on `clock`.
class NextPaint : public QObject {
 public:
  NextPaint(QWidget& w, const QElapsedTimer& clock) : clock_(clock) { w.installEventFilter(this); }
  void Arm() { at = -1; }
  qint64 at = 0;

 protected:
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Paint && at < 0) at = clock_.nsecsElapsed();
    return false;
  }

 private:
  const QElapsedTimer& clock_;
};

// Runs the event loop until `done` (at most a minute).
void PumpUntil(const std::function<bool()>& done) {
  QElapsedTimer t;
  t.start();
  while (!done() && t.elapsed() < 60000) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

int Ours(const std::string& db, const std::string& from, const std::string& to, int afterMs) {
  app::HostSettings settings;
  settings.database = db;
  settings.logFile = "/dev/null";
  std::ostringstream quiet;
  app::Desktop desktop(settings, quiet);
  QMainWindow& main = desktop.Window();
  main.resize(1280, 800);
  main.show();
  TDllWindowOperations* window = desktop.Session().Window();
  auto* start = dynamic_cast<vcl::TcxDateEdit*>(window->FindComponent("DP_SaleDate_S"));
  auto* end = dynamic_cast<vcl::TcxDateEdit*>(window->FindComponent("DP_SaleDate_E"));
  auto* button = dynamic_cast<vcl::TButton*>(window->FindComponent("Button1"));
  auto* view = dynamic_cast<vcl::TcxCustomGridTableView*>(window->FindComponent("TableStat"));
  if (!start || !end || !button || !view) return 2;
  auto press = [&] { desktop.Session().Application().Dispatch([&] { button->Click(); }); };

  QElapsedTimer clock;
  clock.start();
  NextPaint painted(*main.centralWidget(), clock);
  // The rows of a first run, which the cancelled one must leave.
  start->SetDate(Date(from));
  end->SetDate(Date(from.substr(0, 8) + "28"));
  press();
  const int before = view->DataController()->RecordCount();
  painted.Arm();
  PumpUntil([&] { return painted.at >= 0; });

  start->SetDate(Date(from));
  end->SetDate(Date(to));
  app::BusyIndicator& busy = desktop.Busy();
  qint64 pressedAt = -1;
  QTimer::singleShot(afterMs, [&] {
    pressedAt = clock.nsecsElapsed();
    busy.CancelButton().click();
  });
  const qint64 pressed = clock.nsecsElapsed();
  press();
  const qint64 back = clock.nsecsElapsed();  // the handler returned: indicator hidden, content enabled
  const bool hidden = !busy.Shown() && busy.CancelButton().isHidden();
  painted.Arm();
  qint64 looped = -1;
  QTimer::singleShot(0, [&] { looped = clock.nsecsElapsed(); });
  PumpUntil([&] { return looped >= 0 && painted.at >= 0; });

  const QString status = main.statusBar()->currentMessage();
  const int after = view->DataController()->RecordCount();
  if (pressedAt < 0) {
    std::printf("ours: the query ended (%.1f ms) before 取消 was pressed\n", Ms(back - pressed));
    return 1;
  }
  std::printf("ours: 取消 %d ms after 统计: handler back and indicator %s %.1f ms after the press, "
              "event loop %.1f ms, repainted %.1f ms; status \"%s\", grid kept %d of %d rows\n",
              afterMs, hidden ? "gone" : "STILL SHOWN", Ms(back - pressedAt), Ms(looped - pressedAt),
              Ms(painted.at - pressedAt), status.toStdString().c_str(), after, before);
  return status == QStringLiteral("已取消") && after == before && hidden ? 0 : 1;
}

// The report's SQL, translated for the database `db` names.
std::string ReportSql(const std::string& db, const std::string& from, const std::string& to) {
  const std::string sql = report::BuildReportQuery(from, report::EndText(Date(to)), "");
  return db::KindOf(db) == db::StoreKind::PostgreSql ? db::TranslateToPostgreSql(sql) : db::TranslateToSqlite(sql);
}

// Runs `run` on a thread, calls `stop` AFTER_MS after it started, prints
// how long `run` took to return after that.
int StopAfter(const char* what, int afterMs, const std::function<void()>& run, const std::function<void()>& stop) {
  std::atomic<bool> done{false};
  Clock::time_point ended;
  std::thread worker([&] {
    run();
    ended = Clock::now();
    done = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(afterMs));
  const Clock::time_point stopped = Clock::now();
  const bool early = done;
  stop();
  worker.join();
  if (early) {
    std::printf("bare: the query ended before the stop\n");
    return 1;
  }
  std::printf("bare: %s %d ms after the start: statement back %.1f ms after it\n", what, afterMs, Ms(ended - stopped));
  return 0;
}

int Bare(const std::string& db, const std::string& from, const std::string& to, int afterMs) {
  const std::string sql = ReportSql(db, from, to);
  if (db::KindOf(db) == db::StoreKind::PostgreSql) {
    PGconn* c = PQconnectdb(db.c_str());
    if (PQstatus(c) != CONNECTION_OK) return 2;
    PGcancel* cancel = PQgetCancel(c);
    const int rc = StopAfter(
        "PQcancel", afterMs, [&] { PQclear(PQexec(c, sql.c_str())); },
        [&] {
          char error[256];
          PQcancel(cancel, error, sizeof error);
        });
    PQfreeCancel(cancel);
    PQfinish(c);
    return rc;
  }
  sqlite3* handle = nullptr;
  if (sqlite3_open_v2(db.c_str(), &handle, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) return 2;
  db::InstallPinyinCollation(handle);  // the translated ORDER BY keys name it
  sqlite3_exec(handle, "PRAGMA threads = 4", nullptr, nullptr, nullptr);  // as the store sorts
  const int rc = StopAfter(
      "sqlite3_interrupt", afterMs,
      [&] {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(handle, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) return;
        while (sqlite3_step(st) == SQLITE_ROW) {
        }
        sqlite3_finalize(st);
      },
      [&] { sqlite3_interrupt(handle); });
  sqlite3_close(handle);
  return rc;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5 && argc != 6) {
    std::cerr << "usage: cancel_bench ours|bare DB FROM TO [AFTER_MS]\n";
    return 2;
  }
  const std::string mode = argv[1];
  const int afterMs = argc == 6 ? std::stoi(argv[5]) : 500;
  if (mode == "bare") return Bare(argv[2], argv[3], argv[4], afterMs);
  app::QtApplication qt(app::QtApplication::Kind::Desktop);
  if (mode == "ours") return Ours(argv[2], argv[3], argv[4], afterMs);
  std::cerr << "cancel_bench: ours or bare\n";
  return 2;
}
