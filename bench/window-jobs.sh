#!/usr/bin/env bash
# The job queue under load in the real window (bench/window_jobs.py): eight translations at once
# printing 200 lines a second each, a paste of 1,000 gallery URLs, an import of 500 CBZ files.
# Usage: bench/window-jobs.sh [BUILD_DIR] [--secs 60] [--rate 200] [--view activity|ready] [--logs]
#        [--gl-cache DIR] (software GL's shaders kept in DIR between runs, as a user's ~/.cache keeps them)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
KOBARIN_WINDOW_SCRIPT=../../bench/window_jobs.py timeout -k 5 600 \
  "$root/tests/window/run-window-test.sh" "$build/src/shell/kobarin" /dev/null "${@:2}"
