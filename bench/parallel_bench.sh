#!/usr/bin/env bash
# The batch on one and more workers, side by side with the same work run two at a time through
# xargs -P2 by libvips and ImageMagick, and with the floor of the JPEG work (djpeg | cjpeg).
#
#   korvo-jN  korvo-watermark batch --jobs N over the photos: JPEG in, JPEG quality 100 out
#             (2x2 chroma subsampling), a two-line text mark at the bottom right, 3 % margin,
#             scaled to 25 % of each photo's shorter edge. N = 1, 2, ... up to the processors.
#   floor     djpeg | cjpeg -quality 100 -sample 2x2, one photo at a time (CPU) and two at a
#             time through xargs -P2 (wall).
#   vips      vips composite2 of a ready-made RGBA mark at each photo's bottom right, Q=100,
#             run through xargs -P2.
#   magick    convert ... -annotate at the bottom right, quality 100, 2x2, through xargs -P2.
#
# The photos are listed COPIES times (each under its own name) so that every worker has
# several pictures. Each case runs RUNS times; the table gives median wall and CPU seconds
# (user + sys), the speed-up in wall time over korvo-j1 and the largest peak memory. "per
# worker" relates the peak to the largest decoded photo (width x height x 3 bytes).
#
# Then the memory profile of a long job: SMALL small pictures (640 x 480 JPEGs) with --jobs 2,
# against a tenth of them: a flat profile keeps the same peak.
#
#   bench/parallel_bench.sh [BUILD_DIR] [PHOTOS_DIR]
#   RUNS=3 COPIES=2 SMALL=2000 bench/parallel_bench.sh build ../shared/photos
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build}
photos=${2:-${KORVO_PHOTOS:-$here/../shared/photos}}
runs=${RUNS:-3}
copies=${COPIES:-2}
small=${SMALL:-2000}
exe=$build/src/app/korvo-watermark
cores=$(nproc)

[[ -x $exe ]] || { echo "missing $exe: build the korvo-watermark target" >&2; exit 1; }
for t in djpeg cjpeg convert identify vips vipsheader bc /usr/bin/time; do
    command -v "$t" >/dev/null || {
        echo "missing $t (libjpeg-turbo-progs, imagemagick, libvips-tools, bc, time)" >&2
        exit 1
    }
