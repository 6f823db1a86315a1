#!/usr/bin/env bash
# GIF reading and writing next to ImageMagick, in the same run.
#
# Reading (hyperfine, wall-clock medians; mean CPU = user + sys from hyperfine):
#  1. every GIF that MANIFEST.tsv marks `valid`, frame 0 converted to BMP, all files in one
#     command: `korvo-watermark convert F out.bmp` against `convert F[0] out.bmp`;
#  2. a 1000-frame synthetic animation (64 x 64 frames cut from one plasma picture, so every
#     frame differs, one 128-colour table), frames 0, 249, 499 and 999:
#     `korvo-watermark convert anim.gif out.bmp --frame K` against `convert anim.gif[K] out.bmp`.
#     Reading frame K re-reads the file K + 1 times, so our time grows with K; the table shows
#     each time relative to frame 0.
# Writing (/usr/bin/time, medians of RUNS runs): the 12-megapixel photograph as a 256-colour
#  GIF, `korvo-watermark convert PHOTO out.gif` against `convert PHOTO -colors 256 out.gif`:
#  CPU time (user + sys), wall time, peak memory, file size, and the mean absolute colour error
#  per channel (0-255) of each GIF against the photograph, all three decoded to 8-bit RGB by
#  ImageMagick (`convert X -depth 8 rgb:-`) so the same JPEG decoder serves both sides.
#
#   bench/gif_bench.sh [BUILD_DIR]
#   RUNS=5 CONVERT=/usr/bin/convert bench/gif_bench.sh build
#
# Test data: $KORVO_TESTDATA, else ../shared/testdata beside the checkout; photographs:
# $KORVO_PHOTOS, else ../shared/photos. CONVERT names ImageMagick's convert (default: convert).
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build}
[[ $build == /* ]] || build=$here/$build
testdata=${KORVO_TESTDATA:-$here/../shared/testdata}
photos=${KORVO_PHOTOS:-$here/../shared/photos}
photo=$photos/09_samsung_sm_g935l_galaxy_s7_edge.jpg
runs=${RUNS:-5}
im=${CONVERT:-convert}
tool=$build/src/app/korvo-watermark

[[ -x $tool ]] || { echo "missing $tool: build the korvo-watermark target" >&2; exit 1; }
for t in hyperfine python3 /usr/bin/time "$im"; do
    command -v "$t" >/dev/null || { echo "missing $t (hyperfine, python3, time, imagemagick)" >&2; exit 1; }
done
[[ -f $testdata/MANIFEST.tsv ]] || { echo "no $testdata/MANIFEST.tsv (set KORVO_TESTDATA)" >&2; exit 1; }
[[ -f $photo ]] || { echo "no $photo (set KORVO_PHOTOS)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# median, time_runs
source "$here/bench/timing.sh"

# hyperfine's outlier warnings are noise on a shared machine; its errors are not
hyperfine_failed() { cat "$work/hf.err" >&2; exit 1; }

# summary JSON: prints "name median_s mean_cpu_s" per command of a hyperfine export
summary() {
    python3 - "$1" <<'EOF'
import json, sys
for r in json.load(open(sys.argv[1]))["results"]:
    name = r["command"]
    if "parameters" in r and "k" in r["parameters"]:  # a -L run: side and frame
        name = ("ours " if "korvo-watermark" in name else "imagemagick ") + r["parameters"]["k"]
    print(name, r["median"], r["user"] + r["system"], sep="\t")
EOF
}

# ---------------------------------------------------------------- reading: the valid GIFs
mapfile -t gifs < <(awk -F'\t' -v dir="$testdata" 'NR > 1 && $2 == "gif" && $3 == "valid" { print dir "/" $1 }' \
    "$testdata/MANIFEST.tsv")
((${#gifs[@]})) || { echo "no valid GIF in $testdata/MANIFEST.tsv" >&2; exit 1; }
: >"$work/ours.sh"
: >"$work/im.sh"
: >"$work/ours0.sh"
: >"$work/im0.sh"
ours_fail=0 im_fail=0
for f in "${gifs[@]}"; do
    printf '%q convert %q %q/o.bmp >/dev/null 2>&1 || :\n' "$tool" "$f" "$work" >>"$work/ours.sh"
    printf '%q %q %q/i.bmp >/dev/null 2>&1 || :\n' "$im" "${f}[0]" "$work" >>"$work/im.sh"
    # the same number of bare starts (usage text; `-version`): the process start-up share
    printf '%q >/dev/null 2>&1 || :\n' "$tool" >>"$work/ours0.sh"
    printf '%q -version >/dev/null 2>&1 || :\n' "$im" >>"$work/im0.sh"
    "$tool" convert "$f" "$work/o.bmp" >/dev/null 2>&1 || ((++ours_fail))
    "$im" "${f}[0]" "$work/i.bmp" >/dev/null 2>&1 || ((++im_fail))
done
bytes=$(cat "${gifs[@]}" | wc -c)
echo "== Reading: ${#gifs[@]} valid GIFs ($((bytes / 1024)) KiB), frame 0 to BMP, one command for all"
echo "   failures: ours $ours_fail, ImageMagick $im_fail"
hyperfine -N --style none --warmup 1 --runs "$runs" --export-json "$work/set.json" \
    -n ours "bash $work/ours.sh" -n imagemagick "bash $work/im.sh" \
    -n ours_start_only "bash $work/ours0.sh" -n im_start_only "bash $work/im0.sh" >/dev/null 2>"$work/hf.err" || hyperfine_failed
summary "$work/set.json" | awk -F'\t' -v n="${#gifs[@]}" '
    { med[$1] = $2; cpu[$1] = $3 }
    END {
        printf "   %-16s %10s %10s %12s\n", "", "median_s", "cpu_s", "ms_per_file"
        split("ours imagemagick ours_start_only im_start_only", names, " ")
        for (i = 1; i <= 4; i++) { k = names[i]; printf "   %-16s %10.3f %10.3f %12.2f\n", k, med[k], cpu[k], 1000 * med[k] / n }
        printf "   ratio ours / imagemagick (median wall): %.2f; without the start-ups: %.2f\n",
            med["ours"] / med["imagemagick"],
            (med["ours"] - med["ours_start_only"]) / (med["imagemagick"] - med["im_start_only"])
    }'

# ---------------------------------------------------------------- reading: 1000-frame animation
echo
echo "== Reading: 1000-frame animation (64 x 64 frames), frame K to BMP"
"$im" -seed 7 -size 640x6400 plasma:fractal -dither None -colors 128 -crop 64x64 +repage \
    -set delay 4 -loop 0 "$work/anim.gif"
frames=$("$tool" info "$work/anim.gif" | sed -n 's/.*"FrameCount": *\([0-9]*\).*/\1/p')
echo "   $(($(stat -c %s "$work/anim.gif") / 1024)) KiB, FrameCount $frames"
hyperfine -N --style none --warmup 1 --min-runs "$runs" --export-json "$work/anim.json" \
    -L k 0,249,499,999 \
    "$tool convert $work/anim.gif $work/o.bmp --frame {k}" "$im $work/anim.gif[{k}] $work/i.bmp" >/dev/null 2>"$work/hf.err" || hyperfine_failed
summary "$work/anim.json" | awk -F'\t' '
    { split($1, p, " "); med[p[1], p[2]] = $2; cpu[p[1], p[2]] = $3; if (!(p[2] in seen)) { seen[p[2]]; ks[++n] = p[2] } }
    END {
        printf "   %6s %10s %8s %10s %10s %8s %10s %8s\n", "frame", "ours_ms", "x_k0", "ours_cpu", "im_ms", "x_k0", "im_cpu", "ours/im"
        for (i = 1; i <= n; i++) {
            k = ks[i]
            printf "   %6s %10.1f %8.1f %10.1f %10.1f %8.1f %10.1f %8.2f\n", k,
                1000 * med["ours", k], med["ours", k] / med["ours", 0], 1000 * cpu["ours", k],
                1000 * med["imagemagick", k], med["imagemagick", k] / med["imagemagick", 0],
                1000 * cpu["imagemagick", k], med["ours", k] / med["imagemagick", k]
        }
        if (("ours", 999) in med)
            printf "   growth per frame index, frame 0 to 999 (wall / CPU): ours %.3f / %.3f ms, imagemagick %.3f / %.3f ms\n",
                1000 * (med["ours", 999] - med["ours", 0]) / 999, 1000 * (cpu["ours", 999] - cpu["ours", 0]) / 999,
                1000 * (med["imagemagick", 999] - med["imagemagick", 0]) / 999,
                1000 * (cpu["imagemagick", 999] - cpu["imagemagick", 0]) / 999
    }'

# ---------------------------------------------------------------- writing: 12 MP photo as GIF
echo
read -r pw ph < <("$im" "$photo" -format '%w %h\n' info:)
echo "== Writing: $(basename "$photo") (${pw}x$ph) as a 256-colour GIF, median of $runs runs"

ours_line=$(time_runs ours "$tool" convert "$photo" "$work/ours.gif")
im_line=$(time_runs imagemagick "$im" "$photo" -colors 256 "$work/im.gif")

"$im" "$photo" -depth 8 "rgb:$work/photo.rgb"
"$im" "$work/ours.gif" -depth 8 "rgb:$work/ours.rgb"
"$im" "$work/im.gif" -depth 8 "rgb:$work/im.rgb"
colours() { "$im" "$1" -format '%k' info: 2>/dev/null || echo '?'; }

python3 - "$work" "$ours_line" "$im_line" "$(stat -c %s "$work/ours.gif")" "$(stat -c %s "$work/im.gif")" \
    "$(colours "$work/ours.gif")" "$(colours "$work/im.gif")" <<'EOF'
import operator, sys
work, lines, sizes, ncol = sys.argv[1], sys.argv[2:4], sys.argv[4:6], sys.argv[6:8]
ref = open(f"{work}/photo.rgb", "rb").read()

def errors(path):
    out = open(path, "rb").read()
    if len(out) != len(ref):
        return None
    pixels = len(ref) // 3
    return [sum(map(abs, map(operator.sub, ref[c::3], out[c::3]))) / pixels for c in range(3)]

print(f"   {'':12} {'cpu_s':>8} {'wall_s':>8} {'peak_MiB':>9} {'KiB':>7} {'colours':>8}"
      f" {'err_R':>6} {'err_G':>6} {'err_B':>6} {'err_mean':>8}")
cpu = {}
for line, size, n, name in zip(lines, sizes, ncol, ("ours", "im")):
    label, c, w, rss = line.split()
    cpu[name] = float(c)
    e = errors(f"{work}/{name}.rgb")
    es = " ".join(f"{v:6.2f}" for v in e) + f" {sum(e) / 3:8.2f}" if e else "  size differs"
    print(f"   {label:12} {float(c):8.2f} {float(w):8.2f} {int(rss) / 1024:9.0f} {int(size) // 1024:7} {n:>8} {es}")
if cpu["im"] > 0:
    print(f"   ratio ours / imagemagick (median CPU): {cpu['ours'] / cpu['im']:.2f}")
EOF
