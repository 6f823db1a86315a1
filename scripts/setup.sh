#!/usr/bin/env bash
# Installs the Debian packages a command needs (only those missing), then configures and builds
# a build folder. The main job and the tests build with the same flags, so the tests reuse what
# the main job built. A compiler cache is used when ccache is installed.
# Usage: scripts/setup.sh [--tests | --bench] [--target TARGET]... [BUILD_DIR [cmake arguments...]]
#   (no option)  what building and running the programs needs (scripts/run.sh)
#   --tests      and what the tests and the source checks need (scripts/test.sh)
#   --bench      and what the benchmarks, fuzzing and the screenshots need
#   --target     what to build (repeatable; default: everything)
# Without BUILD_DIR only the packages are installed.
set -euo pipefail
cd "$(dirname "$0")/.."

# Building and running the programs: compiler and build tools, the codecs' libraries, Qt, and the
# fonts the main job draws with (Liberation Sans, and WenQuanYi for Chinese text).
MAIN_PACKAGES=(
    build-essential cmake ninja-build pkg-config
    zlib1g-dev libjpeg62-turbo-dev libpng-dev libopenjp2-7-dev libheif-dev libwebp-dev
    qt6-base-dev libgl-dev qt6-translations-l10n
    fonts-liberation2 fonts-wqy-microhei
)
# The tests: GoogleTest, the source checks' tools, and the programs the tests check our files
# with (ImageMagick, exiftool, libtiff's tools, dwebp, heif-convert, GNU parallel, groff).
TEST_PACKAGES=(
    libgtest-dev libgmock-dev
    clang-format universal-ctags
    imagemagick libimage-exiftool-perl libtiff-tools webp libheif-examples parallel groff-base
)
# The benchmarks and their peers, fuzzing with clang and libFuzzer, the screenshots under Xvfb,
# and more tools to check files with.
BENCH_PACKAGES=(
    libbenchmark-dev hyperfine time libvips-tools
    clang libclang-rt-14-dev
    xvfb xauth
    libjpeg-turbo-progs libopenjp2-tools
)

packages=("${MAIN_PACKAGES[@]}")
targets=()
while [ $# -gt 0 ]; do
    case $1 in
    --tests) packages+=("${TEST_PACKAGES[@]}") ;;
    --bench) packages+=("${TEST_PACKAGES[@]}" "${BENCH_PACKAGES[@]}") ;;
    --target)
        targets+=(--target "$2")
        shift
        ;;
    *) break ;;
    esac
    shift
done

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    SUDO=""
    [ "$(id -u)" -eq 0 ] || SUDO="sudo"
    echo "setup: installing ${missing[*]}"
    $SUDO apt-get update
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi

[ $# -gt 0 ] || exit 0
BUILD_DIR=$1
shift

# One set of flags for the main job and the tests, so that neither rebuilds what the other built:
# optimised, with line tables for backtraces (full debug information doubles the compile and link
# time), warnings as errors (the tests check them).
FLAGS=(
    -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
    "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG"
    "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG"
    -DKORVO_WERROR=ON
)
# A compiler cache when one is installed; without one the launcher is cleared, so a folder
# configured with it still builds.
launcher=""
if command -v ccache >/dev/null; then
    launcher=ccache
    # ccache caches the files compiled with a precompiled header only with this sloppiness.
    sloppiness=$(ccache --get-config sloppiness 2>/dev/null || true)
    if [[ $sloppiness != *pch_defines* || $sloppiness != *time_macros* ]]; then
        export CCACHE_SLOPPINESS="${sloppiness:+$sloppiness,}pch_defines,time_macros"
    fi
fi
FLAGS+=(-DCMAKE_CXX_COMPILER_LAUNCHER="$launcher" -DCMAKE_C_COMPILER_LAUNCHER="$launcher")

cmake -S . -B "$BUILD_DIR" "${FLAGS[@]}" "$@" >/dev/null
cmake --build "$BUILD_DIR" -j "$(nproc)" "${targets[@]}"
