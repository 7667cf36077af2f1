#!/usr/bin/env bash
# Where the Windows switch's cost per entry grows with the folder, under
# Wine: the same 500 locomotives switched in folders of 500 and 5,000, by the
# core and by bare Win32 loops, and the name look-ups alone. Prints the rows
# of docs/performance.md.
#   bash bench/wine-lookup.sh [--rounds N] [--counts 500,5000]
ZANDREL_WINE_BENCH=zandrel_lookup_bench exec bash "$(dirname "$0")/wine-switch.sh" "$@"
