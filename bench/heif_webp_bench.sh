#!/usr/bin/env bash
# HEIF/AVIF and WebP against libheif's and libwebp's own tools, side by side in one run, as mean
# CPU time (user + system, from hyperfine) over RUNS runs and the ratio ours / theirs:
#
#  decode  every valid heif and avif file of the test data (every top-level image of each,
#          as heif-convert writes them all): `korvo-watermark info --frame N` (decode only: the
#          file read, decoded to 8-bit RGB(A) and stored in a picture, facts printed) against
#          `heif-convert` to .y4m (no PNG encoding; it skips the YUV to RGB step ours makes);
#          every valid webp file: `korvo-watermark info` against `dwebp -ppm`.
#          Each file is one process for both tools, so the program start counts once a file;
#          it is measured alone too and the decode-only figure subtracts it (our command-line
#          program loads neither Qt nor libheif until a run needs them).
#  encode  every photograph (*.jpg) of PHOTOS_DIR: `korvo-watermark convert P out.webp
#          --quality 90` against `cwebp -q 90 P`, and `korvo-watermark convert P out.avif
#          --quality 80` (speed 6, the default) against `heif-enc -q 80 P` (the AV1 encoder's
#          default speed is 6 too). Both sides read the JPEG with libjpeg; ours also carries
#          the EXIF block into the output and writes through a temporary file.
#
#   bench/heif_webp_bench.sh [BUILD_DIR] [TESTDATA_DIR] [PHOTOS_DIR]
#   RUNS=3 AVIF_RUNS=1 bench/heif_webp_bench.sh build ../shared/testdata ../shared/photos
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build}
testdata=${2:-${KORVO_TESTDATA:-$here/../shared/testdata}}
photos=${3:-${KORVO_PHOTOS:-$here/../shared/photos}}
runs=${RUNS:-3}
avif_runs=${AVIF_RUNS:-1}
tool=$build/src/app/korvo-watermark

[[ -x $tool ]] || { echo "missing $tool: build the korvo-watermark target" >&2; exit 1; }
for t in heif-convert heif-enc dwebp cwebp hyperfine python3; do
    command -v "$t" >/dev/null ||
        { echo "missing $t (libheif-examples, webp, hyperfine, python3)" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# measure RUNS CMD...: mean CPU seconds (user + system) of CMD over RUNS runs after a warm-up.
measure() {
    local n=$1
    shift
    hyperfine -N -i -w 1 -r "$n" --export-json "$work/h.json" -- "$*" >/dev/null 2>&1
    python3 -c 'import json, sys
r = json.load(open(sys.argv[1]))["results"][0]
print("%.3f" % (r["user"] + r["system"]))' "$work/h.json"
}

ratio() { python3 -c 'import sys; print("%.2f" % (float(sys.argv[1]) / float(sys.argv[2])))' "$1" "$2"; }
minus() { python3 -c 'import sys; print("%.3f" % (float(sys.argv[1]) - float(sys.argv[2]) * float(sys.argv[3])))' "$1" "$2" "$3"; }

# One shell script per side and set, so that hyperfine times a whole set as one command.
manifest=$testdata/MANIFEST.tsv
{
    echo 'set -e'
    awk -F'\t' -v d="$testdata" -v t="$tool" '$3 == "valid" && ($2 == "heif" || $2 == "avif") {
        n = $6 == "" ? 1 : $6
        for (k = 0; k < n; ++k) printf "%s info --frame %d %s/%s >/dev/null\n", t, k, d, $1 }' "$manifest"
} >"$work/heif_ours.sh"
{
    echo 'set -e'
    awk -F'\t' -v d="$testdata" -v w="$work" '$3 == "valid" && ($2 == "heif" || $2 == "avif") {
        printf "heif-convert %s/%s %s/out.y4m >/dev/null\n", d, $1, w }' "$manifest"
} >"$work/heif_ref.sh"
{
    echo 'set -e'
    awk -F'\t' -v d="$testdata" -v t="$tool" '$3 == "valid" && $2 == "webp" {
        printf "%s info %s/%s >/dev/null\n", t, d, $1 }' "$manifest"
} >"$work/webp_ours.sh"
{
    echo 'set -e'
    awk -F'\t' -v d="$testdata" -v w="$work" '$3 == "valid" && $2 == "webp" {
        printf "dwebp -quiet %s/%s -ppm -o %s/out.ppm\n", d, $1, w }' "$manifest"
} >"$work/webp_ref.sh"
heif_files=$(grep -c 'heif-convert' "$work/heif_ref.sh")
heif_images=$(grep -c ' info ' "$work/heif_ours.sh")
webp_files=$(grep -c 'dwebp' "$work/webp_ref.sh")

