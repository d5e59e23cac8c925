#!/usr/bin/env bash
# The Debian package as a box office gets it: made from the build, its
# contents listed, unpacked into a root of its own (no install on this
# machine), and run from there: the version it says, a sample database and
# a report, its menu entry validated, lintian with no errors.
#   tests/package/check_package.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" > "$work/cpack.log" 2>&1 || { cat "$work/cpack.log"; exit 1; }
deb=$(ls "$work"/out/ticket-host_*_amd64.deb)
version=$(dpkg-deb -f "$deb" Version)

dpkg-deb -c "$deb" | awk '{print $6}' > "$work/contents"
for f in ./usr/bin/ticket-host ./usr/lib/ticket-host/libcombosale.so ./usr/lib/ticket-host/libplatform.so \
         ./usr/lib/ticket-host/libsqlite_zh.so ./usr/share/ticket-host/schema/sqlite/schema.sql \
         ./usr/share/applications/ticket-host.desktop ./usr/share/icons/hicolor/scalable/apps/ticket-host.svg \
         ./usr/share/icons/hicolor/48x48/apps/ticket-host.png ./usr/share/man/man1/ticket-host.1.gz \
         ./usr/share/doc/ticket-host/copyright ./usr/share/doc/ticket-host/README.md; do
  grep -qxF "$f" "$work/contents" || { echo "the package lacks $f"; exit 1; }
done
# Nothing on the system's library path.
if grep -E '^\./usr/lib/[^/]+\.so' "$work/contents"; then echo "a library on the system's path"; exit 1; fi

root="$work/root"
dpkg -x "$deb" "$root"
host="$root/usr/bin/ticket-host"
said=$("$host" --version)
case "$said" in
  "ticket-host $version (revision "*")") ;;
  *) echo "--version says '$said', the package is $version"; exit 1 ;;
esac

# From another folder, with nothing of the build on any path.
cd "$work"
env -u LD_LIBRARY_PATH "$host" sample-db "$work/s.db" --lines 2000 2> "$work/sample.log" || { cat "$work/sample.log"; exit 1; }
env -u LD_LIBRARY_PATH QT_QPA_PLATFORM=offscreen "$host" report --db "$work/s.db" --from 2026-10-01 --to 2026-10-31 \
  --format csv > "$work/report.csv" 2> "$work/report.log" || { cat "$work/report.log"; exit 1; }
grep -q '^"\?footer' "$work/report.csv" || { echo "the report has no footer row"; head -5 "$work/report.csv"; exit 1; }
zcat "$root/usr/share/man/man1/ticket-host.1.gz" | grep -q '^\.SS report' || { echo "the manual lacks the report command"; exit 1; }

desktop-file-validate "$root/usr/share/applications/ticket-host.desktop"
lintian --fail-on error "$deb" > "$work/lintian.log" 2>&1 || { cat "$work/lintian.log"; exit 1; }
grep -v 'running with root privileges' "$work/lintian.log" || true
echo "package $version checked: $(wc -l < "$work/contents") entries"
