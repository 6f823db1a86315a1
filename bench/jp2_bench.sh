#!/usr/bin/env bash
# JPEG 2000 decode through `korvo-watermark info --pixels` (our reader: OpenJPEG behind our
# stream adapter, then the conversion to a picture, then 8-bit RGBA written out) against
# OpenJPEG's own `opj_decompress` writing a PNM of the same file, in the same run. Files: the
# OpenJPEG conformance files of the shared test data and a 12-megapixel JP2 made with
# `opj_compress` (lossless and at rate 20) from the photograph PHOTO. Reports the mean CPU time
# (user + system, from hyperfine) over RUNS runs of each and their ratio, in total and over the
# files of a megapixel or more; a start of the program alone (a 1x1 WBMP) is listed too, since
# it weighs on the small files (our program loads the Qt libraries).
#
#   bench/jp2_bench.sh [BUILD_DIR] [TESTDATA_DIR] [PHOTO]
#   RUNS=7 bench/jp2_bench.sh build ../shared/testdata ../shared/photos/05_nikon_d3100.jpg
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build}
testdata=${2:-${KORVO_TESTDATA:-$here/../shared/testdata}}
photo=${3:-${KORVO_PHOTOS:-$here/../shared/photos}/05_nikon_d3100.jpg}
runs=${RUNS:-5}
tool=$build/src/app/korvo-watermark

[[ -x $tool ]] || { echo "missing $tool: build the korvo-watermark target" >&2; exit 1; }
for t in opj_decompress opj_compress bc hyperfine python3; do
    command -v "$t" >/dev/null ||
        { echo "missing $t (libopenjp2-tools, bc, hyperfine, python3)" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# measure CMD...: runs it RUNS times (after one warm-up) with hyperfine; prints the mean CPU
# seconds (user + system), which hyperfine gets finer than /usr/bin/time's hundredths.
measure() {
    hyperfine -N -w 1 -r "$runs" --export-json "$work/h.json" -- "$*" >/dev/null 2>&1
    python3 -c 'import json, sys
r = json.load(open(sys.argv[1]))["results"][0]
print("%.4f" % (r["user"] + r["system"]))' "$work/h.json"
}

files=("$testdata"/jp2/opj-conformance-*)
if [[ -f $photo ]]; then
    # A 12-megapixel JP2 from the photograph: through BMP, which opj_compress reads.
    "$tool" convert "$photo" "$work/photo.bmp" >/dev/null
    opj_compress -i "$work/photo.bmp" -o "$work/photo-lossless.jp2" >/dev/null
    opj_compress -i "$work/photo.bmp" -o "$work/photo-rate20.jp2" -r 20 >/dev/null
    files+=("$work/photo-lossless.jp2" "$work/photo-rate20.jp2")
fi

printf '\x00\x00\x01\x01\x80' >"$work/start.wbmp"
printf 'program start alone: %s s CPU\n' "$(measure "$tool" info "$work/start.wbmp")"
printf '%-44s %11s %9s %9s %6s\n' file size ours_cpu opj_cpu ratio
sum_ours=0 sum_opj=0 big_ours=0 big_opj=0
for f in "${files[@]}"; do
    json=$("$tool" info "$f")
    w=$(sed -n 's/.*"Width": *\([0-9]*\).*/\1/p' <<<"$json" | head -1)
    h=$(sed -n 's/.*"Height": *\([0-9]*\).*/\1/p' <<<"$json" | head -1)
    ours=$(measure "$tool" info "$f" --pixels "$work/out.rgba")
    # opj_decompress picks grey or colour PNM by the component count; -upsample gives the
    # subsampled components at full size, as our reader does.
    opj=$(measure opj_decompress -i "$f" -o "$work/out.pnm" -upsample -quiet)
    printf '%-44s %11s %9s %9s %6s\n' "$(basename "$f")" "${w}x$h" "$ours" "$opj" \
        "$(echo "scale=2; $ours / $opj" | bc)"
    sum_ours=$(echo "$sum_ours + $ours" | bc)
    sum_opj=$(echo "$sum_opj + $opj" | bc)
    if ((w * h >= 1000000)); then
        big_ours=$(echo "$big_ours + $ours" | bc)
        big_opj=$(echo "$big_opj + $opj" | bc)
    fi
done
printf 'total: ours %s s, opj_decompress %s s, ratio %s\n' "$sum_ours" "$sum_opj" \
    "$(echo "scale=3; $sum_ours / $sum_opj" | bc)"
printf '1 MP and more: ours %s s, opj_decompress %s s, ratio %s\n' "$big_ours" "$big_opj" \
    "$(echo "scale=3; $big_ours / $big_opj" | bc)"
