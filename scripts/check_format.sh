#!/usr/bin/env bash
# Fails, listing the files, when a tracked C++ file is not formatted as .clang-format says.
# Fix them with: clang-format -i FILE...
set -euo pipefail
cd "$(dirname "$0")/.."

command -v clang-format >/dev/null || {
    echo "check_format: needs clang-format" >&2
    exit 2
}
# One run over every file; each unformatted spot is reported as "FILE:LINE:COL: error: ...".
rc=0
report=$(git ls-files -z -- '*.cpp' '*.h' | xargs -0 clang-format --dry-run -Werror 2>&1) || rc=$?
bad=$(grep -oE '^[^:]+:[0-9]+:[0-9]+: error' <<<"$report" | cut -d: -f1 | sort -u || true)
if [[ -n $bad ]]; then
    echo "files not formatted by clang-format (run clang-format -i on them):"
    sed 's/^/  /' <<<"$bad"
    exit 1
fi
if ((rc != 0)); then # clang-format failed for another reason
    echo "$report" >&2
    exit 1
fi
