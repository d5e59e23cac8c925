#!/usr/bin/env bash
# Installs every Debian package that the build, the tests, the benchmarks
# and the host's printing need. Idempotent; silent when all is there.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config git
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  libicu-dev libsqlite3-dev sqlite3 libpq-dev postgresql
  qt6-base-dev libgl-dev libxcb1-dev fonts-wqy-microhei
  x11-utils xvfb imagemagick xdotool
  python3 python3-xlrd python3-xlwt gnumeric libreoffice-calc-nogui
  poppler-utils libfreexl-dev libxlsxwriter-dev
  clang libclang-rt-14-dev
  hyperfine time binutils
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
echo "setup: installing ${missing[*]}" >&2
$SUDO apt-get update -qq >&2
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}" >&2
