#!/usr/bin/env bash
# Builds Zandrel in Release and starts it on a demo folder of made-up
# locomotives (demo/, laid out anew each time). Installs what a fresh Debian
# desktop lacks first. Run from a desktop session: bash scripts/run.sh
set -euo pipefail
cd "$(dirname "$0")/.."

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "run.sh: no display (DISPLAY and WAYLAND_DISPLAY are empty); run it in a desktop session." >&2
    exit 1
fi

source scripts/common.sh
source scripts/demo.sh
install_packages "${RUN_PACKAGES[@]}"
build_release
lay_out_demo demo
echo "== starting demo/Zandrel"
cd demo
exec ./Zandrel
