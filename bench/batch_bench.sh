#!/usr/bin/env bash
# The batch run over real photographs, side by side with ImageMagick and with the floor of the
# same JPEG work done by libjpeg-turbo's own tools.
#
#   korvo   korvo-watermark batch --jobs 1 (one picture at a time, as the others work): JPEG
#           in, JPEG quality 100 out (2x2 chroma subsampling), a two-line watermark (white
#           text, transparent background, outer glow) at the bottom right, laid out on each
#           photo with a 3 % margin and scaled to 25 % of its shorter edge (--margin 3%
#           --scale 25%).
#   fixed   the same at the fixed pixel position computed against a preview of the smallest
#           width and height among the photos (--place fixed), so the watermark lies inside
#           every photo and no output grows.
#   magick  mogrify stamping the same two lines at the bottom right of each photo (-annotate,
#           white text with a 1-pixel coloured stroke standing in for the glow), quality 100,
#           -sampling-factor 2x2.
#   floor   djpeg | cjpeg -quality 100 -sample 2x2 for every photo: decode and encode only.
#
# Then, on the largest photo alone: the plain scaled mark against the same mark turned by 30
# degrees and tiled over the whole photo (--angle 30 --tile 5%).
#
# Each is run RUNS times; the table gives the median wall and CPU seconds (user + sys), the CPU
# milliseconds per megapixel of input, and the largest peak memory (maximum resident set) seen.
#
#   bench/batch_bench.sh [BUILD_DIR] [PHOTOS_DIR]
#   RUNS=5 bench/batch_bench.sh build ../shared/photos
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build}
photos=${2:-${KORVO_PHOTOS:-$here/../shared/photos}}
runs=${RUNS:-3}
exe=$build/src/app/korvo-watermark

[[ -x $exe ]] || { echo "missing $exe: build the korvo-watermark target" >&2; exit 1; }
for t in djpeg cjpeg mogrify identify bc /usr/bin/time; do
    command -v "$t" >/dev/null || {
        echo "missing $t (libjpeg-turbo-progs, imagemagick, bc, time)" >&2
        exit 1
    }
done
shopt -s nullglob nocaseglob
files=("$photos"/*.jpg "$photos"/*.jpeg)
shopt -u nocaseglob
((${#files[@]})) || { echo "no JPEG photos in $photos" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/korvo" "$work/magick" "$work/floor" "$work/home"

sizes=$(identify -format '%w %h\n' "${files[@]}" 2>/dev/null)
mp=$(awk '{s += $1 * $2} END {printf "%.2f", s / 1e6}' <<<"$sizes")
read -r pw ph < <(awk 'NR == 1 {w = $1; h = $2} {if ($1 < w) w = $1; if ($2 < h) h = $2}
                       END {print w, h}' <<<"$sizes")
# The preview: a plain grey 24-bit BMP of pw x ph (only its size matters).
python3 - "$work/preview.bmp" "$pw" "$ph" <<'PY'
import struct, sys
path, w, h = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
row = (w * 3 + 3) & ~3
with open(path, "wb") as f:
    f.write(b"BM" + struct.pack("<IHHI", 54 + row * h, 0, 0, 54))
    f.write(struct.pack("<IiiHHIIiiII", 40, w, h, 1, 24, 0, row * h, 3780, 3780, 0, 0))
    f.write(bytes([128]) * (row * h))
PY

line1="Korvo 水印"
line2="© 2026 korvo-watermark"
cjk_font=$(fc-match -f '%{file}' 'WenQuanYi Micro Hei' 2>/dev/null || true)

mark() {
    "$exe" batch --home "$work/home" --text "$line1" --text "$line2" --size 12 --bold \
        --color '#ffffff' --transparent --outer-glow 2,2,2,#ff8040 --anchor bottom-right \
        --format .JPG --quality 100 --jobs 1 --out "$work/korvo" "$@" 2>/dev/null
}
run_korvo() { mark --margin 3% --scale 25% "${files[@]}"; }
run_fixed() { mark --place fixed --preview "$work/preview.bmp" "${files[@]}"; }
run_plain() { mark --margin 3% --scale 20% "$largest"; }
run_tiled() { mark --scale 20% --angle 30 --tile 5% "$largest"; }
run_magick() {
    mogrify -path "$work/magick" -quality 100 -sampling-factor 2x2 \
        ${cjk_font:+-font "$cjk_font"} -pointsize 16 -gravity southeast \
        -fill white -stroke '#ff8040' -strokewidth 1 \
        -annotate +4+4 "$line1"$'\n'"$line2" "${files[@]}"
}
run_floor() {
    local f
    for f in "${files[@]}"; do
        djpeg "$f" | cjpeg -quality 100 -sample 2x2 >"$work/floor/$(basename "$f")"
    done
}
# The photo with the most pixels (file names may hold blanks: everything after the sizes).
largest=$(identify -format '%w %h %i\n' "${files[@]}" 2>/dev/null |
    awk '{printf "%d %s\n", $1 * $2, $0}' | sort -n | tail -1 | cut -d' ' -f4-)
export -f mark run_korvo run_fixed run_plain run_tiled run_magick run_floor
export exe work line1 line2 cjk_font largest

# measure NAME: runs run_NAME RUNS times; prints "median-wall median-cpu max-rss-kib"
measure() {
    local walls=() cpus=() rss=0 i e u s m
    for ((i = 0; i < runs; i++)); do
        /usr/bin/time -f "%e %U %S %M" -o "$work/t" bash -c "$(declare -p files); run_$1"
        read -r e u s m <"$work/t"
        walls+=("$e")
        cpus+=("$(echo "$u + $s" | bc)")
        ((m > rss)) && rss=$m
    done
    local mid=$(((runs + 1) / 2))
    printf '%s %s %s\n' "$(printf '%s\n' "${walls[@]}" | sort -n | sed -n "${mid}p")" \
        "$(printf '%s\n' "${cpus[@]}" | sort -n | sed -n "${mid}p")" "$rss"
}

echo "${#files[@]} photos, $mp megapixels, $runs runs each (medians; peak memory: the largest)"
printf '%-8s %8s %8s %10s %9s %9s\n' tool wall_s cpu_s cpu_ms/MP peak_MiB cpu/floor
declare -A wall cpu rss
for t in floor korvo fixed magick; do
    read -r "wall[$t]" "cpu[$t]" "rss[$t]" < <(measure "$t")
done
for t in korvo fixed magick floor; do
    printf '%-8s %8s %8s %10s %9s %9s\n' "$t" "${wall[$t]}" "${cpu[$t]}" \
        "$(echo "scale=1; ${cpu[$t]} * 1000 / $mp" | bc)" \
        "$(echo "scale=1; ${rss[$t]} / 1024" | bc)" \
        "$(echo "scale=2; ${cpu[$t]} / ${cpu[floor]}" | bc)"
done

echo
echo "$(basename "$largest"): the scaled mark, then turned by 30 degrees and tiled"
printf '%-8s %8s %8s %9s %9s\n' case wall_s cpu_s peak_MiB cpu/plain
for t in plain tiled; do
    read -r "wall[$t]" "cpu[$t]" "rss[$t]" < <(measure "$t")
done
for t in plain tiled; do
    printf '%-8s %8s %8s %9s %9s\n' "$t" "${wall[$t]}" "${cpu[$t]}" \
        "$(echo "scale=1; ${rss[$t]} / 1024" | bc)" \
        "$(echo "scale=3; ${cpu[$t]} / ${cpu[plain]}" | bc)"
done
