#!/usr/bin/env bash
# Zandrel.exe as a user meets it, under Wine on the X display $DISPLAY (a
# virtual one in CI: test-windows.sh runs this under xvfb-run): put beside
# a folder of locomotives; "-> MSTS" by Enter and, after its failure box,
# by Space, "-> BinPatch" by the mouse, each failure box dismissed, the
# files on disk checked, ended with "Ende/Exit". Where
# ImageMagick is installed, leaves a screenshot in
# build/blackbox/zandrel-windows.png. A 32-bit exe runs under Wine's 32-bit
# loader, a 64-bit one under the 64-bit loader.
# Usage: bash scripts/blackbox-windows.sh path/to/Zandrel.exe
# ZANDREL_BESIDE_EXE names a folder whose files are put beside the exe too
# (and are not counted as left behind), ZANDREL_DLLOVERRIDES what Wine's
# DLL overrides get besides the project's (scripts/planted-dlls-windows.sh).
set -euo pipefail
exe=$(realpath "$1")
cd "$(dirname "$0")/.."
source scripts/wine.sh
work=$PWD/build/blackbox
rm -rf "$work" && mkdir -p "$work/locos"
cd "$work/locos"

fail() {
    echo "blackbox: $*" >&2
    [ -s "$work/wine.log" ] && sed 's/^/  wine: /' "$work/wine.log" >&2
    exit 1
}

# Four locomotives: two switch, one has a read-only engine file (one
# failure box per run), one lacks its MSTS variant and is not listed.
for loco in QK_110Alpha QK_110Beta QK_110Gamma QK_110Lost; do
    printf 'engine %s\n' "$loco" > "$loco.ENG"
    printf 'msts %s\n' "$loco" > "$loco.QKTS"
    printf 'binpatch %s\n' "$loco" > "$loco.QKBP"
done
rm QK_110Lost.QKTS
chmod a-w QK_110Beta.ENG
cp "$exe" Zandrel.exe
beside=()
if [ -n "${ZANDREL_BESIDE_EXE:-}" ]; then
    cp "$ZANDREL_BESIDE_EXE"/* .
    mapfile -t beside < <(ls -A "$ZANDREL_BESIDE_EXE")
fi

wine_env "$work/wineprefix"
[ -z "${ZANDREL_DLLOVERRIDES:-}" ] || WINEDLLOVERRIDES="$WINEDLLOVERRIDES;$ZANDREL_DLLOVERRIDES"
# The PE header's machine field: 014c is i386.
pe=$(od -An -tu4 -j60 -N4 Zandrel.exe | tr -d ' ')
machine=$(od -An -tx2 -j $((pe + 4)) -N2 Zandrel.exe | tr -d ' ')
wine=/usr/lib/wine/wine64
[ "$machine" = 014c ] && wine=/usr/lib/wine/wine

[ -n "${DISPLAY:-}" ] || fail "no X display"
trap '/usr/lib/wine/wineserver -k 2>/dev/null || true' EXIT

# Without a window manager, Wine draws the frames itself.
$wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1

$wine Zandrel.exe >"$work/wine.log" 2>&1 &
app=$!

window_of() { xdotool search --sync --onlyvisible --name "$1" 2>/dev/null | head -1; }
form=$(timeout 120 bash -c "$(declare -f window_of); window_of '^Zandrel  '") || fail "no window"
eval "$(xdotool getwindowgeometry --shell "$form")"
# Client origin: the frame's border is as wide on every side, the caption on top.
border=$(((WIDTH - 642) / 2))
left=$((X + border)) top=$((Y + HEIGHT - 453 - border))

click() { xdotool mousemove $((left + $1)) $((top + $2)) click 1; }
bpbutton() { click 321 340; }      # "-> BinPatch"
endebutton() { click 573 432; }    # "Ende/Exit", inside Panel3

dismiss_box() {
    local box
    box=$(timeout 20 bash -c "$(declare -f window_of); window_of '^Zandrel$'") || fail "no failure box"
    eval "$(xdotool getwindowgeometry --shell "$box")"
    xdotool mousemove $((X + WIDTH / 2)) $((Y + HEIGHT - 20)) click 1
    for _ in $(seq 100); do xdotool search --onlyvisible --name '^Zandrel$' >/dev/null 2>&1 || return 0; sleep 0.1; done
    fail "the failure box stays"
}

expect() {  # expect FILE CONTENT
    [ "$(cat "$1")" = "$2" ] || fail "$1 holds '$(cat "$1")', not '$2'"
}

# Keys go to the window under the pointer (no window manager): it rests on
# the empty panel, away from every control.
key() { xdotool mousemove $((left + 200)) $((top + 300)) key "$1"; }

switch_to() {  # switch_to HOW VARIANT-WORD
    printf 'engine %s\n' QK_110Alpha > QK_110Alpha.ENG
    printf 'engine %s\n' QK_110Gamma > QK_110Gamma.ENG
    $1
    dismiss_box
    sleep 1
    expect QK_110Alpha.ENG "$2 QK_110Alpha"
    expect QK_110Gamma.ENG "$2 QK_110Gamma"
    expect QK_110Beta.ENG "engine QK_110Beta"
    echo "blackbox: $1 switched two locomotives, one failure box"
}

# The keyboard starts on "-> MSTS"; after the box it is there again.
switch_to "key Return" msts
switch_to "key space" msts
switch_to bpbutton binpatch
expect QK_110Lost.ENG "engine QK_110Lost"
if command -v import >/dev/null; then  # ImageMagick, where it is installed
    import -window root -crop 660x490+189+102 "$work/zandrel-windows.png"
fi

endebutton
( sleep 30; kill $app 2>/dev/null ) &
status=0
wait $app || status=$?
[ "$status" = 0 ] || fail "exit code $status"
leftovers=$(ls -A | grep -v -E '^(QK_110(Alpha|Beta|Gamma|Lost)\.(ENG|QKTS|QKBP)|Zandrel\.exe)$' |
    grep -v -x -F -f <(printf '%s\n' "${beside[@]}" "") || true)
[ -z "$leftovers" ] || fail "files left behind: $leftovers"
echo "blackbox: Ende/Exit ended Zandrel.exe with exit code 0; nothing else written"
