#!/usr/bin/env bash
# The CPU time a still window takes over ten seconds (bench/window_idle.py): still, with the
# pointer moving, and with a frame asked for every frame. The library is the preview benchmark's.
# Usage: bench/window-idle.sh [BUILD_DIR] [--rounds N]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
KOBARIN_WINDOW_SCRIPT=../../bench/window_idle.py timeout -k 5 600 \
  "$root/tests/window/run-window-test.sh" "$build/src/shell/kobarin" /dev/null "${@:2}"
