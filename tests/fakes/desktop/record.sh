#!/bin/sh
# record.sh TOOL ARGS...: appends "TOOL" and each argument in brackets, one a line, to
# $KOBARIN_FAKE_RECORD/TOOL, then exits with $KOBARIN_FAKE_STATUS_<TOOL> (0 by default;
# the tool name with '-' as '_').
tool=$1
shift
{
  printf '%s\n' "$tool"
  for a in "$@"; do printf '[%s]\n' "$a"; done
} >> "$KOBARIN_FAKE_RECORD/$tool.tmp"
mv "$KOBARIN_FAKE_RECORD/$tool.tmp" "$KOBARIN_FAKE_RECORD/$tool"
var=KOBARIN_FAKE_STATUS_$(printf '%s' "$tool" | tr '-' '_')
eval "status=\${$var:-0}"
exit "$status"
