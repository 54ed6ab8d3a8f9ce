#!/bin/sh
# print.sh OUT [ERR [STATUS]]: writes OUT to standard output and ERR to standard error
# (printf formats, so \r, \n and \ooo escapes work), then exits with STATUS.
printf "$1"
[ -n "$2" ] && printf "$2" >&2
exit "${3:-0}"
