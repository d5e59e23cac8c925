#!/usr/bin/env bash
# A group of sites in one PostgreSQL database, one of them held abroad:
# pg_sites.sh LAYOUT GROUP_DIR GROUP_DB SITE_DIR SITE_DB, where both
# databases hold the same sample (servers of tests/db/pg_server.sh, on their
# sockets). GROUP_DB's sales tables become partitioned by site: sites S01
# and S02 are partitions of its own, S03 a postgres_fdw foreign table on
# SITE_DB, which keeps only S03's sales. A trade's site is that of the
# ticket window's operator (0001-0004 S01, 0005-0008 S02, the rest and a
# trade without one S03); a detail line is its trade's. LAYOUT is
#  - list: a column "SiteCode" in both tables, partitions LIST by it;
#  - ranges: each site numbering its trades in a block of its own ("TradeID"
#    + site * 10^12), both tables partitioned by the same RANGEs of
#    "TradeID", partitionwise joins on for the database and the site's own
#    estimates asked for, so the site joins its own trades and lines.
# The group reaches the site as a role that may only read there, so a
# report over the group that wrote anything into the foreign partition
# would fail.
set -euo pipefail
layout=$1 group_dir=$2 group_db=$3 site_dir=$4 site_db=$5
# The real folders: the servers run as their own user, which may not pass
# through the folder a link sits in.
group=$(readlink -f "$group_dir") site=$(readlink -f "$site_dir")
SITE="(CASE WHEN m.\"OptorCode\" <= '0004' THEN 1 WHEN m.\"OptorCode\" <= '0008' THEN 2 ELSE 3 END)"
BLOCK=1000000000000
case $layout in
  list)
    key_column=', "SiteCode" varchar(10) NOT NULL' by='LIST ("SiteCode")' key_value=", 'S0' || $SITE"
    bounds() { echo "IN ('S0$1')"; }
    renumber() { :; }
    site_key="ALTER TABLE \"Tkt_TradeMain\" ADD COLUMN \"SiteCode\" varchar(10) NOT NULL DEFAULT 'S03' CHECK (\"SiteCode\" = 'S03');
              ALTER TABLE \"Tkt_TradeDetail\" ADD COLUMN \"SiteCode\" varchar(10) NOT NULL DEFAULT 'S03' CHECK (\"SiteCode\" = 'S03');"
    server_options="" database_options=""
    ;;
  ranges)
    key_column='' by='RANGE ("TradeID")' key_value=''
    bounds() { echo "FROM ($(($1 * BLOCK))) TO ($((($1 + 1) * BLOCK)))"; }
    # A trade's lines first, found by the trade's number before it changes.
    renumber() {
      echo "UPDATE \"$1TradeDetail\" d SET \"TradeID\" = d.\"TradeID\" + $SITE * $BLOCK FROM \"$1TradeMain\" m WHERE m.\"TradeID\" = d.\"TradeID\";
            UPDATE \"$1TradeMain\" m SET \"TradeID\" = m.\"TradeID\" + $SITE * $BLOCK;"
    }
    site_key=$(renumber Tkt_)
    server_options=", use_remote_estimate 'true'"
    database_options="ALTER DATABASE \"$group_db\" SET enable_partitionwise_join = on;"
    ;;
  *) echo "usage: pg_sites.sh list|ranges GROUP_DIR GROUP_DB SITE_DIR SITE_DB" >&2; exit 2 ;;
esac
psql_on() { psql -h "$1" -p 54329 -U postgres -d "$2" -X -q -v ON_ERROR_STOP=1; }

