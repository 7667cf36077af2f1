#!/usr/bin/env bash
# Takes a picture of the real window under a virtual X server: Zandrel on
# the demo folder, after a click on "-> MSTS". Saved as docs/zandrel-linux.png.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/common.sh
source scripts/demo.sh
install_packages "${RUN_PACKAGES[@]}" "${SCREENSHOT_PACKAGES[@]}"
build_release
lay_out_demo build/screenshot-demo
mkdir -p docs

# Inside the X server: start the program, wait for its window, click the
# switch button (designed at 284,264 in the window at 194,107, which has no
# frame without a window manager), and take the window alone.
xvfb-run -a -s "-screen 0 1024x768x24" bash -c '
    set -euo pipefail
    (cd build/screenshot-demo && exec ./Zandrel) &
    program=$!
    window=$(xdotool search --sync --onlyvisible --name "^Zandrel " | head -n 1)
    sleep 1  # let the first paint finish
    xdotool mousemove $((194 + 284 + 37)) $((107 + 264 + 12)) click 1
    sleep 1
    import -window "$window" docs/zandrel-linux.png
    kill "$program"
'
echo "== docs/zandrel-linux.png"
