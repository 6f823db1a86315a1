#!/usr/bin/env bash
# Sets everything up and runs the main job: for now the library demo, which merges a generated
# watermark over a generated picture and writes out/demo.ppm.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh build
mkdir -p out
build/src/app/korvo-watermark demo out/demo.ppm
