#!/usr/bin/env bash
# Sums the fuzzing campaigns of build-fuzz/logs/campaigns.tsv (written by bench/fuzz.sh) per
# target: runs, CPU seconds, executions, the last run's edge coverage and corpus size, and the
# findings kept. Prints a Markdown table.
#
#   bench/fuzz_summary.sh [CAMPAIGNS_TSV]
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
tsv=${1:-${FUZZ_BUILD:-$here/build-fuzz}/logs/campaigns.tsv}
[[ -f $tsv ]] || { echo "no campaign log at $tsv: run bench/fuzz.sh first" >&2; exit 1; }

awk -F'\t' '
function field(s, name,    n) { n = length(name) + 2; return substr(s, n) }
{
    t = $2
    if (!(t in runs)) order[++count] = t
    runs[t]++
    for (i = 3; i <= NF; ++i) {
        split($i, kv, "=")
        v[kv[1]] = kv[2]
    }
    cpu[t] += v["cpu"]; execs[t] += v["execs"]; found[t] += v["findings"]
    cov[t] = v["cov"]; corpus[t] = v["corpus"]
}
END {
    print "| target | runs | CPU s | CPU h | executions | edges | corpus | findings |"
    print "|---|---|---|---|---|---|---|---|"
    for (i = 1; i <= count; ++i) {
        t = order[i]
        printf "| %s | %d | %d | %.2f | %d | %s | %s | %d |\n", t, runs[t], cpu[t], cpu[t] / 3600,
            execs[t], cov[t], corpus[t], found[t]
    }
}' "$tsv"