shopt -s nullglob
jpegs=("$photos"/*.jpg)
: >"$work/cwebp_ours.sh" >"$work/cwebp_ref.sh" >"$work/avif_ours.sh" >"$work/avif_ref.sh"
for p in "${jpegs[@]}"; do
    echo "$tool convert '$p' $work/o.webp --quality 90" >>"$work/cwebp_ours.sh"
    echo "cwebp -quiet -q 90 '$p' -o $work/r.webp" >>"$work/cwebp_ref.sh"
    echo "$tool convert '$p' $work/o.avif --quality 80" >>"$work/avif_ours.sh"
    echo "heif-enc -q 80 '$p' -o $work/r.avif >/dev/null" >>"$work/avif_ref.sh"
done

# Program starts alone: ours with an unknown command (it loads every library and exits).
start_ours=$(measure 20 "$tool" none)
start_dwebp=$(measure 20 dwebp -version)
start_heif=$(measure 20 heif-convert --version)
printf 'program start alone (s CPU): ours %s, dwebp %s, heif-convert %s\n' \
    "$start_ours" "$start_dwebp" "$start_heif"

printf '%-34s %9s %9s %6s %11s %11s %6s\n' set ours_cpu ref_cpu ratio ours_decode \
    ref_decode ratio
row() { # name ours ref count start_ours start_ref
    local od rd
    od=$(minus "$2" "$4" "$5")
    rd=$(minus "$3" "$4" "$6")
    printf '%-34s %9s %9s %6s %11s %11s %6s\n' "$1" "$2" "$3" "$(ratio "$2" "$3")" "$od" "$rd" \
        "$(ratio "$od" "$rd")"
}
ours=$(measure "$runs" bash "$work/heif_ours.sh")
ref=$(measure "$runs" bash "$work/heif_ref.sh")
# heif-convert starts once a file, ours once an image.
od=$(minus "$ours" "$heif_images" "$start_ours")
rd=$(minus "$ref" "$heif_files" "$start_heif")
printf '%-34s %9s %9s %6s %11s %11s %6s\n' "decode heif+avif ($heif_files files)" "$ours" "$ref" \
    "$(ratio "$ours" "$ref")" "$od" "$rd" "$(ratio "$od" "$rd")"
ours=$(measure "$runs" bash "$work/webp_ours.sh")
ref=$(measure "$runs" bash "$work/webp_ref.sh")
row "decode webp ($webp_files files)" "$ours" "$ref" "$webp_files" "$start_ours" "$start_dwebp"

if ((${#jpegs[@]})); then
    ours=$(measure "$runs" bash "$work/cwebp_ours.sh")
    ref=$(measure "$runs" bash "$work/cwebp_ref.sh")
    printf '%-34s %9s %9s %6s\n' "encode webp q90 (${#jpegs[@]} photos)" "$ours" "$ref" \
        "$(ratio "$ours" "$ref")"
    ours=$(measure "$avif_runs" bash "$work/avif_ours.sh")
    ref=$(measure "$avif_runs" bash "$work/avif_ref.sh")
    printf '%-34s %9s %9s %6s\n' "encode avif q80 (${#jpegs[@]} photos)" "$ours" "$ref" \
        "$(ratio "$ours" "$ref")"
fi
