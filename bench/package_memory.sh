#!/bin/sh
# Peak memory of packaging: package_downloads (through kobarin-invoke, the real command
# table) on one folder of PAGES pages of MB MiB each; prints the process's peak resident size.
#   bench/package_memory.sh [BUILD_DIR] [PAGES] [MB]
# The pages are incompressible bytes (what Deflate makes of a JPEG is about its own size);
# every page is a link to one of a few files, so a huge folder costs little disk.
set -eu
build=${1:-build}
pages=${2:-100}
mb=${3:-5}
invoke=$(cd "$build" && pwd)/kobarin-invoke
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT INT TERM

mkdir -p "$tmp/src" "$tmp/w/downloads/Gallery"
for k in 0 1 2 3; do head -c "$((mb * 1048576))" /dev/urandom > "$tmp/src/$k.jpg"; done
i=1
while [ "$i" -le "$pages" ]; do
  ln "$tmp/src/$((i % 4)).jpg" "$tmp/w/downloads/Gallery/$(printf %04d "$i").jpg"
  i=$((i + 1))
done
/usr/bin/time -f "%M %e" -o "$tmp/time" "$invoke" package_downloads "{\"workspace\":\"$tmp/w\"}" > "$tmp/answer"
grep -q '"ok":\["Gallery.cbz"\]' "$tmp/answer" || { cat "$tmp/answer"; exit 1; }
read -r rss secs < "$tmp/time"
book=$(wc -c < "$tmp/w/library/Gallery.cbz")
rm -f "$tmp/w/library/Gallery.cbz"
# The same folder through Info-ZIP, for the speed kept.
zip_secs=-1
if command -v zip >/dev/null; then
  (cd "$tmp/w/downloads/Gallery" && /usr/bin/time -f "%e" -o "$tmp/ztime" zip -6 -r -q "$tmp/zip.cbz" .)
  zip_secs=$(cat "$tmp/ztime")
fi
awk -v p="$pages" -v m="$mb" -v r="$rss" -v s="$secs" -v b="$book" -v z="$zip_secs" -v l="$(cut -d' ' -f1-3 /proc/loadavg)" 'BEGIN {
  printf "%d pages x %d MiB (%.0f MiB book): peak %.0f MiB resident, %.1f s", p, m, b / 1048576, r / 1024, s
  if (z >= 0) printf "; zip -6 -r %.1f s (%.1fx)", z, z / (s > 0 ? s : 0.01)
  printf "; load %s\n", l
}'
