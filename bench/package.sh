#!/bin/sh
# Packing downloaded folders into books: package_downloads (through kobarin-invoke, so the
# real command table) against Info-ZIP's `zip -6 -r` run in each of the same folders.
#   bench/package.sh [BUILD_DIR] [FOLDERS] [PAGES]
# Pages are real JPEGs of about 300 KiB (blurred noise, which Deflate can't shrink much more
# than a scanned page). Every folder holds links to the same page files, so both tools read
# from the page cache alike; each archive's entries are compressed on their own either way.
set -eu
build=${1:-build}
folders=${2:-200}
pages=${3:-40}
invoke=$(cd "$build" && pwd)/kobarin-invoke
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT INT TERM

mkdir -p "$tmp/pages" "$tmp/w/downloads"
i=1
while [ "$i" -le "$pages" ]; do
  vips gaussnoise "$tmp/n.v" 1100 1600 --sigma 60 --mean 160
  vips gaussblur "$tmp/n.v" "$tmp/b.v" 1.5
  vips cast "$tmp/b.v" "$tmp/c.v" uchar
  vips jpegsave "$tmp/c.v" "$tmp/pages/$(printf %03d "$i").jpg" --Q 85
  i=$((i + 1))
done
rm -f "$tmp"/*.v
f=1
while [ "$f" -le "$folders" ]; do
  mkdir "$tmp/w/downloads/Gallery $f"
  ln "$tmp/pages"/*.jpg "$tmp/w/downloads/Gallery $f/"
  f=$((f + 1))
done
page_bytes=$(cat "$tmp/pages"/*.jpg | wc -c)
echo "$folders folders x $pages pages, $((page_bytes / pages / 1024)) KiB a page, $((page_bytes * folders / 1048576)) MiB in all"

now() { date +%s%N; }
best_ours=0
best_zip=0
for round in 1 2 3; do
  rm -rf "$tmp/w/library"
  t0=$(now)
  "$invoke" package_downloads "{\"workspace\":\"$tmp/w\"}" > "$tmp/answer"
  t1=$(now)
  grep -q '"ok":\[' "$tmp/answer" || { cat "$tmp/answer"; exit 1; }
  ours=$(( (t1 - t0) / 1000000 ))
  [ "$best_ours" -eq 0 ] || [ "$ours" -lt "$best_ours" ] && best_ours=$ours

  rm -rf "$tmp/zip" && mkdir "$tmp/zip"
  t0=$(now)
  for d in "$tmp/w/downloads"/*/; do
    name=$(basename "$d")
    (cd "$d" && zip -6 -r -q "$tmp/zip/$name.cbz" .)
  done
  t1=$(now)
  theirs=$(( (t1 - t0) / 1000000 ))
  [ "$best_zip" -eq 0 ] || [ "$theirs" -lt "$best_zip" ] && best_zip=$theirs
  echo "round $round: package_downloads $ours ms, zip -6 -r $theirs ms"
done

ours_size=$(cat "$tmp/w/library"/*.cbz | wc -c)
zip_size=$(cat "$tmp/zip"/*.cbz | wc -c)
count=$(ls "$tmp/w/library" | wc -l)
[ "$count" -eq "$folders" ] || { echo "only $count books made"; exit 1; }
unzip -tq "$tmp/w/library/Gallery 1.cbz" > /dev/null
awk -v a="$best_ours" -v b="$best_zip" -v s="$ours_size" -v z="$zip_size" 'BEGIN {
  printf "best: package_downloads %d ms, zip -6 -r %d ms: %.2fx faster\n", a, b, b / a
  printf "size: %.0f bytes against %.0f (%+.2f%%)\n", s, z, (s - z) * 100.0 / z
}'
