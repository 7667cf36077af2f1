#!/usr/bin/env bash
# What real Windows checks of an executable and Wine does not: that it
# imports at load time only KnownDLLs (or comctl32 v6, which its manifest
# takes side by side), none by delay, and nothing Windows 7 SP1 lacks (by a
# list, for each DLL, of what Windows 7 SP1's exports), that it is marked
# for Windows 7 (subsystem 6.1), that its manifest names its own processor and a DPI awareness for
# every Windows from 7 on, and that it is marked for ASLR, NX and Terminal
# Server.
# Usage: check-windows-exe.sh path/to/Zandrel.exe x86|amd64
set -euo pipefail
exe=$1 arch=$2
case $arch in
x86) objdump=i686-w64-mingw32-objdump ;;
amd64) objdump=x86_64-w64-mingw32-objdump ;;
*) echo "unknown processor $arch" >&2; exit 2 ;;
esac
fail() { echo "check-windows-exe: $exe: $*" >&2; exit 1; }
headers=$($objdump -p "$exe")

imports=$(awk '/The Import Tables/,/The Export Tables|The Function Table|^PE File Base Relocations/' <<<"$headers")
[ -n "$imports" ] || fail "no import table found"

# Only what Windows 7 SP1 has: every DLL it imports has a list of the
# functions that Windows 7 SP1's copy of it exports (scripts/windows7-*.txt),
# and every function imported from it is on that list. A DLL without a list
# (shcore, the api-ms-win-* sets, anything new) fails, as does a function
# that a later Windows added to an old DLL.
lists=$(dirname "$0")
dlls=$(grep -oiE "DLL Name: [^ ]+" <<<"$imports" | awk '{print tolower($3)}' | sort -u)
[ -n "$dlls" ] || fail "no imported DLL found"

# Windows looks for a load-time import that is not one of the KnownDLLs in
# the exe's own folder first: a wtsapi32.dll lying beside it in a Downloads
# folder would be loaded and run. The DLLs that the KnownDLLs key names on
# every Windows from 7 SP1 to 11, and ntdll, which every process has loaded
# before the exe; comctl32 only as the manifest's side-by-side version 6.
known_dlls="advapi32 clbcatq comdlg32 difxapi gdi32 imagehlp imm32 kernel32 msctf msvcrt normaliz nsi ntdll ole32
oleaut32 psapi rpcrt4 sechost setupapi shell32 shlwapi user32 wldap32 ws2_32"
for dll in $dlls; do
    if [ "$dll" = comctl32.dll ]; then
        grep -aq 'name="Microsoft.Windows.Common-Controls"' "$exe" ||
            fail "imports comctl32.dll at load time without the manifest's side-by-side version 6"
        continue
    fi
    grep -qw "${dll%.dll}" <<<"$known_dlls" ||
        fail "imports $dll at load time, which is not one of the KnownDLLs: Windows would look for it beside the exe first (load it at run time from System32)"
done
# Nor later by delay: the delay-import directory (data directory entry 13)
# is empty, and no DLL name is written in the exe but those it imports at
# load time (a delay import's descriptor names its DLL in ASCII; GNU ld
# leaves the directory entry empty for dlltool's delay imports, so the name
# is what shows them). The 32-bit runtime names libgcc_s_dw2-1.dll, which
# it asks for only where it is loaded already (GetModuleHandleA).
delay=$(awk '$1 == "Entry" && $2 == "d" {print $3 $4}' <<<"$headers")
[ -n "$delay" ] || fail "no delay-import directory entry found"
[ -z "${delay//0/}" ] || fail "has delay imports (directory entry $delay): a DLL loaded by delay is searched for beside the exe first"
named=$(strings -a -n 5 "$exe" | grep -iE '^[a-z0-9_.-]+\.dll$' | tr '[:upper:]' '[:lower:]' | LC_ALL=C sort -u)
imported=$(printf '%s\nlibgcc_s_dw2-1.dll\n' "$dlls" | LC_ALL=C sort -u)
if unimported=$(LC_ALL=C comm -23 <(echo "$named") <(echo "$imported") | grep .); then
    fail "names DLLs that it does not import at load time, as a delay import does (searched for beside the exe first):"$'\n'"$unimported"
fi
for dll in $dlls; do
    list=$lists/windows7-${dll%.dll}.txt
    [ -f "$list" ] || fail "imports from $dll, for which there is no list of Windows 7 SP1's exports ($list)"
    functions=$(awk -v want="$dll" '/DLL Name:/ {on = tolower($3) == want; next}
        on && NF >= 3 && $1 ~ /^[0-9a-f]+$/ && $3 !~ /^[0-9a-f]+$/ {print $3}' <<<"$imports" | sort -u)
    [ -n "$functions" ] || fail "no functions found that it imports from $dll"
    if unknown=$(comm -23 <(echo "$functions") <(grep -v '^#' "$list" | sort -u) | grep .); then
        fail "imports from $dll what Windows 7 SP1's may lack ($list):"$'\n'"$unknown"
    fi
done

# Marked for the oldest Windows it runs on, 7 (6.1): the loader of 7
# refuses what says more, and the system applies its shims to what says less.
for field in Subsystem OSystem; do
    version=$(awk -v f="$field" '$1 == "Major" f "Version" {major = $2} $1 == "Minor" f "Version" {minor = $2}
        END {print major "." minor}' <<<"$headers")
    [ "$version" = 6.1 ] || fail "$field version $version, not 6.1"
done

characteristics=$(awk '/^DllCharacteristics/ {print $2}' <<<"$headers")
for flag in 0040:DYNAMIC_BASE 0100:NX_COMPAT 8000:TERMINAL_SERVICE_AWARE; do
    (( (16#$characteristics & 16#${flag%%:*}) != 0 )) || fail "not marked ${flag#*:} (DllCharacteristics $characteristics)"
done

grep -aq "processorArchitecture=\"$arch\"" "$exe" || fail "its manifest does not name the processor $arch"
# Windows 10 1607 and Server 2016 know no PerMonitorV2: the value after it.
grep -aq "PerMonitorV2, PerMonitor<" "$exe" || fail "its manifest gives no DPI awareness for Windows 10 1607"
echo "== $exe: imports only KnownDLLs and comctl32 v6, none by delay, only what Windows 7 SP1 has; subsystem 6.1; manifest for $arch with per-monitor DPI from 8.1 on; ASLR, NX, Terminal Server aware"
