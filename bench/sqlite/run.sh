#!/usr/bin/env bash
# The year's summary report on the SQLite store (1,000,000 detail lines,
# 2026-01-01 to 2026-12-31, `report --summary`) against the same report
# from an earlier revision of the host, by default the last one where
# SQLite sorted the report itself (on its helper threads, through
# temporary files): the temporary files each writes (counted under strace
# in a folder of their own, SQLITE_TMPDIR), then peak memory and time in
# pairs, the order within a pair alternating; and the output of both, the
# summary and the whole year's CSV, compared byte for byte.
# Usage: bench/sqlite/run.sh [BUILD_DIR]   (PAIRS=5 by default)
#   BASE_BIN=DIR     an earlier build's bin folder, or else
#   BASE_REV=REV     the revision built once into BASE_BUILD (default
#                    378f252, into /tmp/ticket-host-base-378f252)
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=${1:-build}
BIN=$(cd "$BUILD/bin" && pwd)
PAIRS=${PAIRS:-5}
DB=${BENCH_DB:-/tmp/combosale-bench-1m.db}
[ -f "$DB" ] || "$BIN/ticket-host" sample-db "$DB" --lines 1000000
FROM=2026-01-01 TO=2026-12-31
if [ -z "${BASE_BIN:-}" ]; then
  BASE_REV=${BASE_REV:-378f252}
  BASE_BUILD=${BASE_BUILD:-/tmp/ticket-host-base-$BASE_REV}
  if [ ! -x "$BASE_BUILD/build/bin/ticket-host" ]; then
    mkdir -p "$BASE_BUILD"
    git -C "$ROOT" archive "$BASE_REV" | tar -x -C "$BASE_BUILD"
    (cd "$BASE_BUILD" && cmake --preset default >/dev/null && cmake --build build -j5 --target ticket-host combosale >/dev/null)
  fi
  BASE_BIN=$BASE_BUILD/build/bin
fi
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT

SUMMARY=(report --db "$DB" --from $FROM --to $TO --summary --log /dev/null)
# Bytes written into temporary files by one summary run.
temp_bytes() {
  rm -rf "$WORK/tmp" && mkdir "$WORK/tmp"
  SQLITE_TMPDIR=$WORK/tmp strace -f -qq -y -e trace=write,pwrite64,writev,pwritev -o "$WORK/strace" \
    "$1/ticket-host" "${SUMMARY[@]}" > /dev/null 2>&1
  awk -v dir="$WORK/tmp/" 'index($0, dir) { n = $NF; if (n ~ /^[0-9]+$/) s += n } END { print s + 0 }' "$WORK/strace"
}
# "seconds peak_kib cpu_seconds" of one summary run.
timed() { /usr/bin/time -f "%e %M %U %S" -o "$WORK/t" "$1/ticket-host" "${SUMMARY[@]}" > /dev/null 2>&1; awk '{ print $1, $2, $3 + $4 }' "$WORK/t"; }

echo "== output: the summary and the whole year's CSV of both"
"$BASE_BIN/ticket-host" "${SUMMARY[@]}" > "$WORK/base.txt" 2>/dev/null
"$BIN/ticket-host" "${SUMMARY[@]}" > "$WORK/ours.txt" 2>/dev/null
cmp "$WORK/base.txt" "$WORK/ours.txt" && echo "summary: the same bytes ($(wc -c < "$WORK/ours.txt") bytes)"
for b in base ours; do
  dir=$BASE_BIN; [ $b = ours ] && dir=$BIN
  "$dir/ticket-host" report --db "$DB" --from $FROM --to $TO --format csv --log /dev/null > "$WORK/$b.csv" 2>/dev/null
done
cmp "$WORK/base.csv" "$WORK/ours.csv" && echo "csv: the same bytes ($(wc -l < "$WORK/ours.csv") lines)"

echo "== temporary files written by one summary run"
base_temp=$(temp_bytes "$BASE_BIN") ours_temp=$(temp_bytes "$BIN")
awk -v b="$base_temp" -v o="$ours_temp" 'BEGIN { printf "earlier %.1f MB, ours %.1f MB; target < 10 MB\n", b / 1e6, o / 1e6 }'

echo "== summary runs in pairs"
echo "pair  earlier s  ours s  ratio  earlier peak MiB  ours peak MiB  ratio  earlier cpu s  ours cpu s"
: > "$WORK/pairs"
for i in $(seq "$PAIRS"); do
  if [ $((i % 2)) = 1 ]; then
    read -r bs bm bc < <(timed "$BASE_BIN"); read -r os om oc < <(timed "$BIN")
  else
    read -r os om oc < <(timed "$BIN"); read -r bs bm bc < <(timed "$BASE_BIN")
  fi
  rt=$(awk "BEGIN{printf \"%.3f\", $os/$bs}") rm=$(awk "BEGIN{printf \"%.3f\", $om/$bm}")
  printf '%4d  %9.2f  %6.2f  %5s  %16.1f  %13.1f  %5s  %13.2f  %10.2f\n' "$i" "$bs" "$os" "$rt" \
    "$(awk "BEGIN{print $bm/1024}")" "$(awk "BEGIN{print $om/1024}")" "$rm" "$bc" "$oc"
  echo "$rt $rm" >> "$WORK/pairs"
done
awk '
  function median(a, n,   i, j, t) {
    for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++) if (a[j] < a[i]) { t = a[i]; a[i] = a[j]; a[j] = t }
    return sprintf("%.2fx (%.2f-%.2f)", a[int((n + 1) / 2)], a[1], a[n])
  }
  { t[NR] = $1; m[NR] = $2 }
  END {
    printf "time ours / earlier: median %s, target <= 1.00x\n", median(t, NR)
    printf "peak ours / earlier: median %s, target <= 1.2x\n", median(m, NR)
  }' "$WORK/pairs"
