#!/usr/bin/env bash
# The book model's live memory for a library answer of BOOKS books, in JavaScriptCore after full
# collections (bench/model_heap.mjs): deterministic, so a change of a few hundred kilobytes shows,
# where the window's figures move by tens of megabytes with its collections. The answer is the
# bench library's (bench/window-library.sh makes it), read by BUILD's kobarin-invoke.
# Usage: bench/model-heap.sh [BUILD_DIR] [BOOKS] [RULES_DIR]   (RULES_DIR: another ui/src/rules,
# for example an older one from git archive, to compare)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
build=${1:-$root/build}
books=${2:-50000}
rules=$(cd "${3:-$root/ui/src/rules}" && pwd)
ws=/tmp/kobarin-bench-library/ws-$books
[ -d "$ws" ] || { echo "no bench library at $ws (bench/window-library.sh BUILD $books makes it)" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$build/kobarin-invoke" list_library "{\"workspace\":\"$ws\"}" >"$work/list.json" 2>/dev/null
cc -O1 -o "$work/model_heap" "$here/model_heap.c" $(pkg-config --cflags --libs javascriptcoregtk-4.1)
sed "s#'MODEL/#'$rules/#" "$here/model_heap.mjs" >"$work/entry.mjs"
esbuild --bundle --format=iife --log-level=warning "$work/entry.mjs" --outfile="$work/bundle.js"
{ echo "globalThis.LIST = '$work/list.json';"; cat "$work/bundle.js"; } >"$work/run.js"
"$work/model_heap" "$work/run.js"
