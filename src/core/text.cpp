/*
 * Trims, checks, repairs, builds and cuts UTF-8 text, and also replaces substrings and
 * percent-encodes paths. Decoding uses ICU's macros, which move the index over what they read and
 * give a negative code point for ill-formed bytes. Trimming, checking and repairing all rest on
 * that sign.
 */
#include "core/text.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace kobarin {

std::string_view trim_ascii(std::string_view s) {
  constexpr std::string_view ws = " \t\n\r\f\v";
  auto b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  auto e = s.find_last_not_of(ws);
  return s.substr(b, e - b + 1);
}

std::string trim_unicode(std::string_view s) {
  const char* p = s.data();
  int32_t n = static_cast<int32_t>(s.size());
  int32_t begin = 0;
  while (begin < n) {
    int32_t i = begin;
    UChar32 c;
    U8_NEXT(p, i, n, c);
    // Ill-formed bytes count as text and stop the trimming. begin moves only once the character is
    // known to be white space.
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    begin = i;
  }
  int32_t end = n;
  while (end > begin) {
    int32_t i = end;
    UChar32 c;
    U8_PREV(p, 0, i, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    end = i;
  }
  return std::string(s.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin)));
}

bool is_valid_utf8(std::string_view s) {
  const char* p = s.data();
  int32_t n = static_cast<int32_t>(s.size());
  int32_t i = 0;
  while (i < n) {
    UChar32 c;
    U8_NEXT(p, i, n, c);
    if (c < 0) return false;
  }
  return true;
}

void append_utf8(std::string& out, char32_t cp) {
  // The append macro below checks nothing, so surrogates and values past the Unicode range are
  // replaced first.
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
  char buf[4];
  int32_t len = 0;
  U8_APPEND_UNSAFE(buf, len, static_cast<UChar32>(cp));
  out.append(buf, static_cast<std::size_t>(len));
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  const char* p = bytes.data();
  int32_t n = static_cast<int32_t>(bytes.size());
  int32_t i = 0;
  while (i < n) {
    int32_t at = i;
    UChar32 c;
    U8_NEXT(p, i, n, c);
    // An ill-formed sequence is stepped over as a unit: a cut-off E2 82 before a letter gives one
    // replacement character, not two.
    if (c < 0) out += "\xEF\xBF\xBD";
    else out.append(p + at, static_cast<std::size_t>(i - at));
  }
  return out;
}

bool starts_with(std::string_view s, std::string_view prefix) { return s.starts_with(prefix); }
bool ends_with(std::string_view s, std::string_view suffix) { return s.ends_with(suffix); }

void replace_all(std::string& s, std::string_view from, std::string_view to) {
  if (from.empty()) return;
  // Resumes after the inserted text, so replacing "a" with "aa" ends: "aba" becomes "aabaa".
  for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
}

std::string percent_encode_path(std::string_view path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(path.size());
  // Unsigned, so that bytes from 0x80 up index kHex correctly: C3 A9 becomes "%C3%A9".
  for (unsigned char c : path) {
    bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                 c == '.' || c == '_' || c == '~' || c == '/';
    if (plain) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string cut_utf8(std::string_view s, std::size_t max_bytes, std::string_view mark) {
  if (s.size() <= max_bytes) return std::string(s);
  // Steps back to the start of a character: "aé" cut at 2 bytes keeps "a". The mark comes on top
  // of max_bytes.
  std::size_t at = max_bytes;
  while (at > 0 && (static_cast<unsigned char>(s[at]) & 0xC0) == 0x80) --at;
  std::string out(s.substr(0, at));
  out += mark;
  return out;
}

}  // namespace kobarin
