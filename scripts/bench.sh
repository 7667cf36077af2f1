#!/usr/bin/env bash
# Builds the core in Release and runs its benchmarks; prints the machine and
# the table that docs/performance.md keeps. Takes a few minutes.
#   bash scripts/bench.sh [--rounds N] [--dir DIR]
# The fixtures (some 2.5 GB at the most) live in DIR, by default the temp dir.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/common.sh

install_packages "${BENCH_PACKAGES[@]}"

cmake --preset bench >/dev/null
cmake --build --preset bench -j "$JOBS"

dir="${TMPDIR:-/tmp}"
args=("$@")
for ((i = 0; i + 1 < ${#args[@]}; i++)); do
    [ "${args[$i]}" = --dir ] && dir="${args[$((i + 1))]}"
done

echo
echo "Machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//'), \
$(df --output=fstype "$dir" | tail -1) at $dir, Linux $(uname -r), $(date -u +%Y-%m-%d)"
echo
build/bench/bench/zandrel_bench "$@"
# The switch through the real window: Qt on a virtual X server of its own.
xvfb-run -a -s "-screen 0 1024x768x24" build/bench/bench/zandrel_window_bench "$@"
bash bench/startup.sh build/bench
# The window on folders made to cost (names made to collide, long ways).
bash bench/hostile-window.sh build/bench
# The same through the Win32 window, under Wine, where it is installed: 500
# locomotives only (see docs/performance.md).
if command -v x86_64-w64-mingw32-g++-posix >/dev/null && [ -x /usr/lib/wine/wine64 ]; then
    bash bench/wine-window.sh 500
fi
