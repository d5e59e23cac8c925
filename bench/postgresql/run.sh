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
#    where the store takes it as UTF-16), both stores again on a copy of the
#    sample in a database made with byte order (LOCALE 'C'), whose text they
#    order by naming the server's ICU collation, and on a hot standby of the server
#    (pg_server.sh standby, streaming, everything replayed) beside the
#    primary, and over the same sample split into sites (tests/db/pg_sites.sh
#    in both its layouts: the sales tables partitioned by site, a third of
#    them postgres_fdw foreign tables on a second server) beside the
#    unpartitioned run, with and without parallel workers, over the year and
#    the busiest month. Beside the ODBC store runs the driver alone
#    (odbc_fetch_bench: the same SQL executed and every block fetched into
#    buffers bound as the store binds them, nothing done with a cell), the
#    least any ODBC store on psqlODBC can take. Each round ends with the
#    ODBC store's time and the driver's alone over the libpq store's.
# Usage: bench/postgresql/run.sh [BUILD_DIR]   (BENCH_ROUNDS=N: rounds of the report, 3)
set -euo pipefail
BUILD=${1:-build}
BIN=$BUILD/bin
DIR=${BENCH_PG_DIR:-/tmp/combosale-bench-pg-$$}
LINES=${BENCH_LINES:-1000000}
bash tests/db/pg_server.sh start "$DIR"
trap 'bash tests/db/pg_server.sh stop "$DIR-site"; bash tests/db/pg_server.sh stop "$DIR-standby"; bash tests/db/pg_server.sh stop "$DIR"' EXIT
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

FROM=2026-01-01 TO=2026-12-31 MONTH="2026-10-01 2026-10-31"
echo "== the sample split into sites, one on a server of its own"
bash tests/db/pg_server.sh start "$DIR-site"
"$BIN/ticket-host" report --db "$(conninfo ours)" --from $FROM --to $TO --format csv 2>/dev/null > "$CSV/ours.csv"
for layout in list ranges; do
  "${PSQL[@]}" -d postgres -c "CREATE DATABASE sites_$layout TEMPLATE ours"
  "$BIN/ticket-host" sample-db "host=$DIR-site port=54329 user=postgres dbname=site_$layout" --lines "$LINES" >/dev/null 2>&1
  bash tests/db/pg_sites.sh $layout "$DIR" sites_$layout "$DIR-site" site_$layout
  "${PSQL[@]}" -d sites_$layout -At -F ' ' -c "SELECT '$layout: detail lines in', c.relname, count(*) FROM \"Tkt_TradeDetail\" d
    JOIN pg_class c ON c.oid = d.tableoid GROUP BY c.relname ORDER BY 2"
  "$BIN/ticket-host" report --db "$(conninfo sites_$layout)" --from $FROM --to $TO --format csv 2>/dev/null > "$CSV/sites.csv"
  cmp -s "$CSV/ours.csv" "$CSV/sites.csv" && echo "$layout: the report's CSV is the unpartitioned one's" || echo "$layout: the report's CSV DIFFERS"
done

echo "== the sample in a database of byte order (C) for its text"
"${PSQL[@]}" -d postgres -c "CREATE DATABASE bytes TEMPLATE template0 ENCODING 'UTF8' LOCALE 'C'"
pg_dump -h "$DIR" -p 54329 -U postgres ours | "${PSQL[@]}" -o /dev/null -d bytes
"${PSQL[@]}" -d bytes -c "ANALYZE"
"$BIN/ticket-host" report --db "$(odbc bytes)" --from $FROM --to $TO --format csv 2>/dev/null > "$CSV/bytes.csv"
cmp -s "$CSV/ours.csv" "$CSV/bytes.csv" && echo "ODBC in byte order: the report's CSV is the ICU database's" ||
  echo "ODBC in byte order: the report's CSV DIFFERS"

echo "== a hot standby of the server"
bash tests/db/pg_server.sh standby "$DIR" "$DIR-standby"
standby() { echo "host=$DIR-standby port=54329 user=postgres dbname=$1"; }
LSN=$("${PSQL[@]}" -d postgres -At -c "SELECT pg_current_wal_lsn()")
until [ "$("${PSQL[@]}" -h "$DIR-standby" -d postgres -At -c "SELECT pg_last_wal_replay_lsn() >= '$LSN'")" = t ]; do sleep 0.2; done
echo "standby in recovery: $("${PSQL[@]}" -h "$DIR-standby" -d postgres -At -c "SELECT pg_is_in_recovery()")"

echo "== the report over the year"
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
  timed "report_bench over the sites, one foreign" "$BIN/report_bench" "$(conninfo sites_list)" $FROM $TO > /dev/null
  timed "report_bench over the sites by trade ranges" "$BIN/report_bench" "$(conninfo sites_ranges)" $FROM $TO > /dev/null
  timed "report_bench, unpartitioned again" "$BIN/report_bench" "$(conninfo ours)" $FROM $TO > /dev/null
  # What the foreign partition costs: no plan that reads one has parallel workers.
  PGOPTIONS="-c max_parallel_workers_per_gather=0" timed "report_bench, unpartitioned, no parallel workers" \
    "$BIN/report_bench" "$(conninfo ours)" $FROM $TO > /dev/null
  odbc=$(timed "report_bench through ODBC" "$BIN/report_bench" "$(odbc ours)" $FROM $TO)
  driver=$(timed "odbc_fetch_bench, the driver alone" "$BIN/odbc_fetch_bench" "$(odbc ours)" "$CSV/report.sql")
  odbc16=$(LC_ALL=C timed "report_bench through ODBC, C locale (text as UTF-16)" "$BIN/report_bench" "$(odbc ours)" $FROM $TO)
  libpqBytes=$(timed "report_bench, a database in byte order (C)" "$BIN/report_bench" "$(conninfo bytes)" $FROM $TO)
  odbcBytes=$(timed "report_bench through ODBC, a database in byte order (C)" "$BIN/report_bench" "$(odbc bytes)" $FROM $TO)
  awk -v o="$odbc" -v d="$driver" -v c="$odbc16" -v l="$libpq" -v ob="$odbcBytes" -v lb="$libpqBytes" \
    'BEGIN { printf "ODBC / libpq: %.2fx; the driver alone / libpq: %.2fx; in C: %.2fx; in a database of byte order: %.2fx\n", o / l, d / l, c / l, ob / lb }'
  # A month: by the site column, the foreign partition's detail lines all
  # cross, whatever the period; by trade ranges, the site joins them.
  timed "report_bench, the busiest month" "$BIN/report_bench" "$(conninfo ours)" $MONTH > /dev/null
  timed "report_bench over the sites, the busiest month" "$BIN/report_bench" "$(conninfo sites_list)" $MONTH > /dev/null
  timed "report_bench over the sites by trade ranges, the busiest month" "$BIN/report_bench" "$(conninfo sites_ranges)" $MONTH > /dev/null
done 2>&1
rm -rf "$CSV"
