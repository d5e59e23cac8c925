#!/usr/bin/env bash
# A report run over 1,000,000 detail lines against the sqlite3 command-line
# program running the same translated SQL to /dev/null: paired runs, the
# two side by side in each pair, repeated; ratios per pair.
# Usage: bench/report/run.sh [BUILD_DIR]   (PAIRS=5 by default)
set -euo pipefail
BUILD=${1:-build}
BIN=$BUILD/bin
PAIRS=${PAIRS:-5}
DB=${BENCH_DB:-/tmp/combosale-bench-1m.db}
[ -f "$DB" ] || "$BIN/ticket-host" sample-db "$DB" --lines 1000000
FROM=2026-01-01 TO=2026-12-31
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
# The store orders by its collation zh; the peer loads the same one.
{ echo ".load $BIN/libsqlite_zh"; "$BIN/report_bench" "$DB" $FROM $TO --sql; } > "$WORK/q.sql"

# "seconds peak_kib" of one whole process.
run() { /usr/bin/time -f "%e %M" -o "$WORK/t" "$@" > /dev/null 2>&1; cat "$WORK/t"; }

echo "pair  sqlite3 s  report s  ratio  report peak MiB"
: > "$WORK/pairs"
for i in $(seq "$PAIRS"); do
  read -r s _ < <(run sqlite3 "$DB" < "$WORK/q.sql")
  read -r r m < <(run "$BIN/report_bench" "$DB" $FROM $TO)
  ratio=$(awk "BEGIN{printf \"%.3f\", $r/$s}")
  printf '%4d  %9.2f  %8.2f  %5s  %7.1f\n' "$i" "$s" "$r" "$ratio" "$(awk "BEGIN{print $m/1024}")"
  echo "$ratio $m" >> "$WORK/pairs"
done
csv=$("$BIN/ticket-host" report --db "$DB" --from $FROM --to $TO --format csv --log /dev/null 2>/dev/null | wc -c)
sort -n "$WORK/pairs" | awk -v csv="$csv" '
  { r[NR] = $1; if ($2 > peak) peak = $2 }
  END {
    printf "press of 统计 / sqlite3: median %.2fx (%.2f-%.2f), target <= 1.05x\n", r[int((NR + 1) / 2)], r[1], r[NR]
    printf "peak %.1f MiB = %.2fx the CSV of the result (%.1f MiB), target <= 1.5x\n", peak / 1024, peak * 1024 / csv, csv / 1048576
  }'
