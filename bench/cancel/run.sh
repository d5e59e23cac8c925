#!/usr/bin/env bash
# 取消 during the report's query over 1,000,000 detail lines: the press of
# 取消 (500 ms and 1,500 ms after 统计) to the window back, in the real
# desktop, against the database's own stop on a plain connection
# (sqlite3_interrupt, PQcancel) at the same moment. SQLite, then
# PostgreSQL on a server of the benchmark's own (tests/db/pg_server.sh).
# Peers interleaved, twice.
# Usage: bench/cancel/run.sh [BUILD_DIR]
set -euo pipefail
BIN=${1:-build}/bin
DB=${BENCH_DB:-/tmp/combosale-bench-1m.db}
export QT_QPA_PLATFORM=offscreen
[ -f "$DB" ] || "$BIN/ticket-host" sample-db "$DB" --lines 1000000
# The whole sample year; 取消 at two moments of its query.
run() {
  for i in 1 2; do
    for after in 500 1500; do
      "$BIN/cancel_bench" ours "$1" 2026-01-01 2026-12-31 $after 2>/dev/null
      "$BIN/cancel_bench" bare "$1" 2026-01-01 2026-12-31 $after
    done
  done
}
echo "== SQLite"
run "$DB"
DIR=${BENCH_PG_DIR:-/tmp/combosale-bench-cancel-pg-$$}
bash tests/db/pg_server.sh start "$DIR"
trap 'bash tests/db/pg_server.sh stop "$DIR"' EXIT
PG="host=$DIR port=54329 user=postgres dbname=ours"
"$BIN/ticket-host" sample-db "$PG" --lines 1000000 2>&1 | tr '\r' '\n' | grep -v "^writing" | grep . >/dev/null
echo "== PostgreSQL"
run "$PG"
