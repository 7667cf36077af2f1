#!/usr/bin/env bash
# The window on folders made to raise its cost, each a whole process from
# start until its window is idle: start-up on 100,000 names made to collide
# in a hash of their folded form against as many plain names, and one click
# on "-> MSTS" for variants behind 800 folders of 400 named users, behind 40
# links of 2,000 folders each (not listed) and of as many as the walk takes
# (switched). Prints rows of the table in docs/performance.md.
#   bash bench/hostile-window.sh BUILD_DIR
set -euo pipefail
build=$1
startup=$build/bench/zandrel_startup
# Short names: a link's text may not be longer than a path.
work=$(mktemp -d /tmp/zh.XXXX)
trap 'rm -rf "$work"' EXIT
for kind in colliding plain users links links-most; do
    "$startup" fixture "$kind" "$work/$kind"
done
export QT_QPA_PLATFORM=offscreen  # the same for all, with or without a display
export XDG_RUNTIME_DIR=$work

# Each switch run leaves the engines switched, which the next run replaces again.
hyperfine -N --warmup 1 --runs 10 --export-json "$work/times.json" \
    "$startup form $work/colliding/g/" "$startup form $work/plain/g/" \
    "$startup switch $work/users/g/" "$startup switch $work/links/g/" "$startup switch $work/links-most/g/" \
    >/dev/null 2>&1
means=($(grep -o '"mean": [0-9.e-]*' "$work/times.json" | cut -d' ' -f2))
outcome() { "$startup" switch "$1" 2>/dev/null | sed -n 's/^switched \([0-9]*\), failed \([0-9]*\)/\1 switched, \2 failed/p'; }
users=$(outcome "$work/users/g/") links=$(outcome "$work/links/g/") most=$(outcome "$work/links-most/g/")

awk -v c="${means[0]}" -v p="${means[1]}" -v u="${means[2]}" -v l="${means[3]}" -v m="${means[4]}" \
    -v uo="$users" -v lo="$links" -v mo="$most" 'BEGIN {
    ratio = c / p
    printf "| Window start-up on 100,000 names made to collide | %.1f ms | on 100,000 plain names %.1f ms | %.2f | | ≤ 1.5 | %s |\n", \
        c * 1000, p * 1000, ratio, ratio <= 1.5 ? "met" : "**missed**"
    printf "| Window: start-up and a click, 1 locomotive behind 800 folders of 400 named users (%s) | %.1f ms | | | | < 1 s | %s |\n", \
        uo, u * 1000, u < 1 ? "met" : "**missed**"
    printf "| Window: start-up and a click, 20 locomotives behind 40 links of 2,000 folders (%s) | %.1f ms | | | | < 1 s | %s |\n", \
        lo, l * 1000, l < 1 ? "met" : "**missed**"
    printf "| Window: start-up and a click, 20 locomotives behind 40 links, 2,048 components (%s) | %.1f ms | | | | < 1 s | %s |\n", \
        mo, m * 1000, m < 1 ? "met" : "**missed**"
}'
