// Decoding a `cbz` request URL into a book path and a page index. Runs on text from the web
// page, so every byte sequence must decode to something (a path the guard then judges).

#include <algorithm>
#include <charconv>

#include "library/page_server.h"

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

std::string utf8_lossy(std::string_view in) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(in.size());
  std::size_t i = 0;
  while (i < in.size()) {
    auto c = static_cast<unsigned char>(in[i]);
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    int need = 0;
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    if (c >= 0xC2 && c <= 0xDF) need = 1;
    else if (c == 0xE0) { need = 2; lo = 0xA0; }
    else if (c >= 0xE1 && c <= 0xEC) need = 2;
    else if (c == 0xED) { need = 2; hi = 0x9F; }
    else if (c >= 0xEE && c <= 0xEF) need = 2;
    else if (c == 0xF0) { need = 3; lo = 0x90; }
    else if (c >= 0xF1 && c <= 0xF3) need = 3;
    else if (c == 0xF4) { need = 3; hi = 0x8F; }
    if (need == 0) {
      out += kReplacement;
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    int got = 0;
    while (got < need && j < in.size()) {
      auto d = static_cast<unsigned char>(in[j]);
      bool ok = got == 0 ? (d >= lo && d <= hi) : (d >= 0x80 && d <= 0xBF);
      if (!ok) break;
      ++j;
      ++got;
    }
    if (got == need) out.append(in.substr(i, j - i));
    else out += kReplacement;
    i = j;
  }
  return out;
}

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

CbzRequest parse_cbz_url(std::string_view url) {
  UrlParts parts = split_url(url);
  CbzRequest request;
  request.book = decode_book_path(parts.path);
  request.thumb = parts.has_query && parts.query == "thumb";
  request.page = page_index_from_query(parts.query);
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
