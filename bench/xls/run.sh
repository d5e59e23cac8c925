#!/bin/bash
# Runs the .xls and .xlsx write benchmarks in one go and prints wall time, peak RSS and
# ratios against the peers.
#   bench/xls/run.sh [BUILD_DIR]   (default: build; needs bench_xls built)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../../build}
bin=$build/bin
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
py=/usr/bin/python3

# Wall time from hyperfine (mean of runs) when installed, else the best of
# three /usr/bin/time runs; peak RSS always from /usr/bin/time -v.
# Prints "seconds peak_kib".
measure() {
  if command -v hyperfine >/dev/null; then
    local cmd
    cmd=$(printf '%q ' "$@")
    hyperfine -N --warmup 1 --runs 5 --export-json "$out/h.json" "$cmd" >/dev/null 2>&1 || return 1
    local t m
    t=$(/usr/bin/python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["results"][0]["mean"])' "$out/h.json")
    /usr/bin/time -v -o "$out/time.txt" "$@" >/dev/null 2>&1
    m=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$out/time.txt")
    echo "$t $m"
    return
  fi
  local best_t="" best_m=""
  for _ in 1 2 3; do
    /usr/bin/time -v -o "$out/time.txt" "$@" >/dev/null 2>"$out/err.txt" || { cat "$out/err.txt" >&2; return 1; }
    local t m
    t=$(awk -F': ' '/Elapsed \(wall clock\)/ {n=split($2,a,":"); s=0; for(i=1;i<=n;i++) s=s*60+a[i]; print s}' "$out/time.txt")
    m=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$out/time.txt")
    if [[ -z $best_t ]] || awk "BEGIN{exit !($t < $best_t)}"; then best_t=$t; best_m=$m; fi
  done
  echo "$best_t $best_m"
}

# The peers agree on what the file holds: agree FILE PEER-NAME PEER-COMMAND...
agree() {
  local a b
  a=$("$bin/bench_xls" read "$1" 2>/dev/null)
  b=$("${@:3}")
  [[ $a == "$b" ]] || echo "WARNING: readers disagree on $1: ours '$a', $2 '$b'"
}
row() { printf '%-34s %9.3f s %9.1f MiB\n' "$1" "$2" "$(awk "BEGIN{print $3/1024}")"; }
ratio() { awk "BEGIN{printf \"%.1f\", $1/$2}"; }

echo "65,000 rows x 14 columns (integers, floats, short Chinese/ASCII texts)"
read -r ours_w ours_wm < <(measure "$bin/bench_xls" write "$out/ours.xls")
row "write: ours (.xls)" "$ours_w" "$ours_wm"
read -r ours_x ours_xm < <(measure "$bin/bench_xls" write "$out/ours.xlsx")
row "write: ours (.xlsx)" "$ours_x" "$ours_xm"
if [[ -x $bin/bench_xlsxwriter ]]; then
  read -r lxw lxwm < <(measure "$bin/bench_xlsxwriter" "$out/lxw.xlsx")
  row "write: libxlsxwriter const-mem" "$lxw" "$lxwm"
fi
if $py -c 'import xlwt' 2>/dev/null; then
  read -r xlwt xlwtm < <(measure $py "$here/bench_xlwt.py" "$out/xlwt.xls")
  row "write: python3-xlwt (.xls)" "$xlwt" "$xlwtm"
fi
# The grid export of the same cells with the report's heading, sums as
# SUBTOTAL formulas, outline and the read-back check: the export alone, best
# of three, in the process that holds the grid.
if [[ -x $bin/bench_export ]]; then
  export_ms=$(for _ in 1 2 3; do "$bin/bench_export" "$out/export.xls" | awk '{print $2}'; done | sort -n | head -1)
  # Peak memory of the whole process, the grid it exports included.
  /usr/bin/time -v -o "$out/time.txt" "$bin/bench_export" "$out/export.xls" >/dev/null
  export_kib=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$out/time.txt")
  row "grid export: ours (.xls, checked)" "$(awk "BEGIN{print $export_ms/1000}")" "$export_kib"
  # The same export as Office Open XML, its check inflating the file again.
  xexport_ms=$(for _ in 1 2 3; do "$bin/bench_export" "$out/export.xlsx" | awk '{print $2}'; done | sort -n | head -1)
  /usr/bin/time -v -o "$out/time.txt" "$bin/bench_export" "$out/export.xlsx" >/dev/null
  xexport_kib=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$out/time.txt")
  row "grid export: ours (.xlsx, checked)" "$(awk "BEGIN{print $xexport_ms/1000}")" "$xexport_kib"
