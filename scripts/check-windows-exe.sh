#!/usr/bin/env bash
# What real Windows checks of an executable and Wine does not: that it
# imports nothing Windows 7 SP1 lacks (by a list, for each DLL, of what
# Windows 7 SP1's exports), that it is marked for Windows 7 (subsystem
# 6.1), that its manifest names its own processor and a DPI awareness for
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
echo "== $exe: imports only what Windows 7 SP1 has; subsystem 6.1; manifest for $arch with per-monitor DPI from 8.1 on; ASLR, NX, Terminal Server aware"
