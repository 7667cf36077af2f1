#!/usr/bin/env bash
# Zandrel.exe as a user meets it, under Wine on the X display $DISPLAY (a
# virtual one in CI: test-windows.sh runs this under xvfb-run): put beside
# a folder of locomotives, both buttons clicked, one failure box dismissed,
# the files on disk checked, ended with "Ende/Exit". Where ImageMagick is
# installed, leaves a screenshot in build/blackbox/zandrel-windows.png.
# Usage: bash scripts/blackbox-windows.sh path/to/Zandrel.exe
set -euo pipefail
exe=$(realpath "$1")
cd "$(dirname "$0")/.."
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

export WINEPREFIX=$work/wineprefix WINEDEBUG=-all LC_ALL=C.UTF-8
export WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe=d"
wine=/usr/lib/wine/wine64

[ -n "${DISPLAY:-}" ] || fail "no X display"
trap '/usr/lib/wine/wineserver64 -k 2>/dev/null || true' EXIT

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
tsbutton() { click 321 276; }      # "-> MSTS", inside Panel1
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

switch_to() {  # switch_to BUTTON VARIANT-WORD
    "$1"
    dismiss_box
    sleep 1
    expect QK_110Alpha.ENG "$2 QK_110Alpha"
    expect QK_110Gamma.ENG "$2 QK_110Gamma"
    expect QK_110Beta.ENG "engine QK_110Beta"
    echo "blackbox: $1 switched two locomotives, one failure box"
}

switch_to tsbutton msts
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
leftovers=$(ls -A | grep -v -E '^(QK_110(Alpha|Beta|Gamma|Lost)\.(ENG|QKTS|QKBP)|Zandrel\.exe)$' || true)
[ -z "$leftovers" ] || fail "files left behind: $leftovers"
echo "blackbox: Ende/Exit ended Zandrel.exe with exit code 0; nothing else written"
