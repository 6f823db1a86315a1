# Timing helpers shared by the benchmark scripts (sourced, not run). time_runs uses the
# caller's $work (a scratch folder) and $runs (how many runs to take the medians over).

# median of the numbers on stdin, one a line
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# time_runs NAME CMD...: RUNS runs; prints "NAME median_cpu median_wall max_rss_kib"
time_runs() {
    local name=$1 i u s e m rss=0
    shift
    : >"$work/cpu"
    : >"$work/wall"
    for ((i = 0; i < runs; i++)); do
        /usr/bin/time -f "%e %U %S %M" -o "$work/t" "$@" >/dev/null 2>"$work/err" || {
            echo "$name failed:" >&2
            cat "$work/err" >&2
            exit 1
        }
        read -r e u s m <"$work/t"
        awk -v u="$u" -v s="$s" 'BEGIN { print u + s }' >>"$work/cpu"
        echo "$e" >>"$work/wall"
        ((m > rss)) && rss=$m
    done
    echo "$name $(median <"$work/cpu") $(median <"$work/wall") $rss"
}
