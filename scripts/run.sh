#!/usr/bin/env bash
# Sets everything up and runs the main job. With a display: the main window. Without one: the
# batch run over the bundled sample pictures in samples/, which stamps a two-line watermark
# with an outer glow at the bottom right of each and writes the results to out/.
# Installs and builds only what the programs need (korvo_programs: the two programs; the manual
# page is made by `cmake --install build` if not before); scripts/test.sh builds the tests on top.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh --target korvo_programs build
mkdir -p out
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
    exec build/src/app/korvo-watermark
fi
# --home names a settings folder of the run's own, so a user's config.ini does not change it.
build/src/app/korvo-watermark batch --home out/home \
    --text "Korvo 水印" --text "korvo-watermark" --font "Liberation Sans" --size 12 --bold \
    --color '#ffffff' --transparent --outer-glow 2,1,1,#202020 \
    --anchor bottom-right --opacity 220 --preview samples/testorig.jpg \
    --format .JPG --quality 90 --out out samples
