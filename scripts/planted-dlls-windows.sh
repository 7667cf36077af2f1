#!/usr/bin/env bash
# No DLL from the exe's folder. Windows looks for a DLL that is not one of
# the KnownDLLs in the exe's own folder first, a browser's Downloads say:
# here a wtsapi32.dll, uxtheme.dll, version.dll and dwmapi.dll lie beside
# Zandrel.exe, each writing a marker file beside itself from DllMain. Wine
# prefers its own built-in DLLs; with WINEDLLOVERRIDES native first for
# these names it searches the exe's folder as Windows does, which a small
# control program shows first (its markers must appear). Then Zandrel.exe
# starts, switches (with one failure box) and ends: no marker may appear.
# And check-windows-exe.sh must refuse the control program's load-time
# import, and a delay import. Run on an X display (test-windows.sh runs it
# under xvfb-run).
# Usage: bash scripts/planted-dlls-windows.sh path/to/Zandrel.exe
set -euo pipefail
exe=$(realpath "$1")
cd "$(dirname "$0")/.."
source scripts/wine.sh
work=$PWD/build/planted-dlls
rm -rf "$work/locos" "$work/src" && mkdir -p "$work/locos" "$work/src"

fail() {
    echo "planted-dlls: $*" >&2
    exit 1
}

# The exe's processor, from the PE header's machine field (014c: i386).
pe=$(od -An -tu4 -j60 -N4 "$exe" | tr -d ' ')
machine=$(od -An -tx2 -j $((pe + 4)) -N2 "$exe" | tr -d ' ')
if [ "$machine" = 014c ]; then
    arch=x86 cross=i686-w64-mingw32 wine=/usr/lib/wine/wine
else
    arch=amd64 cross=x86_64-w64-mingw32 wine=/usr/lib/wine/wine64
fi

planted="wtsapi32 uxtheme version dwmapi"
cat >"$work/src/marker.c" <<'EOF'
#include <windows.h>
/* Writes NAME.dll.import.marker beside itself when loaded as a load-time
   import of a module (the reserved argument is then not NULL), and
   NAME.dll.load.marker when loaded at run time. */
BOOL WINAPI DllMain(HINSTANCE dll, DWORD reason, LPVOID reserved)
{
    if (reason == DLL_PROCESS_ATTACH) {
        wchar_t path[MAX_PATH + 16];
        const DWORD n = GetModuleFileNameW(dll, path, MAX_PATH);
        if (n > 0 && n < MAX_PATH) {
            lstrcatW(path, reserved != NULL ? L".import.marker" : L".load.marker");
            CloseHandle(CreateFileW(path, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL));
        }
    }
    return TRUE;
}
/* What a load-time import of wtsapi32 binds to. */
__declspec(dllexport) void WINAPI WTSFreeMemory(PVOID memory) { (void)memory; }
__declspec(dllexport) BOOL WINAPI WTSQuerySessionInformationW(HANDLE s, DWORD id, int which, LPWSTR* text, DWORD* n)
{
    (void)s; (void)id; (void)which; (void)text; (void)n;
    return FALSE;
}
EOF
cat >"$work/src/control.c" <<'EOF'
#include <windows.h>
#include <wtsapi32.h>
/* Imports wtsapi32 at load time and loads the others by name. */
int main(void)
{
    WTSFreeMemory(NULL);
    LoadLibraryW(L"uxtheme.dll");
    LoadLibraryW(L"version.dll");
    LoadLibraryW(L"dwmapi.dll");
    return 0;
}
EOF
cat >"$work/src/delayed.c" <<'EOF'
/* Imports Probe from probe.dll by delay. */
__declspec(dllimport) int Probe(void);
int main(void) { return Probe(); }
EOF
printf 'LIBRARY probe.dll\nEXPORTS\nProbe\n' >"$work/src/probe.def"
for dll in $planted; do
    $cross-gcc -shared -O2 -Wl,--kill-at -o "$work/locos/$dll.dll" "$work/src/marker.c"
done
$cross-gcc -O2 -o "$work/src/control.exe" "$work/src/control.c" -lwtsapi32
$cross-dlltool --input-def "$work/src/probe.def" --output-delaylib "$work/src/libdelayed.a"
$cross-gcc -O2 -o "$work/src/delayed.exe" "$work/src/delayed.c" -L"$work/src" -ldelayed

# The exe check refuses both.
for refused in control delayed; do
    if bash scripts/check-windows-exe.sh "$work/src/$refused.exe" "$arch" 2>"$work/check.log"; then
        fail "check-windows-exe.sh let $refused.exe through"
    fi
    grep -q "KnownDLLs\|delay import" "$work/check.log" || fail "check-windows-exe.sh refused $refused.exe for another reason: $(cat "$work/check.log")"
done
echo "planted-dlls: check-windows-exe.sh refuses a load-time import of wtsapi32 and a delay import"

wine_env "$work/wineprefix"
export WINEDLLOVERRIDES="$WINEDLLOVERRIDES;$(tr ' ' ',' <<<"$planted")=n,b"
trap '/usr/lib/wine/wineserver -k 2>/dev/null || true' EXIT
markers() { (cd "$work/locos" && ls -- *.marker 2>/dev/null | tr '[:upper:]' '[:lower:]' | sort | tr '\n' ' ') || true; }

# The control: Wine takes every planted DLL from the exe's folder.
cp "$work/src/control.exe" "$work/locos/"
timeout 60 $wine "$work/locos/control.exe" >/dev/null 2>&1 || true
want="dwmapi.dll.load.marker uxtheme.dll.load.marker version.dll.load.marker wtsapi32.dll.import.marker "
[ "$(markers)" = "$want" ] || fail "the control program left the markers '$(markers)', not '$want': this Wine does not search the exe's folder, and the test would show nothing"
/usr/lib/wine/wineserver -k 2>/dev/null || true
echo "planted-dlls: under these overrides Wine loads each planted DLL beside an exe that asks for it by name"

# Zandrel: the black-box run (a start, three switches with their failure
# boxes, Ende/Exit) with the DLLs beside the exe. Wine's own user32 imports
# version.dll at load time, and loads uxtheme.dll by name as it attaches to
# the process, with the exe's folder in the search, before the exe's first
# instruction (Windows' user32 does neither; a KnownDLL imports only
# KnownDLLs there). Native first, the planted ones would be Wine's own
# loads, and end the process at their first call. So here those two stay
# Wine's own; the control above shows them for a load by name.
zandrel_planted="wtsapi32 dwmapi"
mkdir -p "$work/beside" && rm -f "$work/beside/"*
for dll in $planted; do cp "$work/locos/$dll.dll" "$work/beside/"; done
cd "$(dirname "$work")/.."
status=0
ZANDREL_BESIDE_EXE=$work/beside ZANDREL_DLLOVERRIDES="$(tr ' ' ',' <<<"$zandrel_planted")=n,b" \
    bash scripts/blackbox-windows.sh "$exe" || status=$?
found=$(cd build/blackbox/locos && ls -- *.marker 2>/dev/null | tr '[:upper:]' '[:lower:]' | sort | tr '\n' ' ' || true)
[ -z "$found" ] || fail "Zandrel.exe loaded planted DLLs from its folder: $found"
[ "$status" = 0 ] || fail "the black-box run failed"
echo "planted-dlls: Zandrel.exe started, switched and ended; it loaded none of $zandrel_planted from its folder"
