#!/usr/bin/env bash
# Cross-builds the core and its tests for Windows and runs the tests under
# Wine; installs what a fresh Debian machine lacks first.
# Run from anywhere: bash scripts/test-windows.sh
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh

install_packages "${WINDOWS_TEST_PACKAGES[@]}"

cmake --preset mingw
cmake --build --preset mingw -j "$(nproc)"

# Wine's server outlives the tests by a few seconds; stop it with the run,
# however the run ends.
trap 'WINEPREFIX="$PWD/build/mingw/wineprefix" /usr/lib/wine/wineserver64 -k 2>/dev/null || true' EXIT
start=$(date +%s)
ctest --preset mingw -j "$(nproc)"
echo "== Windows tests under Wine: $(($(date +%s) - start)) s"

# The shipped program: one static executable, used as a user would.
cmake --preset mingw-release
cmake --build --preset mingw-release -j "$(nproc)"
exe=build/mingw-release/app/Zandrel.exe
size=$(stat -c %s "$exe")
echo "== Zandrel.exe: $size bytes"
[ "$size" -lt $((2 * 1024 * 1024)) ] || { echo "Zandrel.exe is over 2 MiB" >&2; exit 1; }
bash scripts/blackbox-windows.sh "$exe"
