#!/usr/bin/env bash
# What real Windows checks of an executable and Wine does not: that it
# imports nothing Windows 7 SP1 lacks, that its manifest names its own
# processor, and that it is marked for ASLR, NX and Terminal Server.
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

# Functions and DLLs that came after Windows 7 SP1: the DPI family (10
# 1607, and shcore of 8.1), and what kernel32 gained with 8 and 10.
newer='GetDpiForWindow|GetDpiForSystem|GetDpiForMonitor|AdjustWindowRectExForDpi|GetSystemMetricsForDpi'
newer+='|SystemParametersInfoForDpi|SetThreadDpiAwarenessContext|SetProcessDpiAwarenessContext'
newer+='|GetThreadDpiAwarenessContext|GetAwarenessFromDpiAwarenessContext|SetProcessDpiAwareness'
newer+='|EnableNonClientDpiScaling|GetDpiForShellUIComponent|GetSystemTimePreciseAsFileTime|CreateFile2|CopyFile2'
newer+='|WaitOnAddress|WakeByAddress(Single|All)|GetCurrentThreadStackLimits|SetThreadDescription'
newer+='|GetThreadDescription|PrefetchVirtualMemory|DiscardVirtualMemory|SetDefaultDllDirectories'
imports=$(awk '/The Import Tables/,/The Export Tables|The Function Table|^PE File Base Relocations/' <<<"$headers")
[ -n "$imports" ] || fail "no import table found"
if found=$(grep -oiE "DLL Name: (shcore|api-ms-win-[^ ]*)\.dll" <<<"$imports"); then
    fail "imports a DLL that Windows 7 lacks: $found"
fi
if found=$(grep -wE "$newer" <<<"$imports"); then
    fail "imports functions that Windows 7 SP1 lacks:"$'\n'"$found"
fi

characteristics=$(awk '/^DllCharacteristics/ {print $2}' <<<"$headers")
for flag in 0040:DYNAMIC_BASE 0100:NX_COMPAT 8000:TERMINAL_SERVICE_AWARE; do
    (( (16#$characteristics & 16#${flag%%:*}) != 0 )) || fail "not marked ${flag#*:} (DllCharacteristics $characteristics)"
done

grep -aq "processorArchitecture=\"$arch\"" "$exe" || fail "its manifest does not name the processor $arch"
echo "== $exe: imports only what Windows 7 SP1 has; manifest for $arch; ASLR, NX, Terminal Server aware"
