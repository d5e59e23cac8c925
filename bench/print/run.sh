#!/bin/sh
# Printing a ~10,000-line combo sale report to PDF with the host, against
# LibreOffice converting the same report's .xls export to PDF. Only the
# conversion is timed on LibreOffice's side; the host is timed whole
# (database, report, layout, PDF).
#
#   bench/print/run.sh [BUILD_DIR]     (default: build)
set -eu

BUILD=${1:-build}
HOST="$BUILD/bin/ticket-host"
[ -x "$HOST" ] || { echo "no $HOST; build ticket-host first" >&2; exit 2; }
command -v hyperfine >/dev/null || { echo "hyperfine is needed" >&2; exit 2; }
command -v soffice >/dev/null || { echo "soffice (LibreOffice) is needed" >&2; exit 2; }

WORK=$(mktemp -d "${TMPDIR:-/tmp}/print-bench-XXXXXX")
trap 'rm -rf "$WORK"' EXIT
DB="$WORK/sample.db"
# 20,000 detail lines over 2026; the second half year holds about 10,500
# agency lines for this seed.
FROM=2026-07-01 TO=2026-12-31
"$HOST" sample-db "$DB" --lines 20000 --seed 3 2>/dev/null
REPORT="$HOST report --db $DB --from $FROM --to $TO --log $WORK/host.log"

LINES=$($REPORT --format csv 2>/dev/null | grep -c '^data,')
$REPORT --export "$WORK/report.xls" >/dev/null 2>&1
$REPORT --pdf "$WORK/report.pdf" >/dev/null 2>&1
PAGES=$(pdfinfo "$WORK/report.pdf" 2>/dev/null | awk '/^Pages:/ {print $2}')
echo "report: $LINES detail lines, $PAGES pages"

# LibreOffice keeps its profile in HOME; a private one so that a running
# office or a first-start wizard does not get in the way.
export HOME="$WORK/home"
mkdir -p "$HOME" "$WORK/lo"
# Three rounds, each timing both sides, so that a busy machine shows as a
# spread of ratios rather than one lucky figure.
for round in 1 2 3; do
  hyperfine --warmup 1 --runs 5 --export-json "$WORK/times-$round.json" \
    -n host-pdf "$REPORT --pdf $WORK/report.pdf" \
    -n soffice-convert "soffice --headless --convert-to pdf --outdir $WORK/lo $WORK/report.xls" >/dev/null
done

python3 - "$WORK"/times-*.json <<'EOF'
import json, sys
ratios = []
for path in sys.argv[1:]:
    r = {x["command"]: x for x in json.load(open(path))["results"]}
    h, s = r["host-pdf"], r["soffice-convert"]
    ratios.append(s["mean"] / h["mean"])
    print(f"host --pdf mean {h['mean']:.3f} s (min {h['min']:.3f}); soffice convert mean {s['mean']:.3f} s (min {s['min']:.3f}); ratio {ratios[-1]:.2f}x")
worst = min(ratios)
print(f"ratio (soffice / host): {worst:.2f}x to {max(ratios):.2f}x  {'ok' if worst >= 5 else 'BELOW 5x'}")
sys.exit(0 if worst >= 5 else 1)
EOF
