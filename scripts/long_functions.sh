#!/usr/bin/env bash
# Lists the functions longer than a limit, as universal-ctags counts them (from the line of the
# name to the closing brace), longest first. Fails when there is one.
# Usage: scripts/long_functions.sh [LIMIT] [DIR...]      (defaults: 150 src/io)
set -euo pipefail
cd "$(dirname "$0")/.."

limit=${1:-150}
shift || true
dirs=("$@")
((${#dirs[@]})) || dirs=(src/io)

command -v ctags >/dev/null && ctags --version 2>/dev/null | grep -q 'Universal Ctags' || {
    echo "long_functions: needs universal-ctags" >&2
    exit 2
}

long=$(ctags -R --languages=C++ --kinds-C++=f --fields=+ne -f - "${dirs[@]}" |
    awk -F'\t' -v limit="$limit" '{
        line = 0; end = 0
        for (i = 4; i <= NF; i++) {
            if ($i ~ /^line:/) line = substr($i, 6)
            if ($i ~ /^end:/) end = substr($i, 5)
        }
        if (line && end && end - line + 1 > limit) printf "%d %s:%d %s\n", end - line + 1, $2, line, $1
    }' | sort -rn)

if [[ -n $long ]]; then
    echo "functions over $limit lines:"
    echo "$long"
    exit 1
fi
