#!/usr/bin/env bash
# Stamping an animated GIF next to ImageMagick, in the same run: a 100-frame 500 x 500 GIF with
# a picture mark (soft-edged, partly transparent) at the bottom right, written as a GIF.
#
#   ours:        korvo-watermark batch --logo mark.png --anchor bottom-right --format .GIF
#                    --out DIR anim.gif
#   ImageMagick: convert anim.gif -coalesce null: mark.png -gravity southeast
#                    -layers composite out.gif
#
# Two animations, both made here by ImageMagick from the 12-megapixel photograph:
#  pan     every frame a different 500 x 500 window of the photograph (the whole frame
#          changes, 256 colours of its own in each);
#  sprite  one 500 x 500 window with a 60 x 60 patch of the photograph moving over it (a small
#          part of each frame changes, as in most banners).
# /usr/bin/time, median of RUNS runs: CPU time (user + sys), wall time, peak memory, the
# output's size and its frame count as ImageMagick's identify reads it. ImageMagick runs twice:
# as it comes, and held to one thread (MAGICK_THREAD_LIMIT=1), whose CPU time the ratio takes.
#
#   bench/animation_bench.sh [BUILD_DIR]
#   RUNS=5 CONVERT=/usr/bin/convert bench/animation_bench.sh build
#
# Photographs: $KORVO_PHOTOS, else ../shared/photos. CONVERT and IDENTIFY name ImageMagick's
# tools (default: convert and identify); name the real convert where a wrapper stands first in
# PATH, so that its time is ImageMagick's own.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build}
[[ $build == /* ]] || build=$here/$build
photos=${KORVO_PHOTOS:-$here/../shared/photos}
photo=$photos/09_samsung_sm_g935l_galaxy_s7_edge.jpg
runs=${RUNS:-3}
im=${CONVERT:-convert}
identify=${IDENTIFY:-identify}
tool=$build/src/app/korvo-watermark

[[ -x $tool ]] || { echo "missing $tool: build the korvo-watermark target" >&2; exit 1; }
for t in /usr/bin/time python3 "$im" "$identify"; do
    command -v "$t" >/dev/null || { echo "missing $t (time, python3, imagemagick)" >&2; exit 1; }
done
[[ -f $photo ]] || { echo "no $photo (set KORVO_PHOTOS)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# median, time_runs
source "$here/bench/timing.sh"

# ---------------------------------------------------------------- the inputs
"$im" "$photo" -resize 1400x -quality 95 "$work/photo.png"
mkdir "$work/frames"
# pan: 100 windows, each its own frame
for ((i = 0; i < 100; i++)); do
    "$im" "$work/photo.png" -crop "500x500+$((i * 8))+$((i * 3))" +repage \
        "$work/frames/p$(printf %03d $i).png"
done
"$im" -delay 4 -loop 0 "$work"/frames/p*.png "$work/pan.gif"
# sprite: one window, a 60 x 60 patch moving over it
"$im" "$work/photo.png" -crop 500x500+300+200 +repage "$work/base.png"
"$im" "$work/photo.png" -crop 60x60+900+500 +repage "$work/patch.png"
for ((i = 0; i < 100; i++)); do
    "$im" "$work/base.png" "$work/patch.png" -geometry +$((i * 4))+$((200 + (i % 20) * 5)) \
        -composite "$work/frames/s$(printf %03d $i).png"
done
"$im" -delay 4 -loop 0 "$work"/frames/s*.png -layers optimize "$work/sprite.gif"
rm -rf "$work/frames"
# the mark: a half-opaque rounded plate with a red disc, soft edges
"$im" -size 120x40 xc:none -fill 'rgba(255,255,255,0.6)' -draw 'roundrectangle 0,0 119,39 10,10' \
    -fill red -draw 'circle 20,20 32,20' -fill black -draw 'rectangle 44,14 108,26' "$work/mark.png"

echo "== Stamping a 100-frame 500 x 500 GIF with a picture mark to GIF, median of $runs runs"
printf '   %-20s %8s %8s %9s %8s %7s\n' "" cpu_s wall_s peak_MiB KiB frames
for anim in pan sprite; do
    in=$work/$anim.gif
    mkdir -p "$work/out"
    ours=$(time_runs "ours" "$tool" batch --logo "$work/mark.png" --anchor bottom-right \
        --format .GIF --out "$work/out" "$in")
    im_line=$(time_runs "imagemagick" "$im" "$in" -coalesce null: "$work/mark.png" \
        -gravity southeast -layers composite "$work/im.gif")
    # ImageMagick's worker threads wait busily on a loaded machine: one thread is its least CPU
    im1_line=$(time_runs "imagemagick_1thread" env MAGICK_THREAD_LIMIT=1 "$im" "$in" -coalesce \
        null: "$work/mark.png" -gravity southeast -layers composite "$work/im.gif")
    echo "   $anim: $(($(stat -c %s "$in") / 1024)) KiB in, $("$identify" "$in" | wc -l) frames"
    for line in "$ours" "$im_line" "$im1_line"; do
        read -r name cpu wall rss <<<"$line"
        out=$work/im.gif
        [[ $name == ours ]] && out=$work/out/$anim.GIF
        printf '   %-20s %8.2f %8.2f %9.0f %8d %7d\n' "$name" "$cpu" "$wall" "$((rss / 1024))" \
            "$(($(stat -c %s "$out") / 1024))" "$("$identify" "$out" | wc -l)"
    done
    read -r _ c1 _ <<<"$ours"
    read -r _ c2 _ <<<"$im1_line"
    awk -v a="$c1" -v b="$c2" 'BEGIN { if (b > 0) printf "   ratio ours / imagemagick on one thread (median CPU): %.3f\n", a / b }'
    rm -rf "$work/out" "$work/im.gif"
done
