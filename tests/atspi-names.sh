#!/usr/bin/env bash
# The window as a screen reader sees it on Linux: the program itself, in a
# folder with one locomotive, on Xvfb with its own session bus and AT-SPI
# registry; atspi-names.py reads the names and roles. Exit 77: the tools are
# missing, and the test is skipped.
# Usage: atspi-names.sh <Zandrel executable>
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

if [ "${1:-}" = --inside ]; then
    # On the display and the session bus that the outer call made.
    exe=$2
    export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 QT_QPA_PLATFORM=xcb NO_AT_BRIDGE=0
    /usr/libexec/at-spi-bus-launcher --launch-immediately &
    launcher=$!
    "$exe" &
    program=$!
    status=0
    /usr/bin/python3 "$here/atspi-names.py" || status=$?
    kill "$program" "$launcher" 2>/dev/null || true
    wait "$program" 2>/dev/null || true
    exit "$status"
fi

exe=${1:?the Zandrel executable}
for tool in xvfb-run dbus-run-session /usr/libexec/at-spi-bus-launcher; do
    command -v "$tool" >/dev/null || { echo "skipped: $tool is missing"; exit 77; }
done
/usr/bin/python3 -c 'import pyatspi' 2>/dev/null || { echo "skipped: python3-pyatspi is missing"; exit 77; }

folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT
cp "$exe" "$folder/Zandrel"
for extension in ENG QKTS QKBP; do
    echo "QK_110a $extension" > "$folder/QK_110a.$extension"
done
dbus-run-session -- xvfb-run -a -s "-screen 0 1024x768x24" bash "$0" --inside "$folder/Zandrel"
