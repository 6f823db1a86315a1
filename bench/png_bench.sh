#!/usr/bin/env bash
# PNG save of each photograph: `korvo-watermark convert PHOTO out.png` (load, then the PNG
# writer at its default zlib level 5, filter none) next to libvips writing the same picture
# with `vips copy PHOTO out.png[compression=5,filter=none]`. Both sides decode the same input
# with libjpeg-turbo (or libpng) first, so the difference is the PNG writing. Reports the median
# CPU time (user + sys) of RUNS runs, the peak memory (maximum resident set) of our run against
# one decoded picture (width x height x 3), and the sizes of both files.
#
#   bench/png_bench.sh [BUILD_DIR] [PHOTOS_DIR]
#   RUNS=5 LEVEL=5 bench/png_bench.sh build ../shared/photos
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build}
photos=${2:-${KORVO_PHOTOS:-$here/../shared/photos}}
runs=${RUNS:-3}
level=${LEVEL:-5} # the writer's default PngDeflateLevel; convert has no option for it
tool=$build/src/app/korvo-watermark

[[ -x $tool ]] || { echo "missing $tool: build the korvo-watermark target" >&2; exit 1; }
for t in vips bc /usr/bin/time; do
    command -v "$t" >/dev/null || { echo "missing $t (libvips-tools, bc, time)" >&2; exit 1; }
done
shopt -s nullglob
files=("$photos"/*.jpg "$photos"/*.png)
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

printf '%-48s %9s %9s %6s %9s %9s %6s %9s %9s\n' photo ours_cpu vips_cpu ratio ours_MiB \
    pic_MiB ratio ours_KiB vips_KiB
sum_ours=0 sum_vips=0 worst_mem=0
for f in "${files[@]}"; do
    json=$("$tool" info "$f")
    w=$(sed -n 's/.*"Width": *\([0-9]*\).*/\1/p' <<<"$json" | head -1)
    h=$(sed -n 's/.*"Height": *\([0-9]*\).*/\1/p' <<<"$json" | head -1)
    bytes=$((w * h * 3))
    read -r ours_cpu ours_rss < <(measure "$tool" convert "$f" "$work/ours.png")
    read -r vips_cpu _ < <(measure vips copy "$f" "$work/vips.png[compression=$level,filter=none]")
    pic_mib=$(echo "scale=1; $bytes / 1048576" | bc)
    ours_mib=$(echo "scale=1; $ours_rss / 1024" | bc)
    cpu_ratio=$(echo "scale=2; $ours_cpu / $vips_cpu" | bc)
    mem_ratio=$(echo "scale=2; $ours_rss * 1024 / $bytes" | bc)
    printf '%-48s %9s %9s %6s %9s %9s %6s %9s %9s\n' "$(basename "$f") (${w}x$h)" "$ours_cpu" \
        "$vips_cpu" "$cpu_ratio" "$ours_mib" "$pic_mib" "$mem_ratio" \
        "$(($(stat -c %s "$work/ours.png") / 1024))" "$(($(stat -c %s "$work/vips.png") / 1024))"
    sum_ours=$(echo "$sum_ours + $ours_cpu" | bc)
    sum_vips=$(echo "$sum_vips + $vips_cpu" | bc)
    if (($(echo "$mem_ratio > $worst_mem" | bc))); then worst_mem=$mem_ratio; fi
done
echo "total CPU: ours $sum_ours s, vips $sum_vips s, ratio $(echo "scale=2; $sum_ours / $sum_vips" | bc)" \
     "(target <= 1.15); worst peak memory / picture: $worst_mem (target < 2.5)"
