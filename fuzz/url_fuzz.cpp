// Feeds arbitrary bytes to the `cbz` URL decoding and the page server. A small workspace with
// one book lies under a fixed folder so that URLs naming it reach the archive reading too:
//   cbz://localhost/%2Ftmp%2Fkobarin-url-fuzz%2Fws%2Flibrary%2Fa.cbz?p=1

#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/fs.h"
#include "core/text.h"
#include "library/comicinfo.h"
#include "library/page_server.h"
#include "zip/zip.h"

namespace {

using namespace kobarin;

const char* kRoot = "/tmp/kobarin-url-fuzz";

void make_workspace() {
  fs::path ws = fs::path(kRoot) / "ws";
  fs::create_directories(ws / "library");
  (void)write_file_atomic(ws / ".kobarin-config.json", "{}\n");
  auto w = zip::Writer::create(ws / "library" / "a.cbz");
  if (!w) std::abort();
  zip::Writer::Options stored;
  stored.method = zip::Writer::Method::Stored;
  (void)w->add("01.jpg", "first page");
  (void)w->add("02.png", "second page", stored);
  (void)w->add("ComicInfo.xml", "<ComicInfo/>");
  (void)w->finish();
}

struct Cleanup {
  ~Cleanup() {
    std::error_code ec;
    fs::remove_all(kRoot, ec);
  }
} cleanup;

std::string encode_all(std::string_view bytes) {
  static const char* hex = "0123456789abcdef";
  std::string out = "/";
  for (unsigned char c : bytes) {
    out.push_back('%');
    out.push_back(hex[c >> 4]);
    out.push_back(hex[c & 15]);
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Thumbnails would go to a system folder under HOME; keep everything in the scratch folder.
  setenv("HOME", kRoot, 1);
  make_workspace();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);

  CbzRequest request = parse_cbz_url(input);
  if (!is_valid_utf8(request.book)) std::abort();
  if (request.book.find('\0') != std::string::npos && preview_path_ok(request.book)) std::abort();

  // Every byte escaped decodes back to the bytes themselves (as text).
  if (decode_book_path(encode_all(input)) != utf8_lossy(input)) std::abort();

  // The thumbnail path runs the image library; the fuzzer is after the URL handling.
  if (!request.thumb) {
    HttpResponse r = serve_cbz_url(input);
    // 400: a width out of bounds; 413 and 422: a page too large or not a picture to shrink;
    // 204 and 503: "?prepare", with the image library started or not.
    bool known = r.status == 200 || r.status == 204 || r.status == 400 || r.status == 403 || r.status == 404 ||
                 r.status == 413 || r.status == 415 || r.status == 422 || r.status == 500 || r.status == 503;
    if (!known) std::abort();
    if (r.status != 200 && (!r.headers.empty() || !r.body.empty())) std::abort();
  }
  return 0;
}
