#!/bin/sh
# Prints "ready", then becomes a long sleep with the same process id (so a signal sent to
# that id reaches the sleeper itself).
echo ready
exec sleep 30
