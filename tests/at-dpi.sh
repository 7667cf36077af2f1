#!/usr/bin/env bash
# Runs a Windows test program under Wine at another DPI: sets LogPixels in
# the Wine prefix, runs it, and sets 96 again, however it ends. The prefix
# is shared, so ctest runs these one at a time (RUN_SERIAL).
# Usage: at-dpi.sh DPI EMULATOR... -- PROGRAM ARGS...
#
# A program reads LogPixels once, when it starts, from the prefix's server.
# So the value is set, and read back through the server, before the program
# starts: a failed write, or one the server does not answer with (a server
# that went away meanwhile, and one started anew from the prefix's files),
# ends the run here with what Wine said, not in the test as a wrong DPI.
set -euo pipefail
dpi=$1
shift
emulator=()
while [ "$1" != -- ]; do emulator+=("$1"); shift; done
shift
key='HKCU\Control Panel\Desktop'
# How long the server may take to show the value: Wine's start on a busy
# machine takes seconds.
settle_seconds=30

# The value the server holds now, decimal; empty if none.
current_dpi() {
    local name type value
    "${emulator[@]}" reg query "$key" /v LogPixels 2>/dev/null | tr -d '\r' |
        while read -r name type value; do
            [ "$name" != LogPixels ] || printf '%d\n' "$value"
        done
}
set_dpi() {
    local said deadline
    if ! said=$("${emulator[@]}" reg add "$key" /v LogPixels /t REG_DWORD /d "$1" /f 2>&1); then
        echo "at-dpi.sh: setting LogPixels to $1 failed: $said" >&2
        return 1
    fi
    deadline=$((SECONDS + settle_seconds))
    until [ "$(current_dpi)" = "$1" ]; do
        if [ "$SECONDS" -ge "$deadline" ]; then
            echo "at-dpi.sh: LogPixels set to $1, but Wine reads '$(current_dpi)' after ${settle_seconds} s" >&2
            return 1
        fi
        sleep 0.2
    done
}
trap 'set_dpi 96' EXIT
set_dpi "$dpi"
ZANDREL_EXPECT_DPI=$dpi "${emulator[@]}" "$@"
