#!/usr/bin/env bash
# What camera metadata costs the batch run: korvo-watermark batch over the photographs as they
# are (EXIF with thumbnail and maker note, GPS, ICC, XMP: all read, kept and written back),
# next to the same batch over copies of the same photographs with every metadata block removed
# (exiftool -all= -o). Pixels, sizes and the watermark are the same on both sides, so the
# difference in CPU time is the metadata's share: reading the blocks, decoding the thumbnail,
# rebuilding the blocks and coding the thumbnail again.
#
# The two runs alternate RUNS times (so that a busy machine slows both alike); the table gives
# the median and the mean CPU seconds (user + sys) and the median wall seconds of each, and the
# metadata's share of the run's CPU time, (with - without) / with.
#
#   bench/metadata_bench.sh [BUILD_DIR] [PHOTOS_DIR]
#   RUNS=7 FORMAT=.TIF bench/metadata_bench.sh build ../shared/photos
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build}
photos=${2:-${KORVO_PHOTOS:-$here/../shared/photos}}
runs=${RUNS:-5}
format=${FORMAT:-.JPG}
exe=$build/src/app/korvo-watermark

[[ -x $exe ]] || { echo "missing $exe: build the korvo-watermark target" >&2; exit 1; }
for t in exiftool bc; do
    command -v "$t" >/dev/null || {
        echo "missing $t (libimage-exiftool-perl, bc)" >&2
        exit 1
    }
done
shopt -s nullglob nocaseglob
files=("$photos"/*.jpg "$photos"/*.jpeg)
shopt -u nocaseglob
((${#files[@]})) || { echo "no JPEG photos in $photos" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/bare" "$work/out-meta" "$work/out-bare" "$work/home"
bare=()
for f in "${files[@]}"; do
    exiftool -q -q -all= -o "$work/bare/$(basename "$f")" "$f"
    bare+=("$work/bare/$(basename "$f")")
done
kib_with=$(du -ck "${files[@]}" | tail -1 | cut -f1)
kib_bare=$(du -ck "${bare[@]}" | tail -1 | cut -f1)

# The same watermark on both sides, at the top left, where it lies inside every photograph.
opts=(batch --home "$work/home" --text "Korvo 水印" --text "© 2026" --size 12 --bold
    --color '#ffffff' --transparent --outer-glow 2,2,2,#ff8040 --anchor top-left
    --format "$format" --quality 95)

# batch OUT FILES...
batch() { "$exe" "${opts[@]}" --out "$@" 2>/dev/null; }

# time_batch OUT FILES...: prints "wall cpu" of one run, in milliseconds' precision (bash's
# time keyword; /usr/bin/time rounds to hundredths, too coarse for a share of 1 %).
time_batch() {
    local TIMEFORMAT='%3R %3U %3S' e u s
    { time "$exe" "${opts[@]}" --out "$@" 2>/dev/null; } 2>"$work/t"
    read -r e u s <"$work/t"
    echo "$e $(echo "$u + $s" | bc)"
}

# A first run of each: warms the file cache and checks what the outputs carry.
batch "$work/out-meta" "${files[@]}"
batch "$work/out-bare" "${bare[@]}"
probe=$(basename "${files[0]}")
probe=${probe%.*}$format
exif_meta=$(exiftool -q -q -ExifIFD:all "$work/out-meta/$probe" | wc -l)
exif_bare=$(exiftool -q -q -ExifIFD:all "$work/out-bare/$probe" | wc -l)
((exif_meta > 0 && exif_bare == 0)) || {
    echo "unexpected outputs: $exif_meta EXIF-directory fields with metadata, $exif_bare without" >&2
    exit 1
}

walls_meta=() cpus_meta=() walls_bare=() cpus_bare=()
for ((i = 0; i < runs; i++)); do
    read -r w c < <(time_batch "$work/out-meta" "${files[@]}")
    walls_meta+=("$w") cpus_meta+=("$c")
    read -r w c < <(time_batch "$work/out-bare" "${bare[@]}")
    walls_bare+=("$w") cpus_bare+=("$c")
done

median() { printf '%s\n' "$@" | sort -n | sed -n "$((($# + 1) / 2))p"; }
mean() { printf '%s\n' "$@" | awk '{s += $1} END {printf "%.3f", s / NR}'; }

cm=$(median "${cpus_meta[@]}") cb=$(median "${cpus_bare[@]}")
am=$(mean "${cpus_meta[@]}") ab=$(mean "${cpus_bare[@]}")
echo "${#files[@]} photos to $format, $runs alternating runs each;" \
    "input $kib_with KiB with metadata, $kib_bare KiB without"
printf '%-18s %9s %9s %9s\n' run cpu_med_s cpu_mean_s wall_med_s
printf '%-18s %9s %9s %9s\n' "with metadata" "$cm" "$am" "$(median "${walls_meta[@]}")"
printf '%-18s %9s %9s %9s\n' "metadata stripped" "$cb" "$ab" "$(median "${walls_bare[@]}")"
printf 'metadata share of the CPU time: %s %% (medians), %s %% (means)\n' \
    "$(echo "scale=2; 100 * ($cm - $cb) / $cm" | bc)" \
    "$(echo "scale=2; 100 * ($am - $ab) / $am" | bc)"
