#!/usr/bin/env bash
# A report run over 1,000,000 detail lines against the sqlite3 command-line
# program running the same translated SQL and printing its rows to
# /dev/null: paired runs, the peer beside each of ours in every pair,
# repeated; ratios per pair. Ours: the press of "统计" to a grouped, summed
# grid (report_bench), and the whole `ticket-host report --format csv` and
# `--format text` to /dev/null.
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
# The store orders by its collation zh; the peer loads the same one. A
# second peer sorts on four helper threads (PRAGMA threads = 4, through
# temporary files), as the store once had SQLite do.
{ echo ".load $BIN/libsqlite_zh"; "$BIN/report_bench" "$DB" $FROM $TO --sql; } > "$WORK/q.sql"
{ echo ".load $BIN/libsqlite_zh"; echo "PRAGMA threads = 4;"; "$BIN/report_bench" "$DB" $FROM $TO --sql; } > "$WORK/q4.sql"

# "seconds peak_kib" of one whole process.
run() { /usr/bin/time -f "%e %M" -o "$WORK/t" "$@" > /dev/null 2>&1; cat "$WORK/t"; }
report() { run "$BIN/ticket-host" report --db "$DB" --from $FROM --to $TO --format "$1" --log /dev/null; }

echo "pair  sqlite3 s  press s  ratio  csv s  ratio  text s  ratio  press peak MiB  csv peak MiB  sqlite3+threads s  csv ratio  text ratio"
: > "$WORK/pairs"
for i in $(seq "$PAIRS"); do
  read -r s _ < <(run sqlite3 "$DB" < "$WORK/q.sql")
  read -r r m < <(run "$BIN/report_bench" "$DB" $FROM $TO)
  read -r c cm < <(report csv)
  read -r t _ < <(report text)
  read -r s4 _ < <(run sqlite3 "$DB" < "$WORK/q4.sql")
  rp=$(awk "BEGIN{printf \"%.3f\", $r/$s}") rc=$(awk "BEGIN{printf \"%.3f\", $c/$s}") rt=$(awk "BEGIN{printf \"%.3f\", $t/$s}")
  rc4=$(awk "BEGIN{printf \"%.3f\", $c/$s4}") rt4=$(awk "BEGIN{printf \"%.3f\", $t/$s4}")
  printf '%4d  %9.2f  %7.2f  %5s  %5.2f  %5s  %6.2f  %5s  %14.1f  %12.1f  %17.2f  %9s  %10s\n' "$i" "$s" "$r" "$rp" "$c" "$rc" "$t" "$rt" \
    "$(awk "BEGIN{print $m/1024}")" "$(awk "BEGIN{print $cm/1024}")" "$s4" "$rc4" "$rt4"
  echo "$rp $m $rc $rt $cm $rc4 $rt4" >> "$WORK/pairs"
done
echo "== rendering alone, in one process after the press"
"$BIN/report_bench" "$DB" $FROM $TO --render csv | tail -1
"$BIN/report_bench" "$DB" $FROM $TO --render text | tail -1
csv=$("$BIN/ticket-host" report --db "$DB" --from $FROM --to $TO --format csv --log /dev/null 2>/dev/null | wc -c)
awk -v csv="$csv" '
  function median(a, n,   i, j, t) {
    for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++) if (a[j] < a[i]) { t = a[i]; a[i] = a[j]; a[j] = t }
    return sprintf("%.2fx (%.2f-%.2f)", a[int((n + 1) / 2)], a[1], a[n])
  }
  { p[NR] = $1; c[NR] = $3; t[NR] = $4; c4[NR] = $6; t4[NR] = $7; if ($2 > peak) peak = $2; if ($5 > cpeak) cpeak = $5 }
  END {
    printf "press of 统计 / sqlite3: median %s, target <= 1.05x\n", median(p, NR)
    printf "report --format csv / sqlite3: median %s, target <= 1.1x\n", median(c, NR)
    printf "report --format text / sqlite3: median %s, target <= 1.1x\n", median(t, NR)
    printf "against sqlite3 sorting on four threads (PRAGMA threads = 4): csv median %s, text median %s\n", median(c4, NR), median(t4, NR)
    printf "peak of the press %.1f MiB = %.2fx the CSV of the result (%.1f MiB), of the csv report %.2fx; target <= 1.5x\n",
      peak / 1024, peak * 1024 / csv, csv / 1048576, cpeak * 1024 / csv
  }' "$WORK/pairs"
