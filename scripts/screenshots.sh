#!/usr/bin/env bash
# The desktop's pictures in docs/, taken under a virtual X server (Xvfb):
# the report window on the sample's busiest month, a group closed, the
# agency list dropped down, the find bar on a match, the chart beside the
# grid, and the print preview. The desktop remembers nothing between the
# pictures' runs (a configuration folder of its own). Usage: scripts/screenshots.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh run docs
BUILD=${1:-build}
BIN=$BUILD/bin
DB=${SAMPLE_DB:-sample.db}
[ -f "$DB" ] || "$BIN/ticket-host" sample-db "$DB" --lines 200000
SCREEN=:${SCREENSHOT_DISPLAY:-87}
Xvfb "$SCREEN" -screen 0 1120x720x24 -nolisten tcp >/dev/null 2>&1 &
XVFB=$!
HOST=
cleanup() {
  [ -n "$HOST" ] && kill "$HOST" 2>/dev/null || true
  kill "$XVFB" 2>/dev/null || true
}
trap cleanup EXIT
export DISPLAY=$SCREEN
for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
LOG=$(mktemp)
XDG_CONFIG_HOME=$(mktemp -d)
export XDG_CONFIG_HOME
"$BIN/ticket-host" desktop --db "$DB" --from 2026-10-01 --to 2026-10-31 --log "$LOG" 2>/dev/null &
HOST=$!
WINDOW=
for _ in $(seq 300); do
  WINDOW=$(xdotool search --onlyvisible --class ticket-host 2>/dev/null | head -1) && [ -n "$WINDOW" ] && break
  sleep 0.1
done
[ -n "$WINDOW" ] || { echo "screenshots: the window did not show" >&2; exit 1; }
xdotool windowmove "$WINDOW" 0 0 windowsize "$WINDOW" 1120 720
sleep 2
mkdir -p docs
import -window root docs/desktop.png
# The second group's row closed with a click (under the heading line, the
# filter bar and the captions; rows sit 20 px apart).
xdotool mousemove 300 246 click 1
sleep 0.5
import -window root docs/desktop-group-closed.png
xdotool mousemove 300 246 click 1
# The agency list: "hz" typed, F4.
xdotool mousemove 110 122 click 1
xdotool type --delay 50 'hz'
xdotool key F4
sleep 1
import -window root docs/desktop-agency-list.png
xdotool key Escape
sleep 0.5
# The find bar on a guide's licence number.
xdotool mousemove 600 186 click 1
xdotool key ctrl+f
sleep 0.3
xdotool type --delay 30 'D-4101'
xdotool key Return
sleep 0.5
import -window root docs/desktop-find.png
xdotool key Escape
# The chart beside the grid, from its toolbar button.
xdotool mousemove 502 39 click 1
sleep 1.5
import -window root docs/desktop-chart.png
xdotool mousemove 502 39 click 1
sleep 0.5
# The print preview, from the menu (报表, 打印预览).
xdotool key alt+r
sleep 0.3
xdotool key v
sleep 2
import -window root docs/desktop-preview.png
xdotool key Escape
rm -rf "$LOG" "$XDG_CONFIG_HOME"
echo "screenshots in docs/" >&2
