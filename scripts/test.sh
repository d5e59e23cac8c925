#!/usr/bin/env bash
# The tests: set up, then build and run the whole suite under the normal
# preset and under AddressSanitizer + UBSan. `--fast` runs the normal
# preset only.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh run test
export QT_QPA_PLATFORM=offscreen
presets=(default asan)
[ "${1:-}" = "--fast" ] && presets=(default)
for p in "${presets[@]}"; do
  echo "== preset $p" >&2
  cmake --preset "$p" >/dev/null
  cmake --build --preset "$p"
  ctest --preset "$p"
done
