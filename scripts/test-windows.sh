#!/usr/bin/env bash
# Cross-builds Zandrel and its tests for Windows, 64- and 32-bit, runs the
# tests of both under Wine, checks the shipped executable (the 32-bit one)
# and runs it as a user would; installs what a fresh Debian machine lacks
# first. Run from anywhere: bash scripts/test-windows.sh
# JOBS=n limits the parallel jobs (default: all cores).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/common.sh

install_packages "${WINDOWS_TEST_PACKAGES[@]}"

for preset in mingw mingw-i686 mingw-release; do
    cmake --preset "$preset"
    cmake --build --preset "$preset" -j "$JOBS"
done

# The shipped program: one static 32-bit executable, which every Windows
# from 7 SP1 on starts, 32- or 64-bit.
exe=build/mingw-release/app/Zandrel.exe
size=$(stat -c %s "$exe")
echo "== Zandrel.exe: $size bytes"
[ "$size" -lt $((2 * 1024 * 1024)) ] || { echo "Zandrel.exe is over 2 MiB" >&2; exit 1; }
bash scripts/check-windows-exe.sh "$exe" x86
# And the test builds' executables, 64- and 32-bit, as they are linked the same.
bash scripts/check-windows-exe.sh build/mingw/app/Zandrel.exe amd64
bash scripts/check-windows-exe.sh build/mingw-i686/app/Zandrel.exe x86

# Each build's own Wine prefix, made once before the tests start (a minute
# on a fresh machine), with both loaders present; its server stops with the
# run, however the run ends.
prefixes=("build/mingw/wineprefix /usr/lib/wine/wine64" "build/mingw-i686/wineprefix /usr/lib/wine/wine")
stop_wine() {
    for entry in "${prefixes[@]}"; do
        (wine_env "$PWD/${entry%% *}" && /usr/lib/wine/wineserver -k 2>/dev/null) || true
    done
}
trap stop_wine EXIT
start=$(date +%s)
for entry in "${prefixes[@]}"; do
    prefix=$PWD/${entry%% *} loader=${entry#* }
    if [ ! -f "$prefix/system.reg" ]; then
        echo "== making the Wine prefix $prefix"
        (wine_env "$prefix" && "$loader" wineboot -i >/dev/null 2>&1 && /usr/lib/wine/wineserver -w)
    fi
done
echo "== Wine prefixes ready: $(($(date +%s) - start)) s"
# Debian starts a prefix's server to end the moment no Wine process runs
# (wineserver -p0), so between two tests that do not overlap it ends, saves
# the registry and takes the session's own processes with it, and the next
# test starts it anew: a process that comes while it ends dies ("wine client
# error: ... Connection reset by peer"), and a value just set in the registry
# has to make it through the prefix's files. Here each server runs from
# before the first test to the end of the run, when stop_wine ends it (and
# ends one that an earlier run in this tree left, first). The first process
# of a session starts the session's own (services.exe and the like), which
# inherit its output and, with the server, live on: started by one whose
# output goes nowhere, so that none holds the pipe ctest reads a test from.
stop_wine
for entry in "${prefixes[@]}"; do
    prefix=$PWD/${entry%% *} loader=${entry#* }
    (wine_env "$prefix" && /usr/lib/wine/wineserver -p &&
        "$loader" reg query 'HKCU\Control Panel\Desktop' </dev/null >/dev/null 2>&1)
done

# The window tests and the black-box run draw real windows: on a virtual
# X server of their own, large enough for the window at 200 %.
# The values reach the inner shell as its arguments, never as its code.
# A test that fails is run once more: on a loaded machine Wine now and then
# ends a process that passed with a crash at its exit, or starts one too late
# for its timeout; a fault of ours fails both times.
xvfb-run -a -s "-screen 0 1920x1440x24" bash -c '
    set -e
    ctest --preset mingw -j "$1" --repeat until-pass:2
    ctest --preset mingw-i686 -j "$1" --repeat until-pass:2
    bash scripts/blackbox-windows.sh "$2"
    bash scripts/planted-dlls-windows.sh "$2"
' windows-tests "$JOBS" "$exe"
echo "== Windows tests under Wine: $(($(date +%s) - start)) s"
