#!/usr/bin/env bash
# The launch into a large library (bench/window_launch.py): from the splash's first paint to the
# frame that shows the library's rows, in a fresh application each run.
# Usage: bench/window-launch.sh [BUILD_DIR] [BOOKS] [window_launch.py options]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
books=${2:-10000}
KOBARIN_WINDOW_SCRIPT=../../bench/window_launch.py timeout -k 5 900 \
  "$root/tests/window/run-window-test.sh" "$build/src/shell/kobarin" /dev/null --books "$books" "${@:3}"
