#!/usr/bin/env bash
# Writes the dependency graph of the project's libraries with cmake --graphviz and fails when
# the libraries depend on each other in a cycle. The whole graph (programs, tests and
# third-party libraries too) is BUILD_DIR/graphviz/korvo.dot; render it with
# "dot -Tsvg BUILD_DIR/graphviz/korvo.dot" (graphviz). Prints the edges between our libraries.
# Usage: scripts/library_graph.sh [BUILD_DIR]      (default: build, configured already)
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build}
[[ -f $build/CMakeCache.txt ]] || {
    echo "library_graph: configure $build first (scripts/setup.sh $build)" >&2
    exit 2
}
mkdir -p "$build/graphviz"
cmake --graphviz="$build/graphviz/korvo.dot" "$build" >/dev/null
# Each edge line ends in a comment "// from -> to"; keep those between korvo_ libraries.
edges=$(grep -oE '// korvo_[a-z0-9_]+ -> korvo_[a-z0-9_]+$' "$build/graphviz/korvo.dot" |
    grep -v -- '-> korvo_warnings$' | sed 's#^// ##; s# -> # #' | sort -u)
echo "$edges" | sed 's/ / -> /'
if ! tsort <<<"$edges" >/dev/null 2>"$build/graphviz/cycles.txt"; then
    echo "library_graph: the libraries depend on each other in a cycle:" >&2
    cat "$build/graphviz/cycles.txt" >&2
    exit 1
fi
