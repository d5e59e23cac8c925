#!/usr/bin/env bash
# The desktop from launch to its first painted frame on the sample
# database, against a bare Qt program that shows a QMainWindow with a
# QTableView; both offscreen, process start to exit, timed by hyperfine.
# Remembered state goes to a folder of the run's own.
# Usage: bench/desktop/launch.sh [BUILD_DIR]
set -euo pipefail
BUILD=${1:-build}
BIN=$BUILD/bin
DB=${BENCH_SAMPLE_DB:-/tmp/combosale-sample.db}
[ -f "$DB" ] || "$BIN/ticket-host" sample-db "$DB" >/dev/null 2>&1
export QT_QPA_PLATFORM=offscreen XDG_CONFIG_HOME
XDG_CONFIG_HOME=$(mktemp -d)
trap 'rm -rf "$XDG_CONFIG_HOME"' EXIT
hyperfine --warmup 3 --runs 20 -N \
  "$BIN/launch_bench ours $DB" \
  "$BIN/launch_bench bare"
