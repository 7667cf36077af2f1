#!/usr/bin/env bash
# Where the Windows switch's cost per entry grows with the folder, under
# Wine: the same 500 locomotives switched in folders of 500 and 5,000, by the
# core and by bare Win32 loops, and the name look-ups alone. Prints the rows
# of docs/performance.md.
#   bash bench/wine-lookup.sh [--rounds N] [--counts 500,5000]
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/common.sh
install_packages "${WINDOWS_TEST_PACKAGES[@]}"
build=build/mingw-bench
cmake --preset mingw-bench >/dev/null
cmake --build --preset mingw-bench -j "$JOBS" --target zandrel_lookup_bench >/dev/null
wine_env "$PWD/$build/wineprefix"
trap '/usr/lib/wine/wineserver64 -k 2>/dev/null || true' EXIT
/usr/lib/wine/wine64 "$build/bench/zandrel_lookup_bench.exe" "$@"
