#!/usr/bin/env bash
# JPEG decode + re-encode of each photograph through `korvo-watermark convert` (the batch run's
# load and save) against the floor of the same work done by libjpeg-turbo's own tools,
# djpeg | cjpeg, at the same quality and the same chroma subsampling (2x2, what our writer
# uses for colour pictures). Reports the median CPU time (user + sys; the floor's pipe runs its
# two halves on two cores at once, so wall time would flatter it) of RUNS runs, and the peak
# memory (maximum resident set) of our run against one decoded picture (width x height x 3).
# When bench_jpeg_roundtrip is built, the codec alone (the same read and write in a process
# without the program's libraries) is timed too, to tell codec time from process overhead.
#
#   bench/jpeg_bench.sh [BUILD_DIR] [PHOTOS_DIR]
#   RUNS=5 QUALITIES="100 90" bench/jpeg_bench.sh build ../shared/photos
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build}
photos=${2:-${KORVO_PHOTOS:-$here/../shared/photos}}
runs=${RUNS:-3}
qualities=${QUALITIES:-"100 90"}
tool=$build/src/app/korvo-watermark
codec=$build/bench/bench_jpeg_roundtrip

[[ -x $tool ]] || { echo "missing $tool: build the korvo-watermark target" >&2; exit 1; }
for t in djpeg cjpeg bc /usr/bin/time; do
    command -v "$t" >/dev/null || { echo "missing $t (libjpeg-turbo-progs, bc, time)" >&2; exit 1; }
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

printf '%-48s %4s %9s %9s %6s %9s %9s %6s %9s\n' photo q ours_cpu floor_cpu ratio ours_MiB pic_MiB \
    ratio codec_cpu
sum_ours=0 sum_floor=0 sum_codec=0 worst_mem=0
for f in "${files[@]}"; do
    # The decoded size, from the info command's JSON.
    json=$("$tool" info "$f")
    w=$(sed -n 's/.*"Width": *\([0-9]*\).*/\1/p' <<<"$json" | head -1)
    h=$(sed -n 's/.*"Height": *\([0-9]*\).*/\1/p' <<<"$json" | head -1)
    bytes=$((w * h * 3))
    for q in $qualities; do
        read -r ours_cpu ours_rss < <(measure "$tool" convert "$f" "$work/out.jpg" --quality "$q")
        read -r floor_cpu _ < <(measure bash -c \
            "djpeg -dct int '$f' | cjpeg -quality $q -sample 2x2 -dct int > '$work/floor.jpg'")
        codec_cpu=-
        if [[ -x $codec ]]; then
            read -r codec_cpu _ < <(measure "$codec" "$f" "$work/codec.jpg" "$q")
            sum_codec=$(echo "$sum_codec + $codec_cpu" | bc)
        fi
        pic_mib=$(echo "scale=1; $bytes / 1048576" | bc)
        ours_mib=$(echo "scale=1; $ours_rss / 1024" | bc)
        cpu_ratio=$(echo "scale=2; $ours_cpu / $floor_cpu" | bc)
        mem_ratio=$(echo "scale=2; $ours_rss * 1024 / $bytes" | bc)
        printf '%-48s %4s %9s %9s %6s %9s %9s %6s %9s\n' "$(basename "$f") (${w}x$h)" "$q" \
            "$ours_cpu" "$floor_cpu" "$cpu_ratio" "$ours_mib" "$pic_mib" "$mem_ratio" "$codec_cpu"
        sum_ours=$(echo "$sum_ours + $ours_cpu" | bc)
        sum_floor=$(echo "$sum_floor + $floor_cpu" | bc)
        if (($(echo "$mem_ratio > $worst_mem" | bc))); then worst_mem=$mem_ratio; fi
    done
done
echo "total CPU: ours $sum_ours s, floor $sum_floor s, ratio $(echo "scale=2; $sum_ours / $sum_floor" | bc)" \
     "(target <= 1.15); worst peak memory / picture: $worst_mem (target < 2.5);" \
     "codec alone: $sum_codec s"