fi
read -r ours_r ours_rm < <(measure "$bin/bench_xls" read "$out/ours.xls")
row "read:  ours" "$ours_r" "$ours_rm"
if [[ -x $bin/bench_freexl ]]; then
  read -r fx fxm < <(measure "$bin/bench_freexl" "$out/ours.xls")
  row "read:  libfreexl" "$fx" "$fxm"
fi
if $py -c 'import xlrd' 2>/dev/null; then
  read -r xr xrm < <(measure $py "$here/bench_xlrd.py" "$out/ours.xls")
  row "read:  python3-xlrd" "$xr" "$xrm"
  agree "$out/ours.xls" xlrd $py "$here/bench_xlrd.py" "$out/ours.xls"
fi
echo "file size: $(stat -c %s "$out/ours.xls") bytes (.xls), $(stat -c %s "$out/ours.xlsx") bytes (.xlsx; libxlsxwriter's ${lxw:+$(stat -c %s "$out/lxw.xlsx")})"
# Reading .xlsx: LibreOffice's .xlsx of the same table, read by us and by
# openpyxl's read-only mode.
if command -v soffice >/dev/null && $py -c 'import openpyxl' 2>/dev/null; then
  soffice -env:UserInstallation="file://$out/lo-profile" --headless --convert-to xlsx --outdir "$out/lo" "$out/ours.xls" >/dev/null 2>&1
  mv "$out/lo/ours.xlsx" "$out/lo.xlsx"
  read -r oursx oursxm < <(measure "$bin/bench_xls" read "$out/lo.xlsx")
  row "read .xlsx: ours" "$oursx" "$oursxm"
  read -r opx opxm < <(measure $py "$here/bench_openpyxl.py" "$out/lo.xlsx")
  row "read .xlsx: openpyxl read-only" "$opx" "$opxm"
  agree "$out/lo.xlsx" openpyxl $py "$here/bench_openpyxl.py" "$out/lo.xlsx"
  echo "LibreOffice's .xlsx of it: $(stat -c %s "$out/lo.xlsx") bytes"
fi
echo
[[ -n ${lxw:-} ]] && echo "write speed-up vs libxlsxwriter: $(ratio "$lxw" "$ours_w")x (target >= 5)"
[[ -n ${lxw:-} && -n ${export_ms:-} ]] && echo "grid export speed-up vs libxlsxwriter: $(ratio "$lxw" "$(awk "BEGIN{print $export_ms/1000}")")x (target >= 10)"
[[ -n ${lxw:-} ]] && echo ".xlsx write speed-up vs libxlsxwriter: $(ratio "$lxw" "$ours_x")x"
[[ -n ${lxw:-} && -n ${xexport_ms:-} ]] && echo ".xlsx grid export speed-up vs libxlsxwriter: $(ratio "$lxw" "$(awk "BEGIN{print $xexport_ms/1000}")")x (target >= 3)"
[[ -n ${xlwt:-} ]] && echo "write speed-up vs xlwt:          $(ratio "$xlwt" "$ours_w")x (target >= 5)"
[[ -n ${fx:-} ]] && echo "read speed-up vs libfreexl:      $(ratio "$fx" "$ours_r")x (target >= 1)"
[[ -n ${xr:-} ]] && echo "read speed-up vs xlrd:           $(ratio "$xr" "$ours_r")x (target >= 1)"
[[ -n ${opx:-} ]] && echo ".xlsx read speed-up vs openpyxl: $(ratio "$opx" "$oursx")x (target >= 10)"
echo "peak RSS ours: write $(awk "BEGIN{print $ours_wm/1024}") MiB (.xlsx $(awk "BEGIN{print $ours_xm/1024}") MiB), read $(awk "BEGIN{print $ours_rm/1024}") MiB${export_kib:+, grid export with its grid $(awk "BEGIN{print $export_kib/1024}") MiB (.xlsx $(awk "BEGIN{print $xexport_kib/1024}") MiB)} (target < 64)"
