#!/usr/bin/env bash
# Builds the core in Release and runs its benchmarks; prints the machine and
# the table that docs/performance.md keeps. Takes about a minute.
#   bash scripts/bench.sh [--rounds N] [--dir DIR]
# The fixtures (some 2.5 GB at the most) live in DIR, by default the temp dir.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh

install_packages "${BENCH_PACKAGES[@]}"

cmake --preset bench >/dev/null
cmake --build --preset bench -j "$(nproc)"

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
bash bench/startup.sh build/bench
