#!/usr/bin/env bash
# The report on screen over 1,000,000 detail lines: press of "统计" to the
# grid's first painted frame and scrolled to its end, against a bare
# QTableView over a plain string model holding the query's rows; then a
# click on 金额's header sorting the lines within their groups until the
# grid is painted again, and Ctrl+A until the status line has its sums; peak
# memory against the headless report (the command line, and the bare
# in-process run without Qt). Peers interleaved, twice.
# Usage: bench/desktop/run.sh [BUILD_DIR]
set -euo pipefail
BUILD=${1:-build}
BIN=$BUILD/bin
DB=${BENCH_DB:-/tmp/combosale-bench-1m.db}
[ -f "$DB" ] || "$BIN/ticket-host" sample-db "$DB" --lines 1000000
FROM=2026-01-01 TO=2026-12-31
export QT_QPA_PLATFORM=offscreen
for i in 1 2; do
  "$BIN/desktop_bench" ours "$DB" $FROM $TO 2>/dev/null
  "$BIN/desktop_bench" bare "$DB" $FROM $TO 2>/dev/null
  /usr/bin/time -f "headless ticket-host report (CSV to /dev/null): peak %M KiB" \
    "$BIN/ticket-host" report --db "$DB" --from $FROM --to $TO --format csv --log /dev/null 2>&1 >/dev/null | tail -1
  /usr/bin/time -f "headless report_bench (no Qt at all): peak %M KiB" "$BIN/report_bench" "$DB" $FROM $TO >/dev/null
done
