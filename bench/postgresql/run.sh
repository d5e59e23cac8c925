#!/usr/bin/env bash
# PostgreSQL, side by side with psql on a server of the benchmark's own
# (tests/db/pg_server.sh: a Unix socket, fsync off), in one run:
#  - loading the 1,000,000-line sample (sample-db, COPY) against psql \copy
#    of the same rows as CSV into the same schema, indexes and statistics;
#  - the report over it (press of the button to the grouped, summed grid,
#    whole process) against psql running the same translated SQL to
#    /dev/null, and through the ODBC store with the PostgreSQL driver
#    ("PostgreSQL Unicode", odbc-postgresql) beside the libpq store (in the
#    locale given, where the driver hands text over as UTF-8, and in C,
#    where the store takes it as UTF-16), and on a hot standby of the server
#    (pg_server.sh standby, streaming, everything replayed) beside the
#    primary. Each round ends with the ODBC store's time over the libpq
#    store's.
# Usage: bench/postgresql/run.sh [BUILD_DIR]   (BENCH_ROUNDS=N: rounds of the report, 3)
set -euo pipefail
BUILD=${1:-build}
BIN=$BUILD/bin
DIR=${BENCH_PG_DIR:-/tmp/combosale-bench-pg-$$}
LINES=${BENCH_LINES:-1000000}
bash tests/db/pg_server.sh start "$DIR"
trap 'bash tests/db/pg_server.sh stop "$DIR-standby"; bash tests/db/pg_server.sh stop "$DIR"' EXIT
PSQL=(psql -h "$DIR" -p 54329 -U postgres -X -q -v ON_ERROR_STOP=1)
conninfo() { echo "host=$DIR port=54329 user=postgres dbname=$1"; }
ODBC_DRIVER=$(dpkg -L odbc-postgresql | grep '/psqlodbcw.so$' | head -1)
odbc() { echo "odbc:DRIVER=$ODBC_DRIVER;Servername=$DIR;Port=54329;Username=postgres;Database=$1"; }
CSV=$(mktemp -d)
TABLES="Sys_Area Sys_PayType Sys_Operator Clt_GuideInfo Sys_TicketModelGroup Sys_TicketModel Sys_DictDetail Clt_ClientInfo Tkt_TradeMain Tkt_TradeDetail"
SCHEMA=db/postgresql/schema.sql

echo "== loading $LINES detail lines"
for round in 1 2; do
  "${PSQL[@]}" -d postgres -c "DROP DATABASE IF EXISTS ours" -c "DROP DATABASE IF EXISTS peer"
  /usr/bin/time -f "sample-db (generate + COPY + indexes) %e s, peak %M KiB" \
    "$BIN/ticket-host" sample-db "$(conninfo ours)" --lines "$LINES" 2>&1 | tr '\r' '\n' | grep -v "^writing" | grep .
  if [ $round = 1 ]; then
    for t in $TABLES; do "${PSQL[@]}" -d ours -c "\\copy \"$t\" TO '$CSV/$t.csv' CSV"; done
  fi
  "${PSQL[@]}" -d postgres -c "CREATE DATABASE peer TEMPLATE template0 ENCODING 'UTF8' LOCALE_PROVIDER icu ICU_LOCALE 'zh' LOCALE 'C.UTF-8'"
  {
    sed '/^-- indexes/,$d' "$SCHEMA"
    for t in $TABLES; do echo "\\copy \"$t\" FROM '$CSV/$t.csv' CSV"; done
    sed -n '/^-- indexes/,$p' "$SCHEMA"
  } > "$CSV/load.sql"
  /usr/bin/time -f "psql copy of the same CSV (+ indexes) %e s, peak %M KiB" "${PSQL[@]}" -d peer -1 -f "$CSV/load.sql"
  "${PSQL[@]}" -d peer -c "ANALYZE"
done
echo "rows: $(( $(cat "$CSV"/*.csv | wc -l) )) in all tables"

echo "== a hot standby of the server"
bash tests/db/pg_server.sh standby "$DIR" "$DIR-standby"
standby() { echo "host=$DIR-standby port=54329 user=postgres dbname=$1"; }
LSN=$("${PSQL[@]}" -d postgres -At -c "SELECT pg_current_wal_lsn()")
until [ "$("${PSQL[@]}" -h "$DIR-standby" -d postgres -At -c "SELECT pg_last_wal_replay_lsn() >= '$LSN'")" = t ]; do sleep 0.2; done
echo "standby in recovery: $("${PSQL[@]}" -h "$DIR-standby" -d postgres -At -c "SELECT pg_is_in_recovery()")"

echo "== the report over the year"
FROM=2026-01-01 TO=2026-12-31
"$BIN/report_bench" "$(conninfo ours)" $FROM $TO --sql > "$CSV/report.sql"
# The whole process's seconds of report_bench ARGS..., printed with LABEL.
timed() {
  local label=$1 out
  shift
  out=$(/usr/bin/time -f "%e %M" "$@" 2>&1 >/dev/null | tail -1)
  echo "$label ${out% *} s (whole process), peak ${out#* } KiB" >&2
  echo "${out% *}"
}
for round in $(seq "${BENCH_ROUNDS:-3}"); do
  echo "-- round $round, load average $(cut -d' ' -f1 /proc/loadavg)"
  /usr/bin/time -f "psql, translated SQL to /dev/null %e s, peak %M KiB" "${PSQL[@]}" -d ours -f "$CSV/report.sql" > /dev/null
  /usr/bin/time -f "psql -At (unaligned), the same %e s, peak %M KiB" "${PSQL[@]}" -At -d ours -f "$CSV/report.sql" > /dev/null
  libpq=$(timed "report_bench" "$BIN/report_bench" "$(conninfo ours)" $FROM $TO)
  timed "report_bench on the standby" "$BIN/report_bench" "$(standby ours)" $FROM $TO > /dev/null
  odbc=$(timed "report_bench through ODBC" "$BIN/report_bench" "$(odbc ours)" $FROM $TO)
  odbc16=$(LC_ALL=C timed "report_bench through ODBC, C locale (text as UTF-16)" "$BIN/report_bench" "$(odbc ours)" $FROM $TO)
  awk -v o="$odbc" -v c="$odbc16" -v l="$libpq" 'BEGIN { printf "ODBC / libpq: %.2fx; in C: %.2fx\n", o / l, c / l }'
done 2>&1
rm -rf "$CSV"
