#!/usr/bin/env bash
# The review screens with a large library in the real window (bench/window_review.py): the
# Organizer's first finding of 500 drawn, a resolution's redraw and its image loads, the cut
# slider across its range. The library is shared with bench/window-library.sh.
# Usage: bench/window-review.sh [BUILD_DIR] [BOOKS]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
books=${2:-10000}
KOBARIN_WINDOW_SCRIPT=../../bench/window_review.py timeout -k 5 900 \
  "$root/tests/window/run-window-test.sh" "$build/src/shell/kobarin" /dev/null --books "$books" "${@:3}"
