#!/usr/bin/env bash
# Sets everything up and runs the test suites: the whole suite on an optimised build, then the
# whole suite again (image library, codecs, command line, window, fuzz regression inputs) under
# AddressSanitizer, LeakSanitizer and UndefinedBehaviorSanitizer. Window tests draw offscreen.
# Before the tests, cheap checks of the sources: clang-format is clean, no function of the
# codecs is longer than 150 lines, and the libraries depend on each other without a cycle.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVO_WERROR=ON
scripts/check_format.sh
scripts/long_functions.sh 150 src/io
scripts/library_graph.sh build >/dev/null
ctest --test-dir build --output-on-failure -j "$(nproc)"

scripts/setup.sh build-sanitize -DCMAKE_BUILD_TYPE=Debug -DKORVO_SANITIZE=ON \
    -DKORVO_BUILD_BENCH=OFF -DKORVO_WERROR=ON
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
    LSAN_OPTIONS=suppressions="$PWD/scripts/lsan_suppressions.txt" \
    ctest --test-dir build-sanitize --output-on-failure -j "$(nproc)"
