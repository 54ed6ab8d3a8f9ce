/*
 * Holds the text rules that decide when two creator names are the same, how a corrected name is
 * written and how an edition is labelled, along with the JSON form of the results. The key is for
 * comparing only, while the collapsed and tidied texts are meant to be shown.
 */
#include <array>

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "library/lang.h"
#include "tidy/tidy.h"

namespace kobarin::tidy {
namespace {

// The search goes on after the inserted text, so a `to` that contains `from` isn't replaced again.
// `from` must not be empty, or the loop would never end.
void replace_all(std::string& s, std::string_view from, std::string_view to) {
  for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
}

}  // namespace

std::string collapse(std::string_view text) {
  std::string out;
  for (auto word : split_white_space(text)) {
    if (!out.empty()) out += ' ';
    out += word;
  }
  return out;
}

std::string creator_key(std::string_view text) {
  std::string out;
  bool ascii = true;
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) ascii = false;
    else if (c >= 'A' && c <= 'Z') out += static_cast<char>(c - 'A' + 'a');
    else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) out += c;
  }
  // For pure ASCII the key is already complete and ICU isn't needed. Otherwise `out` holds just
  // the ASCII part and serves as the key if ICU reports a failure below.
  if (ascii) return out;
  // A creator written in kana, hanzi, hangul, Hebrew or Arabic is keyed on its own letters, so
  // two different names never meet under an empty key, while full-width, compatibility and
  // case variants of one name still do.
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* folded = icu::Normalizer2::getNFKCCasefoldInstance(status);
  if (U_FAILURE(status)) return out;
  icu::UnicodeString source = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  icu::UnicodeString normal = folded->normalize(source, status);
  if (U_FAILURE(status)) return out;
  icu::UnicodeString kept;
  // Steps by code point, not by UTF-16 unit, so a character stored as a surrogate pair is tested
  // and kept whole.
  for (int32_t i = 0; i < normal.length(); i = normal.moveIndex32(i, 1)) {
    UChar32 c = normal.char32At(i);
    if (c < 0x80) {
      // Capitals need no test because the normalisation has case-folded them.
      if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) kept.append(c);
      continue;
    }
    // Letters with their marks (vowel signs, niqqud) and digits; punctuation and spaces go.
    if (U_GET_GC_MASK(c) & (U_GC_L_MASK | U_GC_M_MASK | U_GC_ND_MASK)) kept.append(c);
  }
  out.clear();
  kept.toUTF8String(out);
  return out;
}

std::string tidy_spacing(std::string_view text) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kTags{{
      {"[en (ai)]", "[EN (AI)]"},
      {"[jp]", "[JP]"},
      {"[cn]", "[CN]"},
      {"[kr]", "[KR]"},
      {"[th]", "[TH]"},
      {"[en]", "[EN]"},
  }};
  std::string out = collapse(text);
  // "Foo  [Jp]" collapses to "Foo [Jp]", is found through the lowered copy and comes out as "Foo
  // [JP]". A second "[jp]" in the same name stays as it is.
  std::string lower = out;
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  // Each replacement keeps the length, so the lower-cased copy stays aligned with the text.
  for (auto [tag, upper] : kTags)
    if (auto at = lower.find(tag); at != std::string::npos) out.replace(at, tag.size(), upper);
  return out;
}

std::string edition_label(const std::optional<std::string>& tag) {
  if (!tag) return "—";
  // "[EN (AI)]" loses its brackets, then the parentheses around AI, and ends as "EN AI".
  std::string_view t = *tag;
  while (!t.empty() && (t.front() == '[' || t.front() == ']')) t.remove_prefix(1);
  while (!t.empty() && (t.back() == '[' || t.back() == ']')) t.remove_suffix(1);
  std::string out(t);
  replace_all(out, " (AI)", " AI");
  replace_all(out, " (ai)", " AI");
  return to_upper_full(out);
}

Json to_json(const Form& form) {
  Json j = Json::object();
  j["text"] = form.text;
  j["works"] = form.works;
  j["galleries"] = form.galleries;
  return j;
}

Json to_json(const Work& work) {
  Json j = Json::object();
  j["file"] = work.file;
  j["name"] = work.name;
  j["artist"] = work.artist;
  j["editions"] = work.editions;
  j["suggested"] = work.suggested;
  j["key"] = work.key;
  return j;
}

Json to_json(const Group& group) {
  Json j = Json::object();
  j["id"] = group.id;
  j["kind"] = group.kind;
  j["title"] = group.title;
  // Set even when there are no forms, so a fix group sends an empty array and not a missing
  // member.
  j["forms"] = Json::array();
  for (const auto& f : group.forms) j["forms"].push_back(to_json(f));
  j["works"] = Json::array();
  for (const auto& w : group.works) j["works"].push_back(to_json(w));
  return j;
}

}  // namespace kobarin::tidy
