#!/usr/bin/env bash
# 10,000 lives of the plug-in in one process beside 10,000 runs of its query
# alone through SQLite, interleaved, twice. Resident memory at checkpoints.
# Usage: bench/lifecycle/run.sh [BUILD_DIR] [CYCLES]
set -euo pipefail
BUILD=${1:-build}
CYCLES=${2:-10000}
BIN=$BUILD/bin
DB=${BENCH_LIFECYCLE_DB:-/tmp/combosale-bench-lifecycle.db}
[ -f "$DB" ] || "$BIN/ticket-host" sample-db "$DB" --lines 2000 2>/dev/null
for round in 1 2; do
  echo "== round $round"
  "$BIN/lifecycle_bench" "$DB" --cycles "$CYCLES"
  "$BIN/lifecycle_bench" "$DB" --cycles "$CYCLES" --peer
done
