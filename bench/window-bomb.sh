#!/usr/bin/env bash
# A book of two pages of 500 MiB of zeros each, previewed in the real window
# (bench/window_bomb.py): the application's and the web process's peak memory and whether the
# web process lives. The book (about 1 MiB) is made once under /tmp/kobarin-bench-library.
# Usage: bench/window-bomb.sh [BUILD_DIR] [MIB]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
KOBARIN_WINDOW_SCRIPT=../../bench/window_bomb.py timeout -k 5 600 \
  "$root/tests/window/run-window-test.sh" "$build/src/shell/kobarin" /dev/null --mib "${2:-500}"
