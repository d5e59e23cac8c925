#!/usr/bin/env bash
# One fuzz campaign: builds the fuzz preset (clang) and runs TARGET for RUNS
# executions in all, spread over JOBS processes (keep it at 4 or fewer on a
# shared machine). The corpus grows in build-fuzz/corpus/TARGET; the .xls
# reader starts from the real-world files in tests/data/xls. A crash stops
# the campaign and leaves crash-* beside the corpus.
#   scripts/fuzz.sh xls_reader_fuzz|formula_fuzz|sql_translate_fuzz|settings_fuzz|decimal_fuzz [RUNS] [JOBS]
set -euo pipefail
cd "$(dirname "$0")/.."
target=${1:?usage: scripts/fuzz.sh TARGET [RUNS] [JOBS]}
runs=${2:-10000000}
jobs=${3:-1}
scripts/setup.sh run fuzz
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz --target "$target" >/dev/null
corpus=build-fuzz/corpus/$target
mkdir -p "$corpus"
seeds=()
extra=()
if [ "$target" = xls_reader_fuzz ]; then
  seeds=(tests/data/xls)
  extra=(-max_len=65536)  # larger files are read cut short: about 3 times the executions, the same kinds of record
fi
cd "build-fuzz/corpus/$target"
if [ "$jobs" -gt 1 ]; then
  exec ../../bin/"$target" -jobs="$jobs" -workers="$jobs" -runs=$((runs / jobs)) -print_final_stats=1 "${extra[@]}" \
    . "${seeds[@]/#/../../../}"
fi
exec ../../bin/"$target" -runs="$runs" -print_final_stats=1 "${extra[@]}" . "${seeds[@]/#/../../../}"
