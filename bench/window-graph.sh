#!/usr/bin/env bash
# Book Graph on a generated library in the real window (bench/window_graph.py): linking, the
# layout in the worker, panning frame times without covers; with --real-covers the same library
# as real books with covers: cover fetches while the view stays still, idle and panning frames.
# Usage: bench/window-graph.sh [BUILD_DIR] [WORKS] [--related BOOKS] [--covers WORKSPACE] [--real-covers]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
works=${2:-5000}
KOBARIN_WINDOW_SCRIPT=../../bench/window_graph.py timeout -k 5 900 \
  "$root/tests/window/run-window-test.sh" "$build/src/shell/kobarin" /dev/null --works "$works" "${@:3}"
