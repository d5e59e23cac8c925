#!/usr/bin/env bash
# A report run over 1,000,000 detail lines against the sqlite3 command-line
# program running the same translated SQL to /dev/null, in one run.
# Usage: bench/report/run.sh [BUILD_DIR]
set -euo pipefail
BUILD=${1:-build}
BIN=$BUILD/bin
DB=${BENCH_DB:-/tmp/combosale-bench-1m.db}
[ -f "$DB" ] || "$BIN/ticket-host" sample-db "$DB" --lines 1000000
FROM=2026-01-01 TO=2026-12-31
SQL=$(mktemp)
# The store orders by its collation zh; the peer loads the same one.
{ echo ".load $BIN/libsqlite_zh"; "$BIN/report_bench" "$DB" $FROM $TO --sql; } > "$SQL"

echo "== sqlite3 CLI, translated SQL to /dev/null"
/usr/bin/time -f "sqlite3 %e s, peak %M KiB" sqlite3 "$DB" < "$SQL" > /dev/null
/usr/bin/time -f "sqlite3 %e s, peak %M KiB" sqlite3 "$DB" < "$SQL" > /dev/null

echo "== the report: press of the button to grouped, summed grid"
/usr/bin/time -f "report_bench %e s (whole process), peak %M KiB" "$BIN/report_bench" "$DB" $FROM $TO
/usr/bin/time -f "report_bench %e s (whole process), peak %M KiB" "$BIN/report_bench" "$DB" $FROM $TO

echo "== size of the result as CSV"
"$BIN/ticket-host" report --db "$DB" --from $FROM --to $TO --format csv --log /dev/null 2>/dev/null | wc -c
rm -f "$SQL"
