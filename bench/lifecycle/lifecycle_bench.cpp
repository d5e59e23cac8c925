// Resident memory over many lives of the plug-in in one process (the life
// of tests/app/plugin_cycle.h: load, initialise, report, export, find, done,
// close), against the database's own part of a life alone: open the file,
// run the report's query to its last row, close. Prints the resident set
// at checkpoints; flat means nothing is kept from one life to the next.
//   lifecycle_bench DB [--cycles N] [--peer]
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "app/db/sql_translate.h"
#include "app/db/sqlite_store.h"
#include "report/Queries.h"
#include "tests/app/plugin_cycle.h"

namespace {

long ResidentKiB() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// The database's part of one life, through SQLite itself.
bool QueryOnly(const std::string& db, const std::string& sql) {
  sqlite3* h = nullptr;
  if (sqlite3_open_v2(db.c_str(), &h, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) return false;
  db::InstallPinyinCollation(h);  // the store's collation, which the query names
  sqlite3_stmt* st = nullptr;
  bool ok = sqlite3_prepare_v2(h, sql.c_str(), -1, &st, nullptr) == SQLITE_OK;
  while (ok && sqlite3_step(st) == SQLITE_ROW) {
  }
  sqlite3_finalize(st);
  sqlite3_close(h);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: lifecycle_bench DB [--cycles N] [--peer]\n");
    return 2;
  }
  const std::string db = argv[1];
  int cycles = 10000;
  bool peer = false;
  for (int i = 2; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--cycles") && i + 1 < argc) cycles = std::atoi(argv[++i]);
    if (!std::strcmp(argv[i], "--peer")) peer = true;
  }
  app::HostSettings settings;
  settings.database = db;
  settings.logFile = "/dev/null";
  const std::string exportFile = "/tmp/lifecycle_bench_" + std::to_string(getpid()) + ".xls";
  const std::string sql = db::TranslateToSqlite(report::BuildReportQuery("2026-10-01", "2026-11-01", ""));

  const char* what = peer ? "sqlite3 query only" : "plug-in life";
  auto t0 = std::chrono::steady_clock::now();
  long firstRss = 0;
  for (int i = 1; i <= cycles; ++i) {
    if (peer) {
      if (!QueryOnly(db, sql)) return std::fprintf(stderr, "query failed\n"), 1;
    } else {
      const cycle::Seen s = cycle::Run(settings, exportFile);
      if (!s.balanced || s.exported == 0 || s.rows == 0) return std::fprintf(stderr, "life %d went wrong\n", i), 1;
    }
    if (i == 10) firstRss = ResidentKiB();
    if (i == 10 || i == 100 || i % (cycles / 10 > 0 ? cycles / 10 : 1) == 0)
      std::printf("%s %6d: resident %ld KiB\n", what, i, ResidentKiB());
  }
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::printf("%s: %d in %.1f s (%.2f ms each); resident grew %ld KiB from life 10 to %d\n", what, cycles, s,
              1000 * s / cycles, ResidentKiB() - firstRss, cycles);
  std::remove(exportFile.c_str());
  return 0;
}
