#!/usr/bin/env bash
# The library screen with a large library in the real window (bench/window_library.py): first
# drawn rows after list_library, search redraw, list/grid switch, covers asked while the grid
# scrolls, web process memory. The library is made once under /tmp/kobarin-bench-library.
# Usage: bench/window-library.sh [BUILD_DIR] [BOOKS] [--no-blur] [--no-covers] [--quick]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
books=${2:-10000}
KOBARIN_WINDOW_SCRIPT=../../bench/window_library.py timeout -k 5 900 \
  "$root/tests/window/run-window-test.sh" "$build/src/shell/kobarin" /dev/null --books "$books" "${@:3}"
