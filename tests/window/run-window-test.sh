#!/usr/bin/env bash
# Runs window_test.py against the real application in a private X server, with a temporary
# HOME and quiet desktop services. Usage: run-window-test.sh KOBARIN SHOTS [the script's options]
# (SHOTS: the folder for its screenshots, or /dev/null). KOBARIN_WINDOW_SCRIPT names another test
# script of this folder that takes the same options.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
app=$1
shot=$2
shift 2
home=$(mktemp -d /tmp/kobarin-window-test.XXXXXX)
# A web process on its way out may still write its shader cache while the home goes: try again
# briefly rather than fail a test that passed.
trap 'for _ in 1 2 3 4 5; do rm -rf "$home" 2>/dev/null && break; sleep 0.5; done; true' EXIT
mkdir -p "$home/.config" "$home/.cache" "$home/.local/share" "$home/runtime"
chmod 700 "$home/runtime"
export HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_CACHE_HOME="$home/.cache" \
  XDG_DATA_HOME="$home/.local/share" XDG_RUNTIME_DIR="$home/runtime" \
  GSETTINGS_BACKEND=memory NO_AT_BRIDGE=1 KOBARIN_TEST_COMMANDS=1
unset DBUS_SESSION_BUS_ADDRESS WEBKIT_DISABLE_COMPOSITING_MODE WEBKIT_DISABLE_DMABUF_RENDERER
# KOBARIN_WINDOW_DBUS=1: inside a private session bus (for tests of desktop settings).
bus=()
[ "${KOBARIN_WINDOW_DBUS:-}" != 1 ] || bus=(dbus-run-session --)
# Not exec: the shell stays to run the trap, so the temporary home goes when the test ends.
# A signal (ctest's timeout) ends the test and then the shell, through the same trap.
trap 'exit 143' TERM INT
status=0
"${bus[@]}" xvfb-run -a -s "-screen 0 1600x1000x24 -nolisten tcp" \
  /usr/bin/python3 "$here/${KOBARIN_WINDOW_SCRIPT:-window_test.py}" --app "$app" --screenshot "$shot" "$@" || status=$?
exit "$status"
