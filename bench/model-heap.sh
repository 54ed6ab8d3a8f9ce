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
. "$here/jsc_model.sh"
jsc_model_setup "$build" "$books"
jsc_model_script "$here/model_heap.mjs" "$rules" "$work/run.js"
"$work/model_heap" "$work/run.js"
