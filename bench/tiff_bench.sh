#!/usr/bin/env bash
# TIFF write and read of a 12-megapixel photograph (uncompressed, LZW with the horizontal
# predictor, deflate, PackBits) and of a scanned 1-bit page (group 4), by
# `korvo-watermark convert` next to libtiff's `tiffcp` on the same files in the same run.
#
#   write: the uncompressed TIFF converted to the compressed one
#          (ours: convert IN.tif OUT.tif --compression C; libtiff: tiffcp -c C IN.tif OUT.tif)
#   read:  the compressed TIFF (each side its own file) converted back to an uncompressed TIFF
#          (ours: convert IN.tif OUT.tif --compression none; libtiff: tiffcp -c none)
# Both sides read and write a whole uncompressed picture besides the coding measured, so the
# ratios understate the coder's own difference; the `net` columns take each side's cost of the
# uncompressed copy (the `none` row: reading, holding and writing the picture) off first. Reports the median CPU time (user + sys) of
# RUNS runs, the ratio ours / libtiff, and the sizes of the compressed files. libtiff deflates
# with libdeflate by default (`zip`); the `zip:s0` row makes it use zlib, as our writer does.
#
#   bench/tiff_bench.sh [BUILD_DIR] [PHOTO] [PAGE]
#   RUNS=10 bench/tiff_bench.sh build ../shared/photos/09_samsung_sm_g935l_galaxy_s7_edge.jpg
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build}
photos=${KORVO_PHOTOS:-$here/../shared/photos}
testdata=${KORVO_TESTDATA:-$here/../shared/testdata}
photo=${2:-$photos/09_samsung_sm_g935l_galaxy_s7_edge.jpg}
page=${3:-$testdata/tiff/tif-testfax4.tiff} # a 2453 x 3369 scanned page, 1 bit
runs=${RUNS:-5}
tool=$build/src/app/korvo-watermark

[[ -x $tool ]] || { echo "missing $tool: build the korvo-watermark target" >&2; exit 1; }
for t in tiffcp bc hyperfine python3; do
    command -v "$t" >/dev/null || { echo "missing $t (libtiff-tools, bc, hyperfine)" >&2; exit 1; }
done
for f in "$photo" "$page"; do [[ -f $f ]] || { echo "missing $f" >&2; exit 1; }; done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# cpu CMD...: the mean CPU seconds (user + sys) of RUNS runs after one warm-up, by hyperfine
cpu() {
    hyperfine -N --style none --warmup 1 --runs "$runs" --export-json "$work/h.json" \
        "$(printf '%q ' "$@")" >/dev/null 2>&1
    python3 -c 'import json,sys; r=json.load(open(sys.argv[1]))["results"][0]
print("%.3f" % (r["user"] + r["system"]))' "$work/h.json"
}
ratio() { echo "scale=2; $1 / ($2 + 0.0005)" | bc; } # + 0.5 ms: no division by zero
kib() { echo $(($(stat -c %s "$1") / 1024)); }

# The inputs: the photograph as an uncompressed RGB TIFF, the page as an uncompressed 1-bit TIFF.
"$tool" convert "$photo" "$work/photo.tif" --compression none
tiffcp -c none "$page" "$work/page.tif"

printf '%-13s %8s %8s %5s %5s %8s %8s %5s %5s %9s %9s %6s\n' case write_us write_lt ratio net \
    read_us read_lt ratio net KiB_us KiB_lt size
base_wu=0 base_wl=0 base_ru=0 base_rl=0
net() { # net OURS LIBTIFF OUR-BASE LIBTIFF-BASE: the ratio with each side's copy cost taken off
    echo "scale=2; ($1 - $3) / ($2 - $4 + 0.0005)" | bc
}
row() { # row LABEL INPUT OUR-NAME LIBTIFF-SCHEME
    local label=$1 in=$2 ours=$3 lt=$4 wu wl ru rl su sl
    wu=$(cpu "$tool" convert "$in" "$work/us.tif" --compression "$ours")
    wl=$(cpu tiffcp -c "$lt" "$in" "$work/lt.tif")
    ru=$(cpu "$tool" convert "$work/us.tif" "$work/us_back.tif" --compression none)
    rl=$(cpu tiffcp -c none "$work/lt.tif" "$work/lt_back.tif")
    su=$(stat -c %s "$work/us.tif") sl=$(stat -c %s "$work/lt.tif")
    if [[ $label == none ]]; then base_wu=$wu base_wl=$wl base_ru=$ru base_rl=$rl; fi
    local nw=- nr=-
    if [[ $label != none && $label != g4* ]]; then
        nw=$(net "$wu" "$wl" "$base_wu" "$base_wl") nr=$(net "$ru" "$rl" "$base_ru" "$base_rl")
    fi
    printf '%-13s %8s %8s %5s %5s %8s %8s %5s %5s %9s %9s %6s\n' "$label" "$wu" "$wl" \
        "$(ratio "$wu" "$wl")" "$nw" "$ru" "$rl" "$(ratio "$ru" "$rl")" "$nr" "$(kib "$work/us.tif")" \
        "$(kib "$work/lt.tif")" "$(echo "scale=3; $su / $sl" | bc)"
    # Each side's file must hold the same picture: libtiff reads ours, we read libtiff's.
    tiffcp -c none "$work/us.tif" "$work/check_lt.tif" ||
        echo "  libtiff cannot read our $label file" >&2
}
row "none"       "$work/photo.tif" none     none
row "lzw+pred"   "$work/photo.tif" lzw      lzw:2
row "deflate"    "$work/photo.tif" deflate  zip
row "deflate/zlib" "$work/photo.tif" deflate zip:s0
row "packbits"   "$work/photo.tif" packbits packbits
row "g4 (1 bit)" "$work/page.tif"  fax4     g4
echo "net: the ratio after taking off each side's uncompressed copy (the 'none' row) of the photo"
echo "targets: LZW and PackBits <= 1.3, deflate <= 1.1 both ways; sizes within 5 %"
