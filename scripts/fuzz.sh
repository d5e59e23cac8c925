#!/usr/bin/env bash
# One fuzz campaign: builds the fuzz preset (clang) and runs TARGET for RUNS
# executions in all, spread over JOBS processes (keep it at 4 or fewer on a
# shared machine). The corpus grows in build-fuzz/corpus/TARGET; the .xls
# reader starts from the real-world files in tests/data/xls, the .xlsx
# reader from the tests' corpus (openpyxl's and the hand-made files, and
# LibreOffice's .xlsx of tests/data/xls), each also repacked uncompressed
# so that mutations reach the XML. A crash stops the campaign and leaves
# crash-* beside the corpus.
#   scripts/fuzz.sh xls_reader_fuzz|xlsx_reader_fuzz|formula_fuzz|sql_translate_fuzz|settings_fuzz|decimal_fuzz [RUNS] [JOBS]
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
if [ "$target" = xlsx_reader_fuzz ]; then
  seeds=(build-fuzz/seeds/xlsx)
  extra=(-max_len=65536)
  if [ ! -d build-fuzz/seeds/xlsx ]; then
    mkdir -p build-fuzz/seeds/xlsx
    /usr/bin/python3 tests/xlsx/openpyxl_corpus.py build-fuzz/seeds/xlsx
    if command -v soffice >/dev/null; then
      soffice -env:UserInstallation="file://$PWD/build-fuzz/seeds/lo-profile" --headless --convert-to xlsx \
        --outdir build-fuzz/seeds/xlsx tests/data/xls/*.xls >/dev/null 2>&1 || true
    fi
    /usr/bin/python3 - build-fuzz/seeds/xlsx <<'PY'
import glob, sys, zipfile
for path in glob.glob(sys.argv[1] + '/*.xlsx'):
    with zipfile.ZipFile(path) as src, zipfile.ZipFile(path[:-5] + '-stored.xlsx', 'w', zipfile.ZIP_STORED) as dst:
        for item in src.infolist():
            dst.writestr(item.filename, src.read(item.filename))
PY
  fi
fi
cd "build-fuzz/corpus/$target"
if [ "$jobs" -gt 1 ]; then
  exec ../../bin/"$target" -jobs="$jobs" -workers="$jobs" -runs=$((runs / jobs)) -print_final_stats=1 "${extra[@]}" \
    . "${seeds[@]/#/../../../}"
fi
exec ../../bin/"$target" -runs="$runs" -print_final_stats=1 "${extra[@]}" . "${seeds[@]/#/../../../}"
