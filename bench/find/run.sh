#!/bin/sh
# Builds and runs the find benchmark (optimised build of its own).
#   bench/find/run.sh [--records=N] [--repeat=N]
set -eu
src=$(cd "$(dirname "$0")/../.." && pwd)
build=${BUILD_DIR:-/tmp/build-find-bench}
cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCOMBOSALE_QT=OFF >/dev/null
cmake --build "$build" --target find_bench >/dev/null
exec "$build/bin/find_bench" "$@"
