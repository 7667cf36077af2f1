#!/usr/bin/env bash
# Start-up of the window with 1,000 listed locomotives against a bare Qt
# window with the same controls, each a whole process from start until its
# window is shown and idle; with the peak memory of each. Prints two rows
# of the table in docs/performance.md.
#   bash bench/startup.sh BUILD_DIR
set -euo pipefail
build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for i in $(seq 1000); do
    for ext in ENG QKTS QKBP; do printf '%s\n' "$ext" > "$work/QK_110bench$i.$ext"; done
done
export QT_QPA_PLATFORM=offscreen  # the same for both, with or without a display
export XDG_RUNTIME_DIR=$work
startup=$build/bench/zandrel_startup

hyperfine -N --warmup 5 --runs 40 --export-json "$work/times.json" \
    "$startup form $work/" "$startup bare 1000" >/dev/null 2>&1
means=($(grep -o '"mean": [0-9.e-]*' "$work/times.json" | cut -d' ' -f2))
peak() { "$startup" "$@" | sed -n 's/.*peak \([0-9]*\) KiB/\1/p'; }
form_kib=$(peak form "$work/") bare_kib=$(peak bare 1000)

awk -v f="${means[0]}" -v b="${means[1]}" -v fk="$form_kib" -v bk="$bare_kib" 'BEGIN {
    ratio = f / b; extra = (fk - bk) / 1024
    printf "| Start-up to idle, 1,000 locos listed | %.1f ms | bare Qt window %.1f ms | %.2f | | ≤ 1.2 | %s |\n", \
        f * 1000, b * 1000, ratio, ratio <= 1.2 ? "met" : "**missed**"
    printf "| Peak memory at idle | %.1f MiB | bare Qt window %.1f MiB | +%.1f MiB | | within 5 MiB | %s |\n", \
        fk / 1024, bk / 1024, extra, extra <= 5 ? "met" : "**missed**"
}'
