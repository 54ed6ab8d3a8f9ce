#!/usr/bin/env bash
# Memory and time of one page request and one thumbnail request for a ZIP bomb of each
# method: a page that declares 1,000 bytes and expands to 1 GiB of zeros.
# Usage: bench/bomb.sh [kobarin-invoke] [work folder]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
invoke="${1:-$here/../build/kobarin-invoke}"
work="${2:-${TMPDIR:-/tmp}/kobarin-bomb}"
/usr/bin/python3 "$here/bomb_books.py" "$work" >/dev/null
url() { /usr/bin/python3 -c 'import sys, urllib.parse; print("cbz://localhost/" + urllib.parse.quote(sys.argv[1], safe="") + sys.argv[2])' "$1" "$2"; }
printf '%-8s %-6s %6s %9s %10s\n' method query status seconds "max RSS KB"
for book in "$work"/library/bomb-*.cbz; do
  method=$(basename "$book" .cbz); method=${method#bomb-}
  for query in '?p=0' '?thumb'; do
    rm -rf "$work/system/thumbs"
    /usr/bin/time -f '%e %M' -o "$work/time.txt" "$invoke" --url "$(url "$book" "$query")" >/dev/null 2>"$work/err.txt" || true
    status=$(sed -n 's/.*"status":\([0-9]*\).*/\1/p' "$work/err.txt" | head -1)
    read -r secs rss <"$work/time.txt"
    printf '%-8s %-6s %6s %9s %10s\n' "$method" "$query" "$status" "$secs" "$rss"
  done
done
