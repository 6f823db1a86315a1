#!/usr/bin/env bash
# Stamping a mark while keeping every untouched JPEG block, against the tools that do related
# work on the same photographs:
#
#   bits    bench_jpeg_blocks (StampJpegBlocks, bit copying): a text-like mark of 360 x 60
#           pixels with alpha at the bottom right; untouched MCUs are copied as bits.
#   coef    the same through the library's coefficient path (jpeg_read_coefficients /
#           jpeg_write_coefficients), the path progressive and arithmetic files take.
#   floor   djpeg | cjpeg at the photo's own quality (ImageMagick's estimate) and chroma
#           sampling: the decode and re-encode any ordinary stamping costs, without the mark.
#   tran    jpegtran -copy all: a lossless copy of every coefficient and marker.
#
# and then the product on the whole folder in one process each (--jobs 1, a text mark at the
# bottom right, start-up and the drawing of the text included):
#
#   keep    korvo-watermark batch --keep-jpeg-blocks
#   normal  korvo-watermark batch: decode, stamp, encode at --quality 90
#
# Each is run RUNS times; the table gives the median CPU seconds (user + sys: the floor's pipe
# runs its two halves on two cores at once, so wall time would flatter it).
#
#   bench/jpeg_blocks_bench.sh [BUILD_DIR] [PHOTOS_DIR]
#   RUNS=5 bench/jpeg_blocks_bench.sh build ../shared/photos
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build}
photos=${2:-${KORVO_PHOTOS:-$here/../shared/photos}}
runs=${RUNS:-3}
stamp=$build/bench/bench_jpeg_blocks
product=$build/src/app/korvo-watermark

[[ -x $stamp ]] || { echo "missing $stamp: build the bench_jpeg_blocks target" >&2; exit 1; }
[[ -x $product ]] || { echo "missing $product: build the korvo-watermark target" >&2; exit 1; }
for t in djpeg cjpeg jpegtran identify bc /usr/bin/time; do
    command -v "$t" >/dev/null || {
        echo "missing $t (libjpeg-turbo-progs, imagemagick, bc, time)" >&2
        exit 1
    }
done
shopt -s nullglob
files=("$photos"/*.jpg)
((${#files[@]})) || { echo "no photos in $photos" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# measure CMD...: runs it RUNS times; prints the median CPU seconds
measure() {
    local cpus=() i u s
    for ((i = 0; i < runs; i++)); do
        /usr/bin/time -f "%U %S" -o "$work/t" "$@" >/dev/null 2>&1
        read -r u s <"$work/t"
        cpus+=("$(echo "$u + $s" | bc)")
    done
    printf '%s\n' "${cpus[@]}" | sort -n | sed -n "$(((runs + 1) / 2))p"
}

printf '%-44s %8s %4s %7s %7s %7s %7s\n' photo sampling q bits coef floor tran
sum_bits=0 sum_coef=0 sum_floor=0 sum_tran=0
for f in "${files[@]}"; do
    read -r q sampling < <(identify -format '%Q %[jpeg:sampling-factor]\n' "$f" | head -1)
    grey=
    [[ $sampling == *,* ]] || grey=-grayscale
    bits=$(measure "$stamp" "$f" "$work/bits.jpg" auto)
    coef=$(measure "$stamp" "$f" "$work/coef.jpg" coefficients)
    floor=$(measure bash -c \
        "djpeg -dct int '$f' | cjpeg -quality $q -sample $sampling $grey -dct int > '$work/floor.jpg'")
    tran=$(measure jpegtran -copy all -outfile "$work/tran.jpg" "$f")
    printf '%-44s %8s %4s %7s %7s %7s %7s\n' "$(basename "$f")" "$sampling" "$q" "$bits" "$coef" \
        "$floor" "$tran"
    sum_bits=$(echo "$sum_bits + $bits" | bc)
    sum_coef=$(echo "$sum_coef + $coef" | bc)
    sum_floor=$(echo "$sum_floor + $floor" | bc)
    sum_tran=$(echo "$sum_tran + $tran" | bc)
done
# The product: one run over every photo (no config.ini; outputs replace those of the run
# before).
mkdir -p "$work/out" "$work/home"
run=(env -u DISPLAY -u WAYLAND_DISPLAY "$product" batch --home "$work/home" --jobs 1
    --text "Korvo 2026" --size 36 --anchor bottom-right --out "$work/out")
keep=$(measure "${run[@]}" --keep-jpeg-blocks "${files[@]}")
normal=$(measure "${run[@]}" --quality 90 "${files[@]}")
ratio() { echo "scale=2; $1 / $2" | bc; }
echo "total CPU: bits $sum_bits s, coef $sum_coef s, floor $sum_floor s, jpegtran $sum_tran s"
echo "floor / bits $(ratio "$sum_floor" "$sum_bits") (target >= 3)," \
     "jpegtran / bits $(ratio "$sum_tran" "$sum_bits") (target > 1);" \
     "floor / coef $(ratio "$sum_floor" "$sum_coef"), jpegtran / coef $(ratio "$sum_tran" "$sum_coef")"
echo "product, ${#files[@]} photos in one run: batch --keep-jpeg-blocks $keep s," \
     "batch $normal s; floor / keep $(ratio "$sum_floor" "$keep") (target >= 3)," \
     "jpegtran / keep $(ratio "$sum_tran" "$keep") (target > 1), batch / keep $(ratio "$normal" "$keep")"
