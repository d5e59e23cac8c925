#!/usr/bin/env bash
# Every benchmark with its peers, in one run. Not a test: nothing fails on
# a time. Usage: bench/run.sh [BUILD_DIR]   (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build}
# The peers: the tests' readers and server (xlrd, LibreOffice, poppler,
# PostgreSQL) and the benchmarks' own.
scripts/setup.sh run test bench
cmake -S . -B "$BUILD" >/dev/null  # finds peers installed since the last configure
cmake --build "$BUILD" >/dev/null  # the peers' programs among them
echo "### report run (1,000,000 detail lines) vs sqlite3 CLI"; bash bench/report/run.sh "$BUILD"
echo; echo "### .xls and .xlsx write, .xls read vs libxlsxwriter, xlwt, libfreexl, xlrd"; bash bench/xls/run.sh "$BUILD"
echo; echo "### printing a 10,000-line report to PDF vs LibreOffice"; sh bench/print/run.sh "$BUILD"
echo; echo "### find, worst case, vs the memmem floor"; sh bench/find/run.sh
echo; echo "### the report on screen, 1,000,000 lines, vs a bare QTableView"; bash bench/desktop/run.sh "$BUILD"
echo; echo "### 取消 during the million-line query vs the database's own stop"; bash bench/cancel/run.sh "$BUILD"
echo; echo "### 10,000 plug-in lives in one process vs its query alone: resident memory"; bash bench/lifecycle/run.sh "$BUILD"
echo; echo "### PostgreSQL: loading the sample vs psql copy, the report vs psql"; bash bench/postgresql/run.sh "$BUILD"
echo; echo "### SQLite: the year's summary, sorted in memory, vs the build that sorted through temporary files"; bash bench/sqlite/run.sh "$BUILD"
