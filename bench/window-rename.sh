#!/usr/bin/env bash
# The Rename with AI sheet with 200 rows in the real window (bench/window_rename.py): a keystroke
# in a name field and one that makes a clash, on a large library shared with
# bench/window-library.sh. Usage: bench/window-rename.sh [BUILD_DIR] [BOOKS] [--rows N]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
books=${2:-10000}
KOBARIN_WINDOW_SCRIPT=../../bench/window_rename.py timeout -k 5 900 \
  "$root/tests/window/run-window-test.sh" "$build/src/shell/kobarin" /dev/null --books "$books" "${@:3}"
