#!/usr/bin/env bash
# The Settings sheet with a large library in the real window (bench/window_settings.py): opening
# with Ctrl+, and switching tabs (script time and next painted frame), and the saves a burst of
# 50 keystrokes costs. The library is made once under /tmp/kobarin-bench-library.
# Usage: bench/window-settings.sh [BUILD_DIR] [BOOKS]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
books=${2:-10000}
KOBARIN_WINDOW_SCRIPT=../../bench/window_settings.py timeout -k 5 900 \
  "$root/tests/window/run-window-test.sh" "$build/src/shell/kobarin" /dev/null --books "$books"
