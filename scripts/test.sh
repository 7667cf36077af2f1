#!/usr/bin/env bash
# Builds Zandrel with its tests and runs them; installs what a fresh Debian
# machine lacks first. Run from anywhere:
#   bash scripts/test.sh            everything, as CI runs it
#   bash scripts/test.sh --linux    the native part only: the suites, the
#                                   permission cases as nobody, the fuzz run
#   bash scripts/test.sh --windows  the Windows builds and their tests only
# JOBS=n limits the parallel jobs (default: all cores).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/common.sh

part=all
case ${1:-} in
    --linux) part=linux ;;
    --windows) part=windows ;;
    "") ;;
    *) echo "usage: bash scripts/test.sh [--linux | --windows]" >&2; exit 2 ;;
esac

if [ "$part" = windows ]; then
    exec bash scripts/test-windows.sh
fi

install_packages "${TEST_PACKAGES[@]}"

cmake --preset test
cmake --build --preset test -j "$JOBS"
ctest --preset test -j "$JOBS"

# Root passes every permission check, so the core's suite runs once more as
# an ordinary user: the cases that need a permission refused, and the
# hostile folders whose outcome differs for root. The whole suite, so that
# no case drops out by its name; those that need root skip themselves.
if [ "$(id -u)" = 0 ] && id nobody >/dev/null 2>&1; then
    chmod o+rx build build/test build/test/tests
    if runuser -u nobody -- test -x build/test/tests/loco_tests; then
        echo "== the core's suite as user nobody"
        runuser -u nobody -- build/test/tests/loco_tests --gtest_brief=1
        echo "== the same as on a Linux before 6.13"
        runuser -u nobody -- build/test/tests/older_kernel build/test/tests/loco_tests --gtest_brief=1
    else
        echo "== permission cases as user nobody: skipped, the checkout lies where nobody may not go"
    fi
fi

# A bounded fuzz run over the rules on names, with clang's libFuzzer.
bash scripts/fuzz.sh 60
[ "$part" = all ] || exit 0

bash scripts/test-windows.sh

# The downloads: two release builds of this commit, compared byte for byte.
bash scripts/check-reproducible.sh
