#!/usr/bin/env bash
# Memory and time of the page server on hostile books (bench/hostile_books.py): each cover's
# thumbnail request, six 12000 x 12000 covers asked for at once (six processes; the sum of
# their peaks stands for one application making them side by side), and both pages of the
# two-page bomb book (the body size is what would reach the web view).
# Usage: bench/hostile.sh [kobarin-invoke] [work folder]
# Compare builds in turns: flock /tmp/kobarin-bench.lock bench/hostile.sh main/kobarin-invoke
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
invoke="${1:-$here/../build/kobarin-invoke}"
work="${2:-${TMPDIR:-/tmp}/kobarin-hostile}"
/usr/bin/python3 "$here/hostile_books.py" "$work" >/dev/null
for i in 1 2 3 4 5 6; do cp -n "$work/library/cover-12000.cbz" "$work/library/six-$i.cbz"; done
export HOME="$work/home"
mkdir -p "$HOME"
url() { /usr/bin/python3 -c 'import sys, urllib.parse; print("cbz://localhost/" + urllib.parse.quote(sys.argv[1], safe="") + sys.argv[2])' "$1" "$2"; }
# status, body bytes, seconds, max RSS in KiB of one request
one() {
  local out="$work/out.$$.$RANDOM"
  /usr/bin/time -f '%e %M' -o "$out.time" "$invoke" --url "$(url "$1" "$2")" >"$out.body" 2>"$out.err" || true
  local status bytes secs rss
  status=$(sed -n 's/.*"status":\([0-9]*\).*/\1/p' "$out.err" | head -1)
  bytes=$(stat -c %s "$out.body")
  read -r secs rss <"$out.time"
  echo "${status:-crash} $bytes $secs $rss"
  rm -f "$out.time" "$out.body" "$out.err"
}
printf '%-22s %-6s %6s %11s %8s %11s\n' book query status "body bytes" seconds "max RSS KiB"
for book in cover-normal-jpg cover-normal-png cover-8000 cover-12000 cover-30000; do
  rm -rf "$work/system/thumbs"
  read -r status bytes secs rss < <(one "$work/library/$book.cbz" '?thumb')
  printf '%-22s %-6s %6s %11s %8s %11s\n' "$book" thumb "$status" "$bytes" "$secs" "$rss"
done
rm -rf "$work/system/thumbs"
results=()
for i in 1 2 3 4 5 6; do one "$work/library/six-$i.cbz" '?thumb' >"$work/six-$i.txt" & done
wait
total=0
for i in 1 2 3 4 5 6; do read -r status bytes secs rss <"$work/six-$i.txt"; total=$((total + rss)); rm -f "$work/six-$i.txt"; done
printf '%-22s %-6s %6s %11s %8s %11s\n' "six 12000 covers" thumb "$status" "-" "-" "$total (sum)"
for query in '?p=0' '?p=1' '?thumb'; do
  rm -rf "$work/system/thumbs"
  read -r status bytes secs rss < <(one "$work/library/pages-bomb.cbz" "$query")
  printf '%-22s %-6s %6s %11s %8s %11s\n' pages-bomb "${query#?}" "$status" "$bytes" "$secs" "$rss"
done
thumbs=$(find "$work/system/thumbs" -type f 2>/dev/null | wc -l)
echo "files left in thumbs/ after the bomb book's thumbnail request: $thumbs"
