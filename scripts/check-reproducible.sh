#!/usr/bin/env bash
# Builds the downloads of HEAD twice with scripts/release.sh, from two fresh
# clones at paths of different lengths, at different times, with different
# umasks and time zones, and compares them byte for byte: Zandrel.exe, the
# zip, the Linux binary and the tarball. Any difference fails the check.
# Run from anywhere: bash scripts/check-reproducible.sh [--keep]
# --keep: leave both builds where the check says, also when they differ
# (by default they are removed however the check ends).
set -euo pipefail
cd "$(dirname "$0")/.."

keep=no
case ${1:-} in
    --keep) keep=yes ;;
    "") ;;
    *) echo "usage: bash scripts/check-reproducible.sh [--keep]" >&2; exit 2 ;;
esac
base=$(mktemp -d)
[ "$keep" = yes ] || trap 'rm -rf "$base"' EXIT
first=$base/one
second=$base/the-second-build/at-a-longer-path
echo "== reproducibility: two release builds of $(git rev-parse --short HEAD)"
bash scripts/release.sh --work "$first/work" --out "$first/dist"
(umask 077 && TZ=Pacific/Chatham bash scripts/release.sh --work "$second/work" --out "$second/dist")

# The programs are compared on their own as well, so that a difference says
# whether the build or the packing brought it.
files=(dist/SHA256SUMS $(sed 's/^[0-9a-f]*  /dist\//' "$first/dist/SHA256SUMS")
    work/Zandrel/build/mingw-release/app/Zandrel.exe
    work/Zandrel/build/release/app/Zandrel)
differ=0
for file in "${files[@]}"; do
    if cmp "$first/$file" "$second/$file"; then
        echo "== same: $(basename "$file")"
    else
        echo "== DIFFERS: $file (first bytes that differ, offset and octal values:)" >&2
        cmp -l "$first/$file" "$second/$file" | head -5 >&2 || true
        differ=1
    fi
done

if [ "$differ" = 1 ]; then
    if [ "$keep" = yes ]; then
        echo "Not reproducible; both builds are kept in $base" >&2
    else
        echo "Not reproducible; run it with --keep to keep both builds" >&2
    fi
    exit 1
fi
echo "== reproducible: both builds are identical to the byte"
