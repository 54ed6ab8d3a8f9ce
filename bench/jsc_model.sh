# Sourced by the benches that run the book model in JavaScriptCore (model-heap.sh,
# model-launch.sh): the bench library's real answer, read by BUILD's kobarin-invoke, and the
# runner (model_heap.c) built against the system's JavaScriptCore, in a scratch folder `$work`.
# Usage: jsc_model_setup BUILD_DIR BOOKS; then jsc_model_script ENTRY_MJS RULES_DIR OUT_JS.

jsc_model_setup() {
  local build=$1 books=$2
  local ws=/tmp/kobarin-bench-library/ws-$books
  [ -d "$ws" ] || { echo "no bench library at $ws (bench/window-library.sh BUILD $books makes it)" >&2; exit 1; }
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  "$build/kobarin-invoke" list_library "{\"workspace\":\"$ws\"}" >"$work/list.json" 2>/dev/null
  cc -O1 -o "$work/model_heap" "$here/model_heap.c" $(pkg-config --cflags --libs javascriptcoregtk-4.1)
}

# The entry module bundled with the rules of RULES_DIR (its 'MODEL/' imports), the answer's
# file named in LIST ahead of it.
jsc_model_script() {
  local entry=$1 rules=$2 out=$3
  local name
  name=$(basename "$out" .js)
  sed "s#'MODEL/#'$rules/#" "$entry" >"$work/$name.mjs"
  esbuild --bundle --format=iife --log-level=warning "$work/$name.mjs" --outfile="$work/$name.bundle.js"
  { echo "globalThis.LIST = '$work/list.json';"; cat "$work/$name.bundle.js"; } >"$out"
}
