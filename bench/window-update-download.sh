#!/usr/bin/env bash
# The page while an update downloads from the Settings sheet (bench/window_update_download.py):
# timer lateness, frame gaps, bridge answers and the status line, idle and during the download.
# Needs a fully built tree (default build/), as `cmake --install` installs from it.
# Usage: bench/window-update-download.sh [BUILD_DIR] [RUNS] [MIB]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
runs=${2:-3}
mib=${3:-200}
KOBARIN_WINDOW_SCRIPT=../../bench/window_update_download.py timeout -k 5 1200 \
  "$root/tests/window/run-window-test.sh" "$build/src/shell/kobarin" /dev/null \
  --build "$build" --next "$build/src/shell/kobarin-next" --runs "$runs" --mib "$mib"
