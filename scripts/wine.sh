# Wine as the project runs it, in one place. Sourced, it defines
#   wine_env PREFIX    exports the environment for the Wine prefix PREFIX;
# run, it runs a program in that environment (the Windows tests' emulator,
# cmake/mingw-w64-common.cmake):
#   bash scripts/wine.sh PREFIX LOADER PROGRAM [ARGS...]
#
# The prefix is the caller's own and quiet. Disabled: Mono and Gecko, whose
# offer to install them on the first start is a dialog that would wait for
# ever, and the menu builder, which writes desktop entries into $HOME. Wine
# spells names on the Linux side in the locale's character set; only UTF-8
# holds every Windows name, whatever locale the machine has.
wine_env() {
    export WINEPREFIX=$1 WINEDEBUG=-all LC_ALL=C.UTF-8
    export WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe=d"
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
    set -euo pipefail
    wine_env "$1"
    loader=$2
    shift 2
    exec "$loader" "$@"
fi
