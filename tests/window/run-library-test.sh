#!/usr/bin/env bash
# Runs library_test.py against the real application in a private X server, with a temporary
# HOME and quiet desktop services. Usage: run-library-test.sh KOBARIN SHOTS_DIR [--dark]
# --dark asks GTK for its dark theme, which the page sees as the dark colour scheme.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
app=$1
shots=$2
shift 2
mkdir -p "$shots"
home=$(mktemp -d /tmp/kobarin-library-test.XXXXXX)
trap 'rm -rf "$home"' EXIT
mkdir -p "$home/.config" "$home/.cache" "$home/.local/share" "$home/runtime"
chmod 700 "$home/runtime"
export HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_CACHE_HOME="$home/.cache" \
  XDG_DATA_HOME="$home/.local/share" XDG_RUNTIME_DIR="$home/runtime" \
  GSETTINGS_BACKEND=memory NO_AT_BRIDGE=1 KOBARIN_TEST_COMMANDS=1
unset DBUS_SESSION_BUS_ADDRESS WEBKIT_DISABLE_COMPOSITING_MODE WEBKIT_DISABLE_DMABUF_RENDERER
for a in "$@"; do [ "$a" != --dark ] || export GTK_THEME=Adwaita:dark; done
exec xvfb-run -a -s "-screen 0 1600x1000x24 -nolisten tcp" \
  /usr/bin/python3 "$here/library_test.py" --app "$app" --shots "$shots" "$@"
