#!/usr/bin/env bash
# The main job: set up, build, make the sample database if it is missing,
# and run the combo sale detail report over its busiest month.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake --preset default >/dev/null
cmake --build --preset default >/dev/null
DB=${SAMPLE_DB:-sample.db}
[ -f "$DB" ] || build/bin/ticket-host sample-db "$DB" --lines 200000
PDF=${SAMPLE_PDF:-out/combo-sale-report.pdf}
mkdir -p "$(dirname "$PDF")"
build/bin/ticket-host report --db "$DB" --from 2026-10-01 --to 2026-10-31 --title 组合销售明细表 --pdf "$PDF" --log out/ticket-host.log
echo "report printed to $PDF" >&2
