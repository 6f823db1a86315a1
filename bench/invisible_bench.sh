#!/usr/bin/env bash
# What the invisible mark costs: the batch run over real photographs with and without
# --invisible, and detect on the largest photo.
#
#   logo       korvo-watermark batch --jobs 1 (one picture at a time): JPEG in, JPEG quality 100
#              out, a picture mark at the bottom right scaled to 25 % of the shorter edge.
#   invisible  the same with --invisible 123456789: the ID hidden under the mark.
#   detect     korvo-watermark detect on the largest photo, marked and unmarked (hyperfine).
#
# Each batch is run RUNS times; the table gives the median wall and CPU seconds (user + sys)
# and the CPU milliseconds per photo; the last line the invisible mark's share of the CPU.
#
#   bench/invisible_bench.sh [BUILD_DIR] [PHOTOS_DIR]
#   RUNS=5 bench/invisible_bench.sh build ../shared/photos
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build}
photos=${2:-${KORVO_PHOTOS:-$here/../shared/photos}}
runs=${RUNS:-3}
exe=$build/src/app/korvo-watermark

[[ -x $exe ]] || { echo "missing $exe: build the korvo-watermark target" >&2; exit 1; }
for t in convert identify hyperfine bc /usr/bin/time; do
    command -v "$t" >/dev/null || {
        echo "missing $t (imagemagick, hyperfine, bc, time)" >&2
        exit 1
    }
done
work=$(mktemp -d "${TMPDIR:-/tmp}/korvo-invisible-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

inputs=()
for f in "$photos"/*.jpg "$photos"/*.JPG; do [[ -f $f ]] && inputs+=("$f"); done
((${#inputs[@]})) || { echo "no JPEG photos in $photos" >&2; exit 1; }
convert -size 400x160 xc:none -fill '#ffffffc0' -draw 'roundrectangle 0,0 399,159 30,30' \
    "$work/logo.png"

# Median of the numbers on standard input.
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# run NAME ARGS...: RUNS batch runs into a fresh folder; prints "wall cpu" medians.
run() {
    local name=$1 walls=() cpus=()
    shift
    for ((i = 0; i < runs; ++i)); do
        rm -rf "$work/out-$name"
        /usr/bin/time -f '%e %U %S' -o "$work/time" "$exe" batch --jobs 1 --quality 100 \
            --logo "$work/logo.png" --anchor bottom-right --margin 3% --scale 25% "$@" \
            --out "$work/out-$name" "${inputs[@]}" 2>/dev/null
        read -r wall user sys < "$work/time"
        walls+=("$wall")
        cpus+=("$(echo "$user + $sys" | bc)")
    done
    echo "$(printf '%s\n' "${walls[@]}" | median) $(printf '%s\n' "${cpus[@]}" | median)"
}

n=${#inputs[@]}
printf '%-10s %8s %8s %14s\n' run "wall s" "CPU s" "CPU ms/photo"
read -r lw lc <<< "$(run logo)"
printf '%-10s %8.2f %8.2f %14.0f\n' logo "$lw" "$lc" "$(echo "$lc * 1000 / $n" | bc -l)"
read -r iw ic <<< "$(run invisible --invisible 123456789)"
printf '%-10s %8.2f %8.2f %14.0f\n' invisible "$iw" "$ic" "$(echo "$ic * 1000 / $n" | bc -l)"
printf 'the invisible mark adds %.1f %% CPU per photo\n' "$(echo "($ic - $lc) * 100 / $lc" | bc -l)"

largest=$(for f in "${inputs[@]}"; do echo "$(identify -format '%[fx:w*h]' "$f" 2>/dev/null) $f"; done |
    sort -g | tail -1 | cut -d' ' -f2-)
marked=$work/out-invisible/$(basename "${largest%.*}").jpg
echo
echo "detect on $(basename "$largest") ($(identify -format '%w x %h' "$largest" 2>/dev/null))"
hyperfine --warmup 1 --runs "$((runs + 2))" -N \
    "$exe detect $marked" "$exe detect $largest" 2>/dev/null |
    grep -E 'Benchmark|Time \(mean'
