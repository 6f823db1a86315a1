#!/usr/bin/env bash
# Runs one fuzz target under libFuzzer with AddressSanitizer and UBSan for SECONDS of wall time.
#
#   bench/fuzz.sh TARGET SECONDS [more libFuzzer options]
#   TARGET: bmp jpeg png gif tiff ico wbmp jp2 heif webp exif layers raw_picture settings
#
# Builds build-fuzz with clang (-DKORVO_FUZZ=ON) when it is missing. The corpus grows in
# build-fuzz/corpus/TARGET, seeded from the shared test pictures (../shared/testdata, files up
# to 64 KB; the EXIF blocks of its JPEG files and of ../shared/photos for exif) or, for the
# formats they do not hold, from seeds the program's own writers make; the target's regression
# inputs (fuzz/regressions/TARGET) are seeds too. Limits: 2 GB of memory, 256 MB in one
# allocation, one second an input. libFuzzer runs in fork mode, so a finding (crash, leak,
# timeout, allocation beyond the limit) is kept in build-fuzz/findings/TARGET/ and the run goes
# on. The whole output goes to build-fuzz/logs/, and one line per run (CPU seconds, executions,
# edge coverage, corpus size, new findings) is added to build-fuzz/logs/campaigns.tsv. The
# fuzzer runs under `nice -n 19` (NICE=0 to time it). The time limit is wall-clock time: on a
# busy machine re-time a timeout with the plain build (build/fuzz/fuzz_replay TARGET FILE) before
# calling it a hang.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
target=${1:?usage: bench/fuzz.sh TARGET SECONDS [libFuzzer options]}
seconds=${2:?usage: bench/fuzz.sh TARGET SECONDS [libFuzzer options]}
shift 2
build=${FUZZ_BUILD:-$here/build-fuzz}
testdata=${KORVO_TESTDATA:-$here/../shared/testdata}
photos=${KORVO_PHOTOS:-$here/../shared/photos}
nice_level=${NICE:-19}

case $target in
bmp | png | gif | tiff | wbmp | jp2 | jpeg | webp) folders=("$target" "corrupt/$target") ;;
ico) folders=(ico cur corrupt/ico corrupt/cur) ;;
heif) folders=(heif avif corrupt/heif corrupt/avif) ;;
exif | layers | raw_picture | settings) folders=() ;;
*) echo "unknown target '$target'" >&2; exit 2 ;;
esac
# One dictionary a target; a JPEG's EXIF block is a TIFF structure, an icon's entries BMP or PNG.
case $target in
bmp) dicts=(bmp) ;;
ico) dicts=(bmp png) ;;
jpeg) dicts=(jpeg tiff) ;;
exif | tiff) dicts=(tiff) ;;
png | gif | jp2 | heif | webp) dicts=("$target") ;;
*) dicts=() ;;
esac

for tool in clang clang++ /usr/bin/time flock; do
    command -v "$tool" >/dev/null || { echo "missing $tool (clang, time, util-linux)" >&2; exit 1; }
done
if [[ ! -f $build/build.ninja ]]; then
    CC=clang CXX=clang++ cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DKORVO_FUZZ=ON -DKORVO_BUILD_TESTS=OFF -DKORVO_BUILD_APP=OFF -DKORVO_BUILD_BENCH=OFF \
        >/dev/null
fi
# Campaigns started side by side must not build in the same folder at once.
flock "$build/.build-lock" cmake --build "$build" --target "fuzz_$target" fuzz_make_seeds -j 2 \
    >/dev/null

corpus=$build/corpus/$target
seeds=$build/seeds/$target
findings=$build/findings/$target
logs=$build/logs
mkdir -p "$corpus" "$findings" "$logs"
if [[ ! -d $seeds ]]; then
    mkdir -p "$seeds"
    for f in "${folders[@]}"; do
        [[ -d $testdata/$f ]] && find "$testdata/$f" -type f -size -65k -exec cp -t "$seeds" {} +
    done
    case $target in
    exif)
        command -v exiftool >/dev/null || { echo "missing exiftool (libimage-exiftool-perl)" >&2; exit 1; }
        for f in "$testdata"/jpeg/*.jp*g "$photos"/*.jpg; do
            [[ -f $f ]] || continue
            out=$seeds/$(basename "$f").exif
            exiftool -b -EXIF "$f" >"$out" 2>/dev/null || true
            [[ -s $out && $(stat -c %s "$out") -le 65536 ]] || rm -f "$out"
        done
        ;;
    layers | raw_picture | settings) "$build/fuzz/fuzz_make_seeds" "$target" "$seeds" ;;
    esac
fi
dict_args=()
if ((${#dicts[@]})); then
    for d in "${dicts[@]}"; do cat "$here/fuzz/dict/$d.dict"; done >"$build/$target.dict"
    dict_args=(-dict="$build/$target.dict")
fi
regressions=()
[[ -d $here/fuzz/regressions/$target ]] && regressions=("$here/fuzz/regressions/$target")

log=$logs/$target-$(date +%Y%m%d-%H%M%S).log
before=$(find "$findings" -type f | wc -l)
set +e
nice -n "$nice_level" /usr/bin/time -f 'cpu_seconds %U %S' -o "$log.time" \
    "$build/fuzz/fuzz_$target" "$corpus" "$seeds" "${regressions[@]}" "${dict_args[@]}" \
    -fork=1 -ignore_crashes=1 -rss_limit_mb=2048 -malloc_limit_mb=256 -timeout=1 \
    -max_total_time="$seconds" -artifact_prefix="$findings/" "$@" >"$log" 2>&1
status=$?
set -e

# The fork-mode status lines: "#EXECS: cov: EDGES ft: F corp: UNITS exec/s ...".
cpu=$(awk '/^cpu_seconds/ {printf "%.0f", $2 + $3}' "$log.time")
rm -f "$log.time"
status_line=$(grep -E '^#[0-9]+: cov: ' "$log" | tail -1 || true)
execs=$(sed -E 's/^#([0-9]+):.*/\1/' <<<"$status_line")
cov=$(sed -E 's/.* cov: ([0-9]+).*/\1/' <<<"$status_line")
units=$(find "$corpus" -type f | wc -l)
found=$(($(find "$findings" -type f | wc -l) - before))
printf '%s\t%s\tseconds=%s\tcpu=%s\texecs=%s\tcov=%s\tcorpus=%s\tfindings=%s\tlog=%s\n' \
    "$(date -Is)" "$target" "$seconds" "$cpu" "${execs:-0}" "${cov:-0}" "$units" "$found" \
    "$(basename "$log")" | tee -a "$logs/campaigns.tsv"
if ((status != 0)); then
    echo "the fuzzer stopped with status $status: see $log" >&2
    exit 1
fi
if ((found > 0)); then
    echo "new findings in $findings" >&2
fi
