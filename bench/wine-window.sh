#!/usr/bin/env bash
# The switch through the Win32 window against the core's switch alone, under
# Wine on a virtual X server: a Release build of zandrel_window_bench for
# Windows. Prints the rows of docs/performance.md.
#   bash bench/wine-window.sh [COUNTS] [ROUNDS]     e.g. 500,5000 3
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/common.sh
install_packages "${WINDOWS_TEST_PACKAGES[@]}"
counts=${1:-500} rounds=${2:-3}
build=build/mingw-window-bench  # the app as well: a build of its own
cmake --preset mingw-window-bench >/dev/null
cmake --build --preset mingw-window-bench -j "$JOBS" --target zandrel_window_bench >/dev/null
wine_env "$PWD/$build/wineprefix"
trap '/usr/lib/wine/wineserver64 -k 2>/dev/null || true' EXIT
xvfb-run -a -s "-screen 0 1024x768x24" /usr/lib/wine/wine64 "$build/bench/zandrel_window_bench.exe" \
    --rounds "$rounds" --counts "$counts" 2>/dev/null | sed 's/^| Switch in the window/| Switch in the Win32 window (Wine)/'
