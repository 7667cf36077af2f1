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

# The shipped program: one static executable.
cmake --preset mingw-release
cmake --build --preset mingw-release -j "$(nproc)"
exe=build/mingw-release/app/Zandrel.exe
size=$(stat -c %s "$exe")
echo "== Zandrel.exe: $size bytes"
[ "$size" -lt $((2 * 1024 * 1024)) ] || { echo "Zandrel.exe is over 2 MiB" >&2; exit 1; }

# Wine's server outlives the tests by a few seconds; stop it with the run,
# however the run ends.
trap 'WINEPREFIX="$PWD/build/mingw/wineprefix" /usr/lib/wine/wineserver64 -k 2>/dev/null || true' EXIT
start=$(date +%s)
# The window tests and the black-box run draw real windows: on a virtual
# X server of their own.
xvfb-run -a -s "-screen 0 1024x768x24" bash -c "
    set -e
    ctest --preset mingw -j $(nproc)
    bash scripts/blackbox-windows.sh $exe
"
echo "== Windows tests under Wine: $(($(date +%s) - start)) s"
