#!/usr/bin/env bash
# Sets everything up and runs the test suites: the whole suite on an optimised build, then the
# whole suite again (image library, codecs, command line, window, fuzz regression inputs) under
# AddressSanitizer, LeakSanitizer and UndefinedBehaviorSanitizer. Window tests draw offscreen.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVO_WERROR=ON
ctest --test-dir build --output-on-failure -j "$(nproc)"

scripts/setup.sh build-sanitize -DCMAKE_BUILD_TYPE=Debug -DKORVO_SANITIZE=ON \
    -DKORVO_BUILD_BENCH=OFF -DKORVO_WERROR=ON
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir build-sanitize --output-on-failure -j "$(nproc)"
