#!/usr/bin/env bash
# Installs the Debian packages a job needs, by group; the one list of them.
#   scripts/setup.sh [GROUP...]   (default: run)
#     run    build the host and the plug-in and run them: compiler, build
#            tools, the host's libraries (ICU, SQLite, libpq, unixODBC, xcb,
#            zlib and expat for .xlsx), Qt and
#            its SVG module, the CJK font, xdpyinfo (is a display there)
#     test   what the tests build against and the peers and readers they
#            start: GoogleTest, a PostgreSQL server and the PostgreSQL and
#            SQLite ODBC drivers, xlrd, openpyxl, gnumeric,
#            LibreOffice, poppler, nm, a CUPS scheduler (a private print
#            queue), and what the package's check runs (with package's)
#     package what the Debian package is made with: help2man (the manual),
#            desktop-file-validate and lintian (its checks)
#     bench  the benchmarks' own peers (with those of test): Google
#            Benchmark, libxlsxwriter, libfreexl, xlwt, the sqlite3 program,
#            hyperfine, GNU time
#     fuzz   clang with libFuzzer
#     docs   the desktop's pictures: a virtual X server, xdotool, ImageMagick
# Idempotent; silent when all is there. apt's own output is shown only
# when it fails.
set -euo pipefail

declare -A GROUP=(
  [run]="build-essential cmake ninja-build pkg-config
         libicu-dev libsqlite3-dev libpq-dev unixodbc-dev zlib1g-dev libexpat1-dev qt6-base-dev qt6-svg-dev libgl-dev libxcb1-dev
         fonts-wqy-microhei x11-utils qt6-translations-l10n"
  [test]="libgtest-dev libgmock-dev googletest postgresql odbc-postgresql libsqliteodbc
          python3 python3-xlrd python3-openpyxl gnumeric libreoffice-calc-nogui poppler-utils binutils
          cups help2man desktop-file-utils lintian"
  [package]="help2man desktop-file-utils lintian"
  [bench]="libbenchmark-dev libxlsxwriter-dev libfreexl-dev python3-xlwt sqlite3 hyperfine time"
  [fuzz]="clang libclang-rt-14-dev"
  [docs]="xvfb imagemagick xdotool"
)

groups=("$@")
[ ${#groups[@]} -eq 0 ] && groups=(run)
packages=()
for g in "${groups[@]}"; do
  [ -n "${GROUP[$g]+set}" ] || { echo "setup: no package group '$g' (run, test, package, bench, fuzz, docs)" >&2; exit 2; }
  # shellcheck disable=SC2206  # the group's names, split at blanks
  packages+=(${GROUP[$g]})
done

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
echo "setup: installing ${missing[*]}" >&2
log=$(mktemp)
trap 'rm -f "$log"' EXIT
if ! { $SUDO apt-get update -qq && DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}"; } > "$log" 2>&1; then
  cat "$log" >&2
  echo "setup: installing failed" >&2
  exit 1
fi
