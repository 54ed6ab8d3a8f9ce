#!/usr/bin/env bash
# The GLib types that one start of the application registers on threads other than the main
# thread (name, and whether an interface is added there), under gdb in a private X server,
# home and session bus. Registering a type with an interface off the main thread while the
# main thread sets up classes is what can deadlock GLib's type system at start; this list
# should hold none of those.
#   bench/start_off_main_types.sh [KOBARIN]   (build/src/shell/kobarin by default; takes ~30 s)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
app=${1:-$(dirname "$here")/build/src/shell/kobarin}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/runtime"
chmod 700 "$work/runtime"
cat > "$work/types.gdb" <<'GDB'
set breakpoint pending on
set pagination off
break g_type_register_static if $_thread != 1
commands
silent
printf "registered off the main thread: %s (thread %d)\n", (char*)$rsi, $_thread
continue
end
break g_type_add_interface_static if $_thread != 1
commands
silent
printf "interface added off the main thread (thread %d)\n", $_thread
bt 6
continue
end
run
GDB
# The window is up well within the limit; gdb then ends the application with itself.
HOME=$work XDG_RUNTIME_DIR=$work/runtime GSETTINGS_BACKEND=memory NO_AT_BRIDGE=1 \
  dbus-run-session -- xvfb-run -a -s "-screen 0 1600x1000x24 -nolisten tcp" \
  timeout 60 gdb -batch -nx -x "$work/types.gdb" --args "$app" > "$work/out.txt" 2>&1 || true
grep -E "off the main thread|^#" "$work/out.txt" || echo "no type registered off the main thread"
