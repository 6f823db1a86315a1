#!/usr/bin/env bash
# JPEG decode + re-encode through our codec (bench_jpeg_roundtrip) against the floor of the
# same work done by libjpeg-turbo's own tools, djpeg | cjpeg, at the same quality and the same
# 2x2 chroma subsampling. Reports the median CPU time (user + sys) of RUNS runs and the peak
# memory (maximum resident set) of each, per photo and quality.
#
#   bench/jpeg_bench.sh [BUILD_DIR] [PHOTOS_DIR]
#   RUNS=7 QUALITIES="100 90" bench/jpeg_bench.sh build-jpg ../shared/photos
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build}
photos=${2:-${KORVO_PHOTOS:-$here/../shared/photos}}
runs=${RUNS:-5}
qualities=${QUALITIES:-"100 90"}
tool=$build/bench/bench_jpeg_roundtrip

[[ -x $tool ]] || { echo "missing $tool: build the bench_jpeg_roundtrip target" >&2; exit 1; }
for t in djpeg cjpeg /usr/bin/time; do
    command -v "$t" >/dev/null || { echo "missing $t (libjpeg-turbo-progs, time)" >&2; exit 1; }
done
shopt -s nullglob
files=("$photos"/*.jpg)
((${#files[@]})) || { echo "no photos in $photos" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# measure CMD...: runs it RUNS times; prints "median-cpu-seconds max-rss-kib"
measure() {
    local cpus=() rss=0 i u s m
    for ((i = 0; i < runs; i++)); do
        /usr/bin/time -f "%U %S %M" -o "$work/t" "$@" >/dev/null
        read -r u s m <"$work/t"
        cpus+=("$(echo "$u + $s" | bc)")
        ((m > rss)) && rss=$m
    done
    printf '%s %s\n' "$(printf '%s\n' "${cpus[@]}" | sort -n | sed -n "$(((runs + 1) / 2))p")" "$rss"
}

printf '%-44s %4s %9s %9s %6s %9s %9s %6s\n' photo q ours_cpu floor_cpu ratio ours_MiB pic_MiB ratio
sum_ours=0 sum_floor=0 worst_mem=0
for f in "${files[@]}"; do
    read -r w h bytes < <("$tool" "$f" "$work/out.jpg" 90)
    for q in $qualities; do
        read -r ours_cpu ours_rss < <(measure "$tool" "$f" "$work/out.jpg" "$q")
        read -r floor_cpu _ < <(measure bash -c \
            "djpeg -dct int '$f' | cjpeg -quality $q -sample 2x2 -dct int > '$work/floor.jpg'")
        pic_mib=$(echo "scale=1; $bytes / 1048576" | bc)
        ours_mib=$(echo "scale=1; $ours_rss / 1024" | bc)
        cpu_ratio=$(echo "scale=2; $ours_cpu / $floor_cpu" | bc)
        mem_ratio=$(echo "scale=2; $ours_rss * 1024 / $bytes" | bc)
        printf '%-44s %4s %9s %9s %6s %9s %9s %6s\n' "$(basename "$f") (${w}x$h)" "$q" \
            "$ours_cpu" "$floor_cpu" "$cpu_ratio" "$ours_mib" "$pic_mib" "$mem_ratio"
        sum_ours=$(echo "$sum_ours + $ours_cpu" | bc)
        sum_floor=$(echo "$sum_floor + $floor_cpu" | bc)
        if (($(echo "$mem_ratio > $worst_mem" | bc))); then worst_mem=$mem_ratio; fi
    done
done
echo "total CPU: ours $sum_ours s, floor $sum_floor s, ratio $(echo "scale=2; $sum_ours / $sum_floor" | bc)" \
     "(target <= 1.15); worst peak memory / picture: $worst_mem (target < 2.5)"
