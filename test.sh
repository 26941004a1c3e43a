#!/usr/bin/env bash
# Installs what the build needs, builds, and runs every test with CTest.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")" && pwd)"
. "$ROOT/scripts/common.sh"
install_packages
# Warnings fail this build (and so CI); ./run.sh leaves the option as the build folder has it.
CONFIGURE_OPTIONS="-DSARVIK_WERROR=ON"
build_project
export QT_QPA_PLATFORM=offscreen
ctest --test-dir "$ROOT/build" --output-on-failure -j2 "$@"
