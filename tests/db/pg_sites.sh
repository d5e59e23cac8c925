#!/usr/bin/env bash
# A group of sites in one PostgreSQL database, one of them held abroad:
# pg_sites.sh GROUP_DIR GROUP_DB SITE_DIR SITE_DB, where both databases hold
# the same sample (servers of tests/db/pg_server.sh, on their sockets).
# GROUP_DB's sales tables become partitioned by "SiteCode" (LIST): sites
# S01 and S02 are partitions of its own, S03 a postgres_fdw foreign table
# on SITE_DB, which keeps only S03's sales. A trade's site is that of the
# ticket window's operator (0001-0004 S01, 0005-0008 S02, the rest and a
# trade without one S03); a detail line is its trade's. The group reaches
# the site as a role that may only read there, so a report over the group
# that wrote anything into the foreign partition would fail.
set -euo pipefail
group_dir=$1 group_db=$2 site_dir=$3 site_db=$4
# The real folders: the servers run as their own user, which may not pass
# through the folder a link sits in.
group=$(readlink -f "$group_dir") site=$(readlink -f "$site_dir")
SITE="CASE WHEN m.\"OptorCode\" <= '0004' THEN 'S01' WHEN m.\"OptorCode\" <= '0008' THEN 'S02' ELSE 'S03' END"
psql_on() { psql -h "$1" -p 54329 -U postgres -d "$2" -X -q -v ON_ERROR_STOP=1; }

psql_on "$site" "$site_db" <<EOF
BEGIN;
DELETE FROM "Tkt_TradeDetail" d USING "Tkt_TradeMain" m WHERE m."TradeID" = d."TradeID" AND $SITE <> 'S03';
DELETE FROM "Tkt_TradeMain" m WHERE $SITE <> 'S03';
ALTER TABLE "Tkt_TradeMain" ADD COLUMN "SiteCode" varchar(10) NOT NULL DEFAULT 'S03' CHECK ("SiteCode" = 'S03');
ALTER TABLE "Tkt_TradeDetail" ADD COLUMN "SiteCode" varchar(10) NOT NULL DEFAULT 'S03' CHECK ("SiteCode" = 'S03');
DO \$\$ BEGIN IF NOT EXISTS (SELECT FROM pg_roles WHERE rolname = 'group_reader') THEN CREATE ROLE group_reader LOGIN; END IF; END \$\$;
ALTER ROLE group_reader SET default_transaction_read_only = on;
GRANT SELECT ON "Tkt_TradeMain", "Tkt_TradeDetail" TO group_reader;
COMMIT;
VACUUM ANALYZE "Tkt_TradeMain", "Tkt_TradeDetail";
EOF

psql_on "$group" "$group_db" <<EOF
CREATE EXTENSION IF NOT EXISTS postgres_fdw;
CREATE SERVER site_s03 FOREIGN DATA WRAPPER postgres_fdw
  OPTIONS (host '$site', port '54329', dbname '$site_db', updatable 'false');
CREATE USER MAPPING FOR PUBLIC SERVER site_s03 OPTIONS (user 'group_reader');
BEGIN;
ALTER TABLE "Tkt_TradeMain" RENAME TO "Loaded_TradeMain";
ALTER TABLE "Tkt_TradeDetail" RENAME TO "Loaded_TradeDetail";
CREATE TABLE "Tkt_TradeMain" (LIKE "Loaded_TradeMain" INCLUDING DEFAULTS, "SiteCode" varchar(10) NOT NULL)
  PARTITION BY LIST ("SiteCode");
CREATE TABLE "Tkt_TradeDetail" (LIKE "Loaded_TradeDetail" INCLUDING DEFAULTS, "SiteCode" varchar(10) NOT NULL)
  PARTITION BY LIST ("SiteCode");
CREATE TABLE "Tkt_TradeMain_S01" PARTITION OF "Tkt_TradeMain" FOR VALUES IN ('S01');
CREATE TABLE "Tkt_TradeMain_S02" PARTITION OF "Tkt_TradeMain" FOR VALUES IN ('S02');
CREATE FOREIGN TABLE "Tkt_TradeMain_S03" PARTITION OF "Tkt_TradeMain" FOR VALUES IN ('S03')
  SERVER site_s03 OPTIONS (table_name 'Tkt_TradeMain');
CREATE TABLE "Tkt_TradeDetail_S01" PARTITION OF "Tkt_TradeDetail" FOR VALUES IN ('S01');
CREATE TABLE "Tkt_TradeDetail_S02" PARTITION OF "Tkt_TradeDetail" FOR VALUES IN ('S02');
CREATE FOREIGN TABLE "Tkt_TradeDetail_S03" PARTITION OF "Tkt_TradeDetail" FOR VALUES IN ('S03')
  SERVER site_s03 OPTIONS (table_name 'Tkt_TradeDetail');
INSERT INTO "Tkt_TradeMain" SELECT m.*, $SITE FROM "Loaded_TradeMain" m WHERE $SITE <> 'S03';
INSERT INTO "Tkt_TradeDetail" SELECT d.*, $SITE FROM "Loaded_TradeDetail" d
  JOIN "Loaded_TradeMain" m ON m."TradeID" = d."TradeID" WHERE $SITE <> 'S03';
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
