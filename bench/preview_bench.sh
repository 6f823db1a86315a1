#!/usr/bin/env bash
# The main window's preview and overview, clicked through as a user would (bench_preview):
# click-to-painted for camera JPEGs (8 to 22 MP) and phone formats made from them at bench
# time (HEIC with heif-enc, AVIF and WebP with our own `convert`), the window's answer to the
# click and its longest stall, the same pictures read whole as the window did before, and the
# overview's thumbnails a second. Runs under Xvfb on a 1366 x 768 screen when xvfb-run is
# there, else on Qt's offscreen platform; peak memory from /usr/bin/time -v.
#
#   bench/preview_bench.sh [BUILD_DIR] [PHOTOS_DIR]
#   ROUNDS=5 bench/preview_bench.sh build ../shared/photos
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build}
photos=${2:-${KORVO_PHOTOS:-$here/../shared/photos}}
cmake --build "$build" --target bench_preview korvo-watermark >/dev/null
tool=$build/src/app/korvo-watermark
command -v heif-enc >/dev/null || { echo "missing heif-enc (libheif-examples)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The photographs, and phone formats made from them: a 12 MP HEIC, a 22 MP AVIF and a 14 MP
# WebP. The bench opens each under a name of its own for every round.
for p in "$photos"/*.jpg; do ln -s "$p" "$work/$(basename "$p")"; done
heif-enc -q 50 -o "$work/phone_12mp.heic" "$photos/09_samsung_sm_g935l_galaxy_s7_edge.jpg" \
    >/dev/null
"$tool" convert "$photos/01_issue_266.jpg" "$work/camera_22mp.avif" --quality 60 --speed 9
"$tool" convert "$photos/05_nikon_d3100.jpg" "$work/camera_14mp.webp" --quality 90

run=("$build/bench/bench_preview" "$work" "${ROUNDS:-3}")
if command -v xvfb-run >/dev/null; then
    run=(xvfb-run -a -s "-screen 0 1366x768x24" "${run[@]}")
else
    export QT_QPA_PLATFORM=offscreen
fi
/usr/bin/time -f "peak memory %M KB, %e s, %U s user, %S s system" "${run[@]}"
