#!/usr/bin/env bash
# The list's scroll steps with its frosted layers drawn the page's way and other ways, taken in
# turns (bench/window_blur.py); the library is the one bench/window-library.sh makes.
# Usage: bench/window-blur.sh [BUILD_DIR] [--rounds N] [--ways a,b,...] [--shots DIR]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
KOBARIN_WINDOW_SCRIPT=../../bench/window_blur.py timeout -k 5 590 \
  "$root/tests/window/run-window-test.sh" "$build/src/shell/kobarin" /dev/null "${@:2}"
