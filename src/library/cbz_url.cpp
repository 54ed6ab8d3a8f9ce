// Decoding a `cbz` request URL into a book path and a page index. Runs on text from the web
// page, so every byte sequence must decode to something (a path the guard then judges).

#include <algorithm>
#include <charconv>

#include "core/text.h"
#include "library/comicinfo.h"
#include "library/page_server.h"
#include "platform/platform.h"

namespace kobarin {
namespace {

int hex_digit(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The two bytes after a "%" read as an unsigned 8-bit base-16 number. A leading "+" with one
// digit counts too ("%+5" is byte 5), as the usual number readers take it.
int escape_value(unsigned char a, unsigned char b) {
  int lo = hex_digit(b);
  if (lo < 0) return -1;
  if (a == '+') return lo;
  int hi = hex_digit(a);
  return hi < 0 ? -1 : hi * 16 + lo;
}

}  // namespace

UrlParts split_url(std::string_view url) {
  UrlParts parts;
  if (auto hash = url.find('#'); hash != std::string_view::npos) url = url.substr(0, hash);
  // A scheme is letters, digits, "+", "-", "." up to the first ":", starting with a letter.
  if (auto colon = url.find(':'); colon != std::string_view::npos && colon > 0) {
    bool scheme = true;
    for (std::size_t i = 0; i < colon && scheme; ++i) {
      char c = url[i];
      bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
      scheme = letter || (i > 0 && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'));
    }
    if (scheme) url.remove_prefix(colon + 1);
  }
  if (url.substr(0, 2) == "//") {
    url.remove_prefix(2);
    url.remove_prefix(std::min(url.find_first_of("/?"), url.size()));
  }
  auto question = url.find('?');
  parts.path = url.substr(0, question);
  if (question != std::string_view::npos) {
    parts.query = url.substr(question + 1);
    parts.has_query = true;
  }
  return parts;
}

std::string decode_book_path(std::string_view raw) {
  while (!raw.empty() && raw.front() == '/') raw.remove_prefix(1);
  std::string bytes;
  bytes.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '%' && i + 2 < raw.size()) {
      int value = escape_value(static_cast<unsigned char>(raw[i + 1]), static_cast<unsigned char>(raw[i + 2]));
      if (value >= 0) {
        bytes.push_back(static_cast<char>(value));
        i += 2;
        continue;
      }
    }
    bytes.push_back(raw[i]);
  }
  return utf8_lossy(bytes);
}

uint64_t page_index_from_query(std::string_view query) {
  if (query.substr(0, 2) != "p=") return 0;
  std::string_view number = query.substr(2);
  if (!number.empty() && number.front() == '+') number.remove_prefix(1);
  if (number.empty() || number.front() == '+' || number.front() == '-') return 0;
  uint64_t value = 0;
  auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (ec != std::errc() || end != number.data() + number.size()) return 0;
  return value;
}

int width_from_query(std::string_view number) {
  if (number.empty() || number.size() > 4 || number.front() == '+' || number.front() == '-') return -1;
  int value = 0;
  auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (ec != std::errc() || end != number.data() + number.size()) return -1;
  return value >= 1 && value <= platform::kMaxShownWidth ? value : -1;
}

CbzRequest parse_cbz_url(std::string_view url) {
  UrlParts parts = split_url(url);
  CbzRequest request;
  request.book = decode_book_path(parts.path);
  request.thumb = parts.has_query && parts.query == "thumb";
  request.prepare = parts.has_query && parts.query == "prepare";
  // The width comes last: "p=N&w=W", or "w=W" alone for page 0.
  std::string_view query = parts.query;
  if (query.starts_with("w=")) {
    request.width = width_from_query(query.substr(2));
    query = {};
  } else if (auto at = query.find("&w="); at != std::string_view::npos) {
    request.width = width_from_query(query.substr(at + 3));
    query = query.substr(0, at);
  }
  request.page = page_index_from_query(query);
  return request;
}

std::string_view page_content_type(std::string_view name) {
  std::string_view ext = name.substr(name.rfind('.') == std::string_view::npos ? 0 : name.rfind('.') + 1);
  auto is = [&](std::string_view want) {
    if (ext.size() != want.size()) return false;
    for (std::size_t i = 0; i < ext.size(); ++i) {
      char c = ext[i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (c != want[i]) return false;
    }
    return true;
  };
  if (is("webp")) return "image/webp";
  if (is("avif")) return "image/avif";
  if (is("png")) return "image/png";
  if (is("gif")) return "image/gif";
  return "image/jpeg";
}

}  // namespace kobarin
