#!/usr/bin/env bash
# Writes PNG pictures of the main window, its three dialogs and the Chinese colour dialog.
# Usage: take_screenshots.sh [BUILD_DIR] [OUT_DIR]   (defaults: build, docs/screenshots)
# Starts the program's window code under Xvfb when xvfb-run is there, else on Qt's offscreen
# platform.
set -euo pipefail
root=$(cd "$(dirname "$0")/../../.." && pwd)
build=${1:-$root/build}
out=${2:-$root/docs/screenshots}
cmake --build "$build" --target window_screenshots
tool=$build/tests/app/window/window_screenshots
mkdir -p "$out"
if command -v xvfb-run >/dev/null; then
    xvfb-run -a -s "-screen 0 1280x1024x24" "$tool" "$out"
else
    QT_QPA_PLATFORM=offscreen "$tool" "$out"
fi
