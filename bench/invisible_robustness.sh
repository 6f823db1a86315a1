#!/bin/bash
# The invisible mark's robustness table: marks every photo of a folder with
# `korvo-watermark batch --invisible`, applies each attack the mark is made to survive with
# ImageMagick and cwebp, reads the marks back with `korvo-watermark detect`, and prints per
# attack how many IDs came back exactly; then the PSNR of every marked photo against the same
# photo written without the mark, and the false-positive check: detect over unmarked pictures
# (the photos, the same attacks on them, random crops, noise and, with a test-picture folder,
# every valid picture of its MANIFEST.tsv), with the tail of the detector's statistic.
#
# usage: bench/invisible_robustness.sh [PHOTOS] [BUILD] [TESTDATA]
#   PHOTOS    folder of photos (JPEG or PNG; default ../shared/photos)
#   BUILD     build folder holding src/app/korvo-watermark (default build)
#   TESTDATA  folder with MANIFEST.tsv whose valid pictures join the unmarked set (optional)
# Needs ImageMagick (convert, compare) and cwebp. Nothing is left behind.
set -euo pipefail
cd "$(dirname "$0")/.."
Photos=${1:-../shared/photos}
Build=${2:-build}
TestData=${3:-}
Exe=$Build/src/app/korvo-watermark
Id=3141592653
[ -x "$Exe" ] || { echo "no $Exe: build korvo-watermark first" >&2; exit 2; }
Work=$(mktemp -d "${TMPDIR:-/tmp}/korvo-invisible.XXXXXX")
trap 'rm -rf "$Work"' EXIT
mkdir -p "$Work/marked" "$Work/plain" "$Work/unmarked"

Inputs=()
for f in "$Photos"/*; do
    case "${f,,}" in *.jpg | *.jpeg | *.png) Inputs+=("$f") ;; esac
done
[ ${#Inputs[@]} -gt 0 ] || { echo "no photos in $Photos" >&2; exit 2; }

# Every attack: name, then the ImageMagick arguments (the output's extension says the format);
# webp60 goes through cwebp.
Attacks=(
    "jpeg50|-quality 50"
    "half85|-resize 50% -quality 85"
    "crop10|-gravity center -crop 80%x80%+0+0 +repage -quality 85"
    "topleft70|-crop 70%x70%+0+0 +repage -quality 85"
    "turn3|-rotate 3 -quality 85"
    "light|-brightness-contrast 15x-10 -quality 85"
    "social|-resize 1080x1080> -quality 75"
    "webp60|-resize 60%"
)
Attack() { # Attack IN OUTFOLDER: every attack on one picture
    local In=$1 Out=$2 Name Args Base
    Base=$(basename "${In%.*}")
    for a in "${Attacks[@]}"; do
        Name=${a%%|*} Args=${a#*|}
        mkdir -p "$Out/$Name"
        if [ "$Name" = webp60 ]; then
            # shellcheck disable=SC2086
            convert "$In" $Args png:- 2>/dev/null | cwebp -quiet -q 75 -o "$Out/$Name/$Base.webp" -- -
        else
            # shellcheck disable=SC2086
            convert "$In" $Args "$Out/$Name/$Base.jpg" 2>/dev/null
        fi
    done
}

echo "marking ${#Inputs[@]} photos (batch --invisible $Id) ..." >&2
"$Exe" batch --invisible $Id --quality 100 --out "$Work/marked" "${Inputs[@]}" 2>/dev/null
for f in "${Inputs[@]}"; do
    "$Exe" convert "$f" "$Work/plain/$(basename "${f%.*}").jpg" --quality 100 --auto-orient
done
for f in "$Work"/marked/*; do Attack "$f" "$Work/attacked"; done

printf '\n%-10s %8s %8s\n' attack "read" photos
printf '%-10s %8s %8s\n' ---------- -------- --------
Read=$("$Exe" detect "$Work"/marked/* | grep -c "\"id\": $Id," || true)
printf '%-10s %8s %8s\n' none "$Read" ${#Inputs[@]}
for a in "${Attacks[@]}"; do
    Name=${a%%|*}
    Read=$("$Exe" detect "$Work/attacked/$Name"/* | grep -c "\"id\": $Id," || true)
    printf '%-10s %8s %8s\n' "$Name" "$Read" "$(ls "$Work/attacked/$Name" | wc -l)"
done

printf '\n%-45s %8s\n' "photo" "PSNR dB"
for f in "$Work"/marked/*; do
    # compare prints the figure on stderr, before any warning about the file's metadata.
    Psnr=$(compare -metric PSNR "$f" "$Work/plain/$(basename "$f")" null: 2>&1 |
        grep -Eo '^(inf|[0-9.]+)' | head -1 || true)
    printf '%-45s %8s\n' "$(basename "$f")" "$Psnr"
done

echo >&2
echo "unmarked pictures ..." >&2
for f in "${Inputs[@]}"; do
    Attack "$f" "$Work/unmarked"
    Base=$(basename "${f%.*}")
    for c in 1 2 3 4 5; do
        # A random part of 30 to 90 % of each side, at most 2000 pixels long.
        W=$((30 + RANDOM % 61)) H=$((30 + RANDOM % 61))
        convert "$f" -gravity center -crop "${W}%x${H}%+$((RANDOM % 200 - 100))+$((RANDOM % 200 - 100))" \
            +repage -resize '2000x2000>' -quality 85 "$Work/unmarked/crop-$Base-$c.jpg" 2>/dev/null
    done
done
for n in 1 2 3 4 5 6 7 8 9 10; do
    convert -size $((600 + n * 97))x$((500 + n * 61)) xc:gray +noise Random -quality 90 \
        "$Work/unmarked/noise-$n.jpg"
    convert -size 800x600 xc:gray50 -attenuate "$n" +noise Gaussian -blur "0x$((n % 3))" \
        "$Work/unmarked/gauss-$n.png"
done
Unmarked=("${Inputs[@]}")
while IFS= read -r -d '' f; do Unmarked+=("$f"); done < <(find "$Work/unmarked" -type f -print0)
if [ -n "$TestData" ]; then
    while IFS=$'\t' read -r Path _ Expect W H _; do
        [ "$Expect" = valid ] && [ "${W:-0}" -ge 64 ] 2>/dev/null && [ "${H:-0}" -ge 64 ] &&
            Unmarked+=("$TestData/$Path")
    done < <(tail -n +2 "$TestData/MANIFEST.tsv")
fi
"$Exe" detect --details "${Unmarked[@]}" > "$Work/unmarked.json" 2>/dev/null || true
# The statistic's tail: its largest values, and a Gumbel law fitted to all of them by their mean
# and spread, read at the threshold the detector uses (6).
awk -F'"sync_score": ' '
    /"found": true/ { found++ }
    { split($2, v, ","); s = v[1] + 0; n++; sum += s; sq += s * s; if (s > max) max = s;
      if (s >= 5) over5++; if (s >= 6) over6++ }
    END {
        m = sum / n; sd = sqrt(sq / n - m * m); b = sd * sqrt(6) / 3.14159265; mu = m - 0.5772 * b;
        p = 1 - exp(-exp(-(6 - mu) / b));
        printf "\nunmarked pictures: %d, read as marked: %d\n", n, found
        printf "sync score: mean %.2f, sd %.2f, largest %.2f; >= 5: %d, >= 6: %d\n", m, sd, max, over5, over6
        printf "Gumbel fit: P(score >= 6) = %.2e a picture; with the 24-bit check on at most 6 reads\n", p
        printf "  the chance of a false mark is below %.2e a picture\n", p * 6 / 16777216
    }' "$Work/unmarked.json"
