#!/usr/bin/env bash
# Builds the Debian package from the tree in one command: sets up what the
# build and the package need, builds the release preset in build-package/
# and runs CPack, then checks the package as tests/package does.
# The package lands in build-package/package/ticket-host_VERSION_amd64.deb.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh run package
cmake --preset package >/dev/null
cmake --build --preset package
(cd build-package && cpack -G DEB > cpack.log 2>&1) || { cat build-package/cpack.log >&2; exit 1; }
bash tests/package/check_package.sh build-package >&2
ls build-package/package/ticket-host_*_amd64.deb
