/*
 * Works out names and languages from book file names: maps letter case, splits at white space,
 * names a translation after its source, separates language tags from a title and picks a language
 * code. In case mapping ASCII text takes a byte-wise path and the rest goes through ICU.
 * split_lang builds on the ASCII mapping and the splitter, book_language on the full mapping or a
 * scan without a copy. The functions keep no state between calls.
 */
#include "library/lang.h"

#include <array>

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include "core/text.h"

namespace kobarin {
namespace {

bool is_ascii(std::string_view s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

std::string ascii_mapped(std::string_view s, bool upper) {
  std::string out(s);
  for (char& c : out) {
    if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string icu_mapped(std::string_view s, bool upper) {
  // Most names are ASCII, where the full mapping is the ASCII one; ICU only for the rest.
  if (is_ascii(s)) return ascii_mapped(s, upper);
  // The root locale keeps the result the same whatever the system language; a Turkish locale would
  // map "i" differently.
  auto u = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
  if (upper) u.toUpper(icu::Locale::getRoot());
  else u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

}  // namespace

std::string to_lower_full(std::string_view text) { return icu_mapped(text, false); }
std::string to_upper_full(std::string_view text) { return icu_mapped(text, true); }

std::vector<std::string_view> split_white_space(std::string_view text) {
  std::vector<std::string_view> out;
  const char* p = text.data();
  int32_t n = static_cast<int32_t>(text.size());
  // `start` is the offset of the open piece, or -1 between pieces. The pieces are views into
  // `text`, which must outlive them.
  int32_t i = 0, start = -1;
  while (i < n) {
    int32_t at = i;
    UChar32 c;
    U8_NEXT(p, i, n, c);
    // U8_NEXT gives a negative value for malformed bytes; they count as part of a piece, so none
    // are lost.
    bool blank = c >= 0 && u_isUWhiteSpace(c);
    if (blank && start >= 0) {
      out.push_back(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(at - start)));
      start = -1;
    } else if (!blank && start < 0) {
      start = at;
    }
  }
  if (start >= 0) out.push_back(text.substr(static_cast<std::size_t>(start)));
  return out;
}

void translated_name_into(std::string_view file_name, std::string& out) {
  std::string& stem = out;
  stem.assign(file_name);
  if (stem.size() >= 4 && (stem.ends_with(".cbz") || stem.ends_with(".CBZ"))) stem.resize(stem.size() - 4);
  // Only one kind of tag is replaced: with both present, "[JP]" wins and "[CN]" stays. "A
  // [JP].cbz" gives "A [EN (AI)].cbz", and so does "A.cbz" through the last branch.
  if (stem.find("[JP]") != std::string::npos) replace_all(stem, "[JP]", "[EN (AI)]");
  else if (stem.find("[CN]") != std::string::npos) replace_all(stem, "[CN]", "[EN (AI)]");
  else stem += " [EN (AI)]";
  stem += ".cbz";
}

std::string translated_name(std::string_view file_name) {
  std::string out;
  translated_name_into(file_name, out);
  return out;
}

SplitLang split_lang(std::string_view name) {
  static constexpr std::array<std::string_view, 6> kTags = {"[en (ai)]", "[jp]", "[cn]", "[kr]", "[th]", "[en]"};
  SplitLang out;
  std::string copy(name);
  for (;;) {
    // The ASCII mapping keeps byte offsets, so a position found in `lower` fits `copy`; a full
    // mapping could change lengths.
    std::string lower = ascii_mapped(copy, false);
    std::size_t best = std::string::npos, best_len = 0;
    for (auto tag : kTags) {
      auto at = lower.find(tag);
      if (at < best) {
        best = at;
        best_len = tag.size();
      }
    }
    if (best == std::string::npos) break;
    if (!out.tag) out.tag = copy.substr(best, best_len);
    // A space takes the tag's place so that its neighbours don't join, and the copy shrinks each
    // round, which ends the loop. "A[JP]b [EN]" gives the tag "[JP]" and the name "A b".
    copy = copy.substr(0, best) + " " + copy.substr(best + best_len);
  }
  for (auto piece : split_white_space(copy)) {
    if (!out.name.empty()) out.name += ' ';
    out.name += piece;
  }
  return out;
}

namespace {

// `upper` (upper-case ASCII) in `text` with its ASCII letters upper-cased: for an ASCII name
// the full mapping is that one, and the scan asks this of every book without a copy.
bool contains_upper_ascii(std::string_view text, std::string_view upper) {
  auto up = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; };
  if (upper.size() > text.size()) return false;
  for (std::size_t at = 0; at + upper.size() <= text.size(); ++at) {
    std::size_t k = 0;
    while (k < upper.size() && up(text[at + k]) == upper[k]) ++k;
    if (k == upper.size()) return true;
  }
  return false;
}

}  // namespace

std::optional<std::string> book_language(std::string_view file_name, std::optional<std::string_view> iso) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kByTag = {{
      {"[JP]", "JP"}, {"[CN]", "CN"}, {"[KR]", "KR"}, {"[TH]", "TH"}, {"[EN]", "EN"}, {"[EN (AI)]", "EN"}}};
  if (is_ascii(file_name)) {
    // Table order decides, not the position in the name: "[EN] A [JP]" is JP.
    for (auto [tag, lang] : kByTag)
      if (contains_upper_ascii(file_name, tag)) return std::string(lang);
  } else {
    std::string upper = to_upper_full(file_name);
    for (auto [tag, lang] : kByTag)
      if (upper.find(tag) != std::string::npos) return std::string(lang);
  }
  // Reached only when the name holds no known tag. Codes must match exactly, so "JA" or "en-US"
  // gives none.
  if (!iso || iso->size() != 2) return std::nullopt;
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kByIso = {{
      {"ja", "JP"}, {"zh", "CN"}, {"en", "EN"}, {"ko", "KR"}, {"th", "TH"}}};
  for (auto [code, lang] : kByIso)
    if (*iso == code) return std::string(lang);
  return std::nullopt;
}

}  // namespace kobarin
