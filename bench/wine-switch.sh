#!/usr/bin/env bash
# The Windows build's switch under Wine against a minimal loop of the same
# Win32 calls; prints its row of the table in docs/performance.md.
#   bash bench/wine-switch.sh [--rounds N]
# ZANDREL_WINE_BENCH names another benchmark of the same build to run.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/common.sh
install_packages "${WINDOWS_TEST_PACKAGES[@]}"
build=build/mingw-bench
bench=${ZANDREL_WINE_BENCH:-zandrel_switch_bench}
cmake --preset mingw-bench >/dev/null
cmake --build --preset mingw-bench -j "$JOBS" --target "$bench"
wine_env "$PWD/$build/wineprefix"
trap '/usr/lib/wine/wineserver64 -k 2>/dev/null || true' EXIT
/usr/lib/wine/wine64 "$build/bench/$bench.exe" "$@"
