#!/usr/bin/env bash
# Sets everything up and runs the test suites: the whole suite on an optimised build, then the
# whole suite again (image library, codecs, command line, window, fuzz regression inputs) under
# AddressSanitizer, LeakSanitizer and UndefinedBehaviorSanitizer. Window tests draw offscreen.
# Before the tests, cheap checks of the sources: clang-format is clean, no function of the
# codecs is longer than 150 lines, and the libraries depend on each other without a cycle.
# The optimised build is the main job's (build/, the same flags), so what scripts/run.sh built
# is not built again; both builds make only the programs the tests run (korvo_tests). The time
# of each step is printed at the end.
set -euo pipefail
cd "$(dirname "$0")/.."

# step NAME COMMAND...: runs COMMAND and keeps its time for the summary: the wall-clock seconds
# and the CPU seconds (user + system) of everything it ran, which do not depend on what else
# the machine is doing.
step_times=()
step_name=""
step_start=0
step_cpu=0
# cpu_seconds: the CPU seconds that the commands this script has run and waited for used so far
# (the children's user and system times of the script's process).
cpu_seconds() {
    local stat
    stat=$(</proc/$$/stat)
    stat=${stat##*) } # the fields after the process's name; cutime and cstime are 14th and 15th
    awk -v tick="$(getconf CLK_TCK)" '{ printf "%d", ($14 + $15) / tick }' <<<"$stat"
}
step() {
    step_name=$1
    step_start=$SECONDS
    step_cpu=$(cpu_seconds)
    "${@:2}"
    step_times+=("$(printf '%6d s %8d s  %s' $((SECONDS - step_start)) \
        $(($(cpu_seconds) - step_cpu)) "$step_name")")
    step_name=""
}
summary() {
    local status=$?
    echo "test.sh: time of each step (wall clock, CPU)"
    [ ${#step_times[@]} -eq 0 ] || printf '%s\n' "${step_times[@]}"
    [ -z "$step_name" ] || printf '%6d s %8d s  %s (failed)\n' $((SECONDS - step_start)) \
        $(($(cpu_seconds) - step_cpu)) "$step_name"
    printf '%6d s %8d s  in all\n' "$SECONDS" "$(cpu_seconds)"
    exit $status
}
trap summary EXIT

# A test that hangs fails after this many seconds instead of holding up the run.
TIMEOUT=600

step "packages" scripts/setup.sh --tests
step "source checks" bash -c 'scripts/check_format.sh && scripts/long_functions.sh 150 src/io'
step "build (optimised)" scripts/setup.sh --tests --target korvo_tests build -DKORVO_BUILD_TESTS=ON
step "library graph" bash -c 'scripts/library_graph.sh build >/dev/null'
step "tests (optimised)" ctest --test-dir build --output-on-failure -j "$(nproc)" --timeout $TIMEOUT

# The sanitizer build: -O1 keeps the instrumented tests fast, line tables name the lines in a
# report, and the checks of assert() stay on.
step "build (sanitizers)" scripts/setup.sh --tests --target korvo_tests build-sanitize \
    -DCMAKE_BUILD_TYPE=Debug "-DCMAKE_CXX_FLAGS_DEBUG=-O1 -g1" "-DCMAKE_C_FLAGS_DEBUG=-O1 -g1" \
    -DKORVO_SANITIZE=ON -DKORVO_BUILD_TESTS=ON -DKORVO_BUILD_BENCH=OFF
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
    LSAN_OPTIONS=suppressions="$PWD/scripts/lsan_suppressions.txt" \
    step "tests (sanitizers)" ctest --test-dir build-sanitize --output-on-failure -j "$(nproc)" \
    --timeout $TIMEOUT
