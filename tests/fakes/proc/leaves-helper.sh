#!/bin/sh
# Starts a helper that holds the run's pipes (a long sleep; with "ignore" one that ignores
# SIGTERM), writes its process id and its own as "PID HELPER" to $3 when given, prints
# "helper HELPER" and "ready", then waits for it ("wait") or exits at once ("exit").
if [ "$2" = ignore ]; then
  armed=$(mktemp -u)
  /usr/bin/python3 -c 'import signal, sys, time
signal.signal(signal.SIGTERM, signal.SIG_IGN)
open(sys.argv[1], "w").close()
time.sleep(300)' "$armed" &
  helper=$!
  while [ ! -e "$armed" ]; do sleep 0.01; done
  rm -f "$armed"
else
  sleep 300 &
  helper=$!
fi
[ -n "$3" ] && echo "$$ $helper" > "$3"
echo "helper $helper"
echo ready
[ "$1" = wait ] && wait
exit 0
