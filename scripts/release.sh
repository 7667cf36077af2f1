#!/usr/bin/env bash
# Builds the downloads of the committed HEAD and writes them to dist/:
#   Zandrel-<version>-windows.zip          Zandrel.exe, LICENSE, LIESMICH-README.txt
#   zandrel-<version>-linux-x86_64.tar.gz  Zandrel, LICENSE, LIESMICH-README.txt
#   SHA256SUMS                             over both
# It builds in a fresh clone, so that nothing uncommitted slips in, and packs
# reproducibly: the same commit gives the same files to the byte, wherever
# and whenever it is built (scripts/check-reproducible.sh shows it).
# Installs what a fresh Debian machine lacks first.
#
#   bash scripts/release.sh [--out DIR] [--work DIR]
#
# --out: where the three files go (default dist/ of this checkout).
# --work: an empty or missing directory for the clone and the builds (default
# a temporary one, removed at the end; a given one is kept).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/common.sh

out=$PWD/dist
work=""
usage() { echo "usage: bash scripts/release.sh [--out DIR] [--work DIR]" >&2; exit 2; }
while [ $# -gt 0 ]; do
    case $1 in
        --out | --work) [ $# -ge 2 ] && [ -n "$2" ] || { echo "release.sh: $1 needs a directory" >&2; usage; } ;;&
        --out) out=$(realpath -m "$2"); shift 2 ;;
        --work) work=$(realpath -m "$2"); shift 2 ;;
        *) echo "release.sh: unknown argument $1" >&2; usage ;;
    esac
done

install_packages "${RELEASE_PACKAGES[@]}"

if [ -z "$work" ]; then
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
elif [ -n "$(ls -A "$work" 2>/dev/null)" ]; then
    echo "release.sh: $work is not empty" >&2
    exit 2
fi

commit=$(git rev-parse HEAD)
[ -z "$(git status --porcelain --untracked-files=no)" ] ||
    echo "== note: uncommitted changes are not in the release, it builds $commit"
src=$work/Zandrel
git clone --quiet --shared --no-checkout . "$src"
git -C "$src" checkout --quiet --detach "$commit"

# Every time the build or the archives write comes from the commit.
SOURCE_DATE_EPOCH=$(git -C "$src" log -1 --format=%ct)
export SOURCE_DATE_EPOCH TZ=UTC LC_ALL=C.UTF-8

# Each build's output goes to a log of its own, shown where the build fails.
for preset in release mingw-release; do
    echo "== building $preset of $commit"
    log=$work/build-$preset.log
    if ! (cd "$src" && cmake --preset "$preset" && cmake --build --preset "$preset" -j "$JOBS") >"$log" 2>&1; then
        tail -n 60 "$log" >&2
        echo "release.sh: the $preset build failed (the last lines of its log above)" >&2
        exit 1
    fi
done
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$src/build/release/CMakeCache.txt")

# Stages the files of one download with fixed modes and times; the readme is
# the same text for both, with Windows line ends and a byte order mark for
# Notepad in the zip.
stage() {
    local dir=$1 program=$2 line_ends=$3
    mkdir -p "$dir"
    cp "$program" "$dir/"
    if [ "$line_ends" = crlf ]; then
        sed 's/$/\r/' "$src/LICENSE" >"$dir/LICENSE"
        { printf '\xef\xbb\xbf'; sed 's/$/\r/' "$src/LIESMICH-README.txt"; } >"$dir/LIESMICH-README.txt"
    else
        cp "$src/LICENSE" "$src/LIESMICH-README.txt" "$dir/"
    fi
    chmod 0755 "$dir" "$dir/$(basename "$program")"
    chmod 0644 "$dir/LICENSE" "$dir/LIESMICH-README.txt"
    touch --no-dereference --date="@$SOURCE_DATE_EPOCH" "$dir" "$dir"/*
}

zip_name=Zandrel-$version-windows.zip
tar_name=zandrel-$version-linux-x86_64.tar.gz
mkdir -p "$out"
rm -f "$out/$zip_name" "$out/$tar_name" "$out/SHA256SUMS"

# The zip holds the three files at its top, so the exe can be dragged
# straight out of it into the locomotives' folder.
stage "$work/windows" "$src/build/mingw-release/app/Zandrel.exe" crlf
(cd "$work/windows" && zip -q -X -9 "$out/$zip_name" Zandrel.exe LICENSE LIESMICH-README.txt)

# The tarball holds one folder, as Linux users expect.
folder=zandrel-$version
stage "$work/linux/$folder" "$src/build/release/app/Zandrel" lf
tar --create --format=ustar --sort=name --mtime="@$SOURCE_DATE_EPOCH" \
    --owner=0 --group=0 --numeric-owner -C "$work/linux" "$folder" |
    gzip -9 -n >"$out/$tar_name"

(cd "$out" && sha256sum "$zip_name" "$tar_name" >SHA256SUMS)
echo "== $out, from $commit (version $version):"
(cd "$out" && stat -c '%s bytes  %n' "$zip_name" "$tar_name" && cat SHA256SUMS)
