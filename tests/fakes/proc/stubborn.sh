#!/bin/sh
# A run that SIGTERM alone can't end. It starts a helper that ignores SIGTERM and holds none of
# the run's streams (as a model server would stay), prints "helper HELPER"; with "deaf" it then
# ignores SIGTERM itself, as an engine inside a long native call does; it prints "ready" and
# waits for the helper ("wait") or exits at once ("exit").
armed=$(mktemp -u)
/usr/bin/python3 -c 'import signal, sys, time
signal.signal(signal.SIGTERM, signal.SIG_IGN)
open(sys.argv[1], "w").close()
time.sleep(300)' "$armed" </dev/null >/dev/null 2>&1 &
helper=$!
while [ ! -e "$armed" ]; do sleep 0.01; done
rm -f "$armed"
echo "helper $helper"
[ "$2" = deaf ] && trap '' TERM
echo ready
if [ "$1" = wait ]; then
  # `wait` would end early on a signal the shell catches; a loop keeps waiting.
  while kill -0 "$helper" 2>/dev/null; do sleep 0.05; done
fi
exit 0