psql_on "$site" "$site_db" <<EOF
BEGIN;
DELETE FROM "Tkt_TradeDetail" d USING "Tkt_TradeMain" m WHERE m."TradeID" = d."TradeID" AND $SITE <> 3;
DELETE FROM "Tkt_TradeMain" m WHERE $SITE <> 3;
$site_key
DO \$\$ BEGIN IF NOT EXISTS (SELECT FROM pg_roles WHERE rolname = 'group_reader') THEN CREATE ROLE group_reader LOGIN; END IF; END \$\$;
ALTER ROLE group_reader SET default_transaction_read_only = on;
GRANT SELECT ON "Tkt_TradeMain", "Tkt_TradeDetail" TO group_reader;
COMMIT;
VACUUM ANALYZE "Tkt_TradeMain", "Tkt_TradeDetail";
EOF

psql_on "$group" "$group_db" <<EOF
CREATE EXTENSION IF NOT EXISTS postgres_fdw;
CREATE SERVER site_s03 FOREIGN DATA WRAPPER postgres_fdw
  OPTIONS (host '$site', port '54329', dbname '$site_db', updatable 'false'$server_options);
CREATE USER MAPPING FOR PUBLIC SERVER site_s03 OPTIONS (user 'group_reader');
$database_options
BEGIN;
ALTER TABLE "Tkt_TradeMain" RENAME TO "Loaded_TradeMain";
ALTER TABLE "Tkt_TradeDetail" RENAME TO "Loaded_TradeDetail";
$(renumber Loaded_)
CREATE TABLE "Tkt_TradeMain" (LIKE "Loaded_TradeMain" INCLUDING DEFAULTS$key_column) PARTITION BY $by;
CREATE TABLE "Tkt_TradeDetail" (LIKE "Loaded_TradeDetail" INCLUDING DEFAULTS$key_column) PARTITION BY $by;
CREATE TABLE "Tkt_TradeMain_S01" PARTITION OF "Tkt_TradeMain" FOR VALUES $(bounds 1);
CREATE TABLE "Tkt_TradeMain_S02" PARTITION OF "Tkt_TradeMain" FOR VALUES $(bounds 2);
CREATE FOREIGN TABLE "Tkt_TradeMain_S03" PARTITION OF "Tkt_TradeMain" FOR VALUES $(bounds 3)
  SERVER site_s03 OPTIONS (table_name 'Tkt_TradeMain');
CREATE TABLE "Tkt_TradeDetail_S01" PARTITION OF "Tkt_TradeDetail" FOR VALUES $(bounds 1);
CREATE TABLE "Tkt_TradeDetail_S02" PARTITION OF "Tkt_TradeDetail" FOR VALUES $(bounds 2);
CREATE FOREIGN TABLE "Tkt_TradeDetail_S03" PARTITION OF "Tkt_TradeDetail" FOR VALUES $(bounds 3)
  SERVER site_s03 OPTIONS (table_name 'Tkt_TradeDetail');
INSERT INTO "Tkt_TradeMain" SELECT m.*$key_value FROM "Loaded_TradeMain" m WHERE $SITE <> 3;
INSERT INTO "Tkt_TradeDetail" SELECT d.*$key_value FROM "Loaded_TradeDetail" d
  JOIN "Loaded_TradeMain" m ON m."TradeID" = d."TradeID" WHERE $SITE <> 3;
DROP TABLE "Loaded_TradeMain", "Loaded_TradeDetail";
-- The sample's indexes, on the partitions of the group's own (a unique
-- index cannot span a foreign partition; the site has its own).
CREATE INDEX ON "Tkt_TradeMain" ("TradeID");
CREATE INDEX ON "Tkt_TradeMain" ("TradeDate");
CREATE INDEX ON "Tkt_TradeMain" ("ClientCode");
CREATE INDEX ON "Tkt_TradeDetail" ("TradeID");
COMMIT;
-- The foreign partitions are the site's to vacuum, but are sampled here.
VACUUM "Tkt_TradeMain_S01", "Tkt_TradeMain_S02", "Tkt_TradeDetail_S01", "Tkt_TradeDetail_S02";
ANALYZE "Tkt_TradeMain", "Tkt_TradeDetail";
EOF
