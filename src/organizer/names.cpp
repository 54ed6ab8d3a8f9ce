/*
 * Turns file names into forms that can be compared, and language tags and ISO codes into one set
 * of short codes. A name first becomes a key of lower-case words; the key is then cut into
 * trigrams, which measure how alike two names are, and its all-digit words are listed separately.
 * The functions share no mutable state, and those that take a key expect one made by name_key.
 */
#include <array>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "core/text.h"
#include "library/lang.h"
#include "organizer/organizer.h"

namespace kobarin::organizer {
namespace {

bool is_alphanumeric(UChar32 c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
  auto type = u_charType(c);
  // Numbers that aren't decimal digits count too, such as Roman numeral characters and circled
  // digits.
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

// The code points of a key, which is always valid UTF-8 (it comes out of the case mapping).
std::vector<UChar32> code_points(std::string_view s) {
  std::vector<UChar32> out;
  out.reserve(s.size());
  const char* p = s.data();
  int32_t n = static_cast<int32_t>(s.size()), i = 0;
  while (i < n) {
    UChar32 c;
    U8_NEXT(p, i, n, c);
    out.push_back(c < 0 ? 0xFFFD : c);
  }
  return out;
}

void append_utf8(std::string& out, UChar32 c) {
  char buf[4];
  int32_t len = 0;
  UBool error = false;
  U8_APPEND(buf, len, 4, c, error);
  if (!error) out.append(buf, static_cast<std::size_t>(len));
}

// Tried from the top, so the row decides and not the place in the name: "[EN] Foo [JP].cbz" gives
// JP.
constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kTagRows{{
    {"[JP]", "JP"}, {"[CN]", "CN"}, {"[KR]", "KR"}, {"[TH]", "TH"}, {"[EN (AI)]", "EN"}, {"[EN]", "EN"}}};

}  // namespace

std::string name_key(std::string_view file_name) {
  std::string_view stem = file_name;
  if (stem.ends_with(".cbz") || stem.ends_with(".CBZ")) stem.remove_suffix(4);
  std::string lower = to_lower_full(stem);
  for (std::string_view tag : {"[en (ai)]", "[jp]", "[cn]", "[kr]", "[en]"}) replace_all(lower, tag, " ");
  std::string key;
  key.reserve(lower.size());
  bool blank = false;
  const char* p = lower.data();
  int32_t n = static_cast<int32_t>(lower.size()), i = 0;
  while (i < n) {
    int32_t at = i;
    UChar32 c;
    U8_NEXT(p, i, n, c);
    if (c < 0 || !is_alphanumeric(c)) {
      blank = true;
      continue;
    }
    // A run of other characters becomes one space, written only once the next word begins, so a
    // key has no space at either end. "Foo!! [EN] Vol.3.cbz" becomes "foo vol 3".
    if (blank && !key.empty()) key += ' ';
    blank = false;
    key.append(lower, static_cast<std::size_t>(at), static_cast<std::size_t>(i - at));
  }
  return key;
}

std::vector<uint64_t> trigram_codes(std::string_view key) {
  std::vector<UChar32> cps = code_points(key);
  // The padding makes the start of a name weigh more than its end: "ab" gives "  a", " ab" and "ab
  // ". An empty key still gives one trigram, three spaces, so no set is empty.
  cps.insert(cps.begin(), 2, ' ');
  cps.push_back(' ');
  std::vector<uint64_t> out;
  out.reserve(cps.size());
  for (std::size_t k = 0; k + 2 < cps.size(); ++k)
    out.push_back(uint64_t(cps[k]) << 42 | uint64_t(cps[k + 1]) << 21 | uint64_t(cps[k + 2]));
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

std::set<std::string> trigrams(std::string_view key) {
  std::set<std::string> out;
  for (uint64_t code : trigram_codes(key)) {
    std::string t;
    for (int shift : {42, 21, 0}) append_utf8(t, static_cast<UChar32>((code >> shift) & 0x1FFFFF));
    out.insert(std::move(t));
  }
  return out;
}

std::vector<std::string> numbers(std::string_view key) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= key.size()) {
    std::size_t end = key.find(' ', start);
    if (end == std::string_view::npos) end = key.size();
    std::string_view word = key.substr(start, end - start);
    // Words are kept as text, in order and with repeats: "foo 03 v2 7" gives "03" and "7", and
    // "03" isn't equal to "3".
    if (!word.empty() && word.find_first_not_of("0123456789") == std::string_view::npos) out.emplace_back(word);
    start = end + 1;
  }
  return out;
}

std::optional<std::string> tag_lang(std::string_view file_name) {
  std::string upper = to_upper_full(file_name);
  for (auto [tag, code] : kTagRows)
    if (upper.find(tag) != std::string::npos) return std::string(code);
  return std::nullopt;
}

std::optional<std::string> iso_lang(std::string_view iso) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kByIso{{
      {"ja", "JP"}, {"zh", "CN"}, {"ko", "KR"}, {"th", "TH"}, {"en", "EN"}}};
  for (auto [code, lang] : kByIso)
    if (iso == code) return std::string(lang);
  return std::nullopt;
}

std::string lang_name(std::string_view code) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kNames{{
      {"JP", "Japanese"}, {"CN", "Chinese"}, {"KR", "Korean"}, {"TH", "Thai"}, {"EN", "English"}}};
  for (auto [c, name] : kNames)
    if (code == c) return std::string(name);
  return std::string(code);
}

}  // namespace kobarin::organizer
