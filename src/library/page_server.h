#pragma once
// The `cbz` scheme's server: a pure function from a request URL to a response, run on a
// thread of its own per request by the shell (and by kobarin-invoke --url).
//
// URL form: cbz://localhost/<the book's absolute path, percent-encoded as a whole>?p=<index>
// or ?thumb for the cover thumbnail; no query means page 0. A page asked for as
// ?p=<index>&w=<width> comes at most `width` pixels wide (see serve_cbz_url); ?prepare, with
// any path, loads what that takes and answers 204 with nothing (503 when it can't be had).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"

namespace kobarin {

struct HttpResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;  // in the order they are sent
  std::string body;
};

// Never throws; every failure is a response carrying its status alone.
// A page asked for at a width (1..platform::kMaxShownWidth) comes shrunk to it, as
// platform::shrink_page makes it, or as it is when it is no wider; either way its headers
// X-Picture-Size and X-Page-Size give the answer's and the page's own size as "WxH", so the
// page knows a box's shape before it decodes the picture. A width out of bounds is a 400, a
// page that isn't a picture this can read a 422, one too large to decode a 413.
HttpResponse serve_cbz_url(std::string_view url);

// What a request asks for, decoded from its URL.
struct CbzRequest {
  std::string book;     // the book path, decoded (invalid UTF-8 replaced by U+FFFD)
  uint64_t page = 0;    // page index in page order
  bool thumb = false;   // the query is exactly "thumb"
  int width = 0;        // the width asked for ("&w=N" last); 0 when none, -1 when out of bounds
  bool prepare = false; // the query is exactly "prepare"
};

// The raw (still percent-encoded) path and query of a URL: the scheme and "//host" are
// dropped, a fragment is ignored. `has_query` tells "?" with nothing after it from no "?".
struct UrlParts {
  std::string_view path;
  std::string_view query;
  bool has_query = false;
};
UrlParts split_url(std::string_view url);

// Leading "/" removed, then "%XX" escapes decoded byte by byte; a "%" that does not start a
// valid escape stays as written. The bytes become text with invalid UTF-8 replaced.
std::string decode_book_path(std::string_view raw_path);
// "p=N" gives N (digits, an optional leading "+", no overflow); anything else gives 0.
uint64_t page_index_from_query(std::string_view query);
// "N" of a "w=N": 1..platform::kMaxShownWidth in plain digits, else -1.
int width_from_query(std::string_view number);
CbzRequest parse_cbz_url(std::string_view url);

// The Content-Type of a page from its entry name (by the text after its last ".").
std::string_view page_content_type(std::string_view entry_name);

// A path's components the way the guard sees them: empty and "." components dropped, ".."
// kept as it is. `ancestor(k)` is the path with its last k components removed ("/" or ""
// when none remain), none when there are fewer than k.
struct PathParts {
  bool absolute = false;
  std::vector<std::string_view> components;
  std::optional<std::string> ancestor(std::size_t levels) const;
};
PathParts split_path(std::string_view path);

// True when `path` names a .cbz file directly inside the `library` or `translated` folder of
// a workspace (a folder holding .kobarin-config.json), with no ".." component and no NUL.
// The book itself need not exist.
bool preview_path_ok(std::string_view path);

// The page entry names of a book in page order.
Result<std::vector<std::string>> cbz_pages(const std::string& path);

inline constexpr std::string_view kNotAWorkspaceBook = "Not a book in this workspace";

// The largest page the server reads into memory, and the largest cover the thumbnail maker
// decodes. A comic page is at most a few MiB as JPEG and some 20 MiB as a lossless scan of a
// double spread; 64 MiB leaves room for that three times over, while the archive's own limit
// (512 MiB) let a 500 KiB book of zeros take gigabytes in both processes. Above it a page is
// answered like an unreadable one.
inline constexpr uint64_t kMaxPageSize = 64ull << 20;

}  // namespace kobarin
