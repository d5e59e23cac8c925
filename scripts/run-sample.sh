#!/usr/bin/env bash
# The main job: set up, build, make the sample database if it is missing,
# and open the combo sale detail report on its busiest month: in the
# desktop window when a display answers, else on the terminal and as a PDF
# (CI, ssh).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh run
cmake --preset default >/dev/null
# The host and the plug-in it loads, nothing else; the build shows its
# progress and its errors.
cmake --build --preset default --target ticket-host
DB=${SAMPLE_DB:-sample.db}
[ -f "$DB" ] || build/bin/ticket-host sample-db "$DB" --lines 200000
mkdir -p out
if [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1 && [ -z "${SAMPLE_TERMINAL:-}" ]; then
  exec build/bin/ticket-host desktop --db "$DB" --from 2026-10-01 --to 2026-10-31 --log out/ticket-host.log
fi
PDF=${SAMPLE_PDF:-out/combo-sale-report.pdf}
mkdir -p "$(dirname "$PDF")"
build/bin/ticket-host report --db "$DB" --from 2026-10-01 --to 2026-10-31 --title 组合销售明细表 --pdf "$PDF" --log out/ticket-host.log
echo "report printed to $PDF" >&2