done
shopt -s nullglob nocaseglob
originals=("$photos"/*.jpg "$photos"/*.jpeg)
shopt -u nocaseglob
((${#originals[@]})) || { echo "no JPEG photos in $photos" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/in" "$work/out" "$work/home" "$work/small"
for ((c = 1; c <= copies; c++)); do
    for f in "${originals[@]}"; do ln -s "$f" "$work/in/$c-$(basename "$f")"; done
done
files=("$work"/in/*)
sizes=$(identify -format '%w %h\n' "${originals[@]}" 2>/dev/null)
mp=$(awk -v c="$copies" '{s += $1 * $2} END {printf "%.2f", c * s / 1e6}' <<<"$sizes")
largest_mib=$(awk '{p = $1 * $2 * 3; if (p > m) m = p} END {printf "%.1f", m / 1048576}' \
    <<<"$sizes")

line1="Korvo 水印"
line2="© 2026 korvo-watermark"
cjk_font=$(fc-match -f '%{file}' 'WenQuanYi Micro Hei' 2>/dev/null || true)
# The mark vips composites: the two lines rendered once by ImageMagick, white on transparent.
convert -background none ${cjk_font:+-font "$cjk_font"} -pointsize 64 -fill white \
    -stroke '#ff8040' -strokewidth 2 label:"$line1"$'\n'"$line2" "$work/mark.png" 2>/dev/null
read -r markw markh < <(identify -format '%w %h\n' "$work/mark.png")

run_korvo() {
    "$exe" batch --home "$work/home" --text "$line1" --text "$line2" --size 12 --bold \
        --color '#ffffff' --transparent --outer-glow 2,2,2,#ff8040 --anchor bottom-right \
        --margin 3% --scale 25% --format .JPG --quality 100 --jobs "$1" \
        --out "$work/out" "${files[@]}" 2>/dev/null
}
floor_one() { djpeg "$1" | cjpeg -quality 100 -sample 2x2 >"$work/out/$(basename "$1")"; }
vips_one() {
    local w h
    w=$(vipsheader -f width "$1")
    h=$(vipsheader -f height "$1")
    vips composite2 "$1" "$work/mark.png" "$work/out/$(basename "$1")[Q=100]" over \
        --x $((w - markw - w * 3 / 100)) --y $((h - markh - h * 3 / 100))
}
magick_one() {
    convert "$1" -quality 100 -sampling-factor 2x2 ${cjk_font:+-font "$cjk_font"} \
        -pointsize 64 -gravity southeast -fill white -stroke '#ff8040' -strokewidth 2 \
        -annotate +40+40 "$line1"$'\n'"$line2" "$work/out/$(basename "$1")"
}
run_floor1() { for f in "${files[@]}"; do floor_one "$f"; done; }
run_xargs() { printf '%s\0' "${files[@]}" | xargs -0 -P2 -n1 bash -c "$1"' "$0"'; }
export -f floor_one vips_one magick_one
export exe work line1 line2 cjk_font markw markh

# measure COMMAND...: runs it RUNS times; prints "median-wall median-cpu max-rss-kib"
measure() {
    local walls=() cpus=() rss=0 i e u s m
    for ((i = 0; i < runs; i++)); do
        rm -rf "$work/out" && mkdir "$work/out"
        /usr/bin/time -f "%e %U %S %M" -o "$work/t" "$@"
        read -r e u s m <"$work/t"
        walls+=("$e")
        cpus+=("$(echo "$u + $s" | bc)")
        ((m > rss)) && rss=$m
    done
    local mid=$(((runs + 1) / 2))
    printf '%s %s %s\n' "$(printf '%s\n' "${walls[@]}" | sort -n | sed -n "${mid}p")" \
        "$(printf '%s\n' "${cpus[@]}" | sort -n | sed -n "${mid}p")" "$rss"
}
export -f run_korvo run_floor1 run_xargs
export runs

declare -A wall cpu rss
cases=()
for ((n = 1; n <= cores; n++)); do
    cases+=("korvo-j$n")
    read -r "wall[korvo-j$n]" "cpu[korvo-j$n]" "rss[korvo-j$n]" < <(measure bash -c "$(declare -p files); run_korvo $n")
done
read -r "wall[floor]" "cpu[floor]" "rss[floor]" < <(measure bash -c "$(declare -p files); run_floor1")
read -r "wall[floor-P2]" "cpu[floor-P2]" "rss[floor-P2]" < <(measure bash -c "$(declare -p files); run_xargs floor_one")
read -r "wall[vips-P2]" "cpu[vips-P2]" "rss[vips-P2]" < <(measure bash -c "$(declare -p files); run_xargs vips_one")
read -r "wall[magick-P2]" "cpu[magick-P2]" "rss[magick-P2]" < <(measure bash -c "$(declare -p files); run_xargs magick_one")
cases+=(floor floor-P2 vips-P2 magick-P2)

echo "${#files[@]} pictures ($copies x ${#originals[@]} photos), $mp megapixels, $cores processors,"
echo "$runs runs each (medians; peak memory: the largest); largest decoded photo $largest_mib MiB"
printf '%-10s %8s %8s %9s %9s %9s %11s\n' case wall_s cpu_s cpu/floor speedup peak_MiB peak/photo
for t in "${cases[@]}"; do
    printf '%-10s %8s %8s %9s %9s %9s %11s\n' "$t" "${wall[$t]}" "${cpu[$t]}" \
        "$(echo "scale=2; ${cpu[$t]} / ${cpu[floor]}" | bc)" \
        "$(echo "scale=2; ${wall[korvo-j1]} / ${wall[$t]}" | bc)" \
        "$(echo "scale=1; ${rss[$t]} / 1024" | bc)" \
        "$(echo "scale=2; ${rss[$t]} / 1024 / $largest_mib" | bc)"
done
echo "(peak memory of the xargs cases is that of the largest single process)"

# A long job of small pictures: the peak stays flat from a tenth of the job to all of it.
djpeg -scale 1/4 "${originals[0]}" | convert - -resize '640x480!' -quality 90 "$work/small.jpg"
for ((i = 0; i < small; i++)); do ln "$work/small.jpg" "$work/small/s$i.jpg"; done
echo
echo "small pictures (640 x 480), --jobs 2:"
printf '%-8s %8s %8s %9s\n' pictures wall_s cpu_s peak_MiB
for count in $((small / 10)) "$small"; do
    list=$(printf '%s\n' "$work"/small/*.jpg | head -n "$count")
    read -r w c r < <(measure bash -c "printf '%s\n' \"\$1\" | '$exe' batch --home '$work/home' \
        --text '$line1' --anchor bottom-right --margin 3% --jobs 2 --from - \
        --out '$work/out' 2>/dev/null" _ "$list")
    printf '%-8s %8s %8s %9s\n' "$count" "$w" "$c" "$(echo "scale=1; $r / 1024" | bc)"
done
