#!/usr/bin/env bash
# Builds the fuzz targets with clang and runs each for a bounded time, from
# its committed seed corpus in fuzz/corpus/ (read only: what the run finds
# goes to a scratch folder). A failing input is kept in build/fuzz/artifacts/.
#   bash scripts/fuzz.sh [SECONDS]    (default 60)
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/common.sh

install_packages "${FUZZ_PACKAGES[@]}"

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$JOBS"

seconds="${1:-60}"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
mkdir -p build/fuzz/artifacts

echo "== fuzzing the rules on names for ${seconds} s"
log=build/fuzz/fuzz_names.log
if ! build/fuzz/fuzz/fuzz_names "$scratch" fuzz/corpus/names \
        -dict=fuzz/names.dict -max_len=600 -max_total_time="$seconds" \
        -artifact_prefix=build/fuzz/artifacts/ -print_final_stats=1 >"$log" 2>&1; then
    cat "$log"
    echo "== fuzz_names failed; the input is in build/fuzz/artifacts/"
    exit 1
fi
grep -E '^(Done|stat::(number_of_executed_units|new_units_added))' "$log"
