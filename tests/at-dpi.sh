#!/usr/bin/env bash
# Runs a Windows test program under Wine at another DPI: sets LogPixels in
# the Wine prefix, runs it, and sets 96 again, however it ends. The prefix
# is shared, so ctest runs these one at a time (RUN_SERIAL).
# Usage: at-dpi.sh DPI EMULATOR... -- PROGRAM ARGS...
set -euo pipefail
dpi=$1
shift
emulator=()
while [ "$1" != -- ]; do emulator+=("$1"); shift; done
shift
set_dpi() {
    "${emulator[@]}" reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$1" /f >/dev/null 2>&1
}
trap 'set_dpi 96' EXIT
set_dpi "$dpi"
ZANDREL_EXPECT_DPI=$dpi "${emulator[@]}" "$@"
