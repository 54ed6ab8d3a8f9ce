/*
 * Turns the update server's JSON answer into a Release for one platform, compares version numbers,
 * and matches a signature's trusted comment against the release on offer. parse_manifest gives up
 * at the first member it finds wrong, and it runs the version through parse_version, so a Release
 * it returns holds a version that is_newer can parse again. check_trusted_comment works on plain
 * text and knows nothing of the Release, so its caller passes in the version and platform to
 * match.
 */
#include "update/manifest.h"

#include <charconv>

#include "core/json.h"
#include "core/text.h"

namespace kobarin::update {
namespace {

Error bad_manifest(const std::string& why) {
  return fail("The update server's answer isn't a valid update manifest: " + why);
}

Result<std::string> string_member(const Json& object, const char* key, bool required) {
  auto it = object.find(key);
  // A null counts as absent: a required member is then refused, and an optional one comes back as
  // empty text.
  if (it == object.end() || it->is_null()) {
    if (required) return bad_manifest(std::string("`") + key + "` is missing");
    return std::string();
  }
  if (!it->is_string()) return bad_manifest(std::string("`") + key + "` is not a text");
  return it->get<std::string>();
}

}  // namespace

Result<Version> parse_version(std::string_view text) {
  Version v;
  std::string_view rest = text;
  for (;;) {
    auto dot = rest.find('.');
    std::string_view part = rest.substr(0, dot);
    uint64_t n = 0;
    auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), n);
    // from_chars stops at the first character it can't use, so `end` must reach the end of the
    // part: "6a" is refused. So are an empty part ("1..0"), a number too big for 64 bits and a
    // leading zero ("06"), which leaves one spelling for each version.
    if (part.empty() || ec != std::errc() || end != part.data() + part.size() || (part.size() > 1 && part[0] == '0'))
      return fail("\"" + std::string(text) + "\" is not a version number");
    v.parts.push_back(n);
    if (dot == std::string_view::npos) break;
    rest.remove_prefix(dot + 1);
  }
  // With three parts in each, versions compare number by number: 1.10.0 is above 1.9.3, though as
  // text it would sort below.
  if (v.parts.size() != 3) return fail("\"" + std::string(text) + "\" is not a version number");
  return v;
}

std::string_view current_platform() {
#if defined(__APPLE__)
  constexpr std::string_view os = "darwin";
#else
  constexpr std::string_view os = "linux";
#endif
#if defined(__aarch64__)
  // Static because the function returns a view, which must outlive the call.
  static const std::string name = std::string(os) + "-aarch64";
#elif defined(__x86_64__)
  static const std::string name = std::string(os) + "-x86_64";
#else
  static const std::string name = std::string(os) + "-unknown";
#endif
  return name;
}

Result<std::optional<Release>> parse_manifest(std::string_view text, std::string_view platform) {
  auto parsed = parse_json_strict(text);
  if (!parsed) return bad_manifest(parsed.error());
  const Json& m = *parsed;
  if (!m.is_object()) return bad_manifest("it is not a JSON object");
  Release r;
  auto version = string_member(m, "version", true);
  if (!version) return version.take_error();
  if (auto v = parse_version(*version); !v) return bad_manifest(v.error());
  r.version = *version;
  auto notes = string_member(m, "notes", false);
  if (!notes) return notes.take_error();
  r.notes = *notes;
  auto date = string_member(m, "pub_date", false);
  if (!date) return date.take_error();
  r.pub_date = *date;
  auto platforms = m.find("platforms");
  if (platforms == m.end() || !platforms->is_object()) return bad_manifest("`platforms` is missing");
  auto entry = platforms->find(std::string(platform));
  // Success without a release, unlike an entry that is present but isn't an object. The version
  // was checked above, so a bad one fails the manifest even for a platform it doesn't list.
  if (entry == platforms->end()) return std::optional<Release>();
  if (!entry->is_object()) return bad_manifest("the entry for " + std::string(platform) + " is not an object");
  r.platform = std::string(platform);
  auto url = string_member(*entry, "url", true);
  if (!url) return url.take_error();
  if (!starts_with(*url, "https://") || url->size() <= 8) return bad_manifest("the download address is not HTTPS");
  r.url = *url;
  auto signature = string_member(*entry, "signature", true);
  if (!signature) return signature.take_error();
  r.signature = *signature;
  if (auto size = entry->find("size"); size != entry->end() && !size->is_null()) {
    // A negative or fractional number fails here; an absent or null size leaves r.size unset.
    if (!size->is_number_unsigned()) return bad_manifest("`size` is not a whole number");
    r.size = size->get<uint64_t>();
  }
  return std::optional<Release>(std::move(r));
}

Result<bool> is_newer(const Release& release, std::string_view current) {
  auto offered = parse_version(release.version);
  if (!offered) return offered.take_error();
  auto running = parse_version(current);
  if (!running) return running.take_error();
  return *offered > *running;
}

Status check_trusted_comment(std::string_view comment, std::string_view version, std::string_view platform) {
  std::optional<std::string_view> signed_version, signed_platform;
  bool twice = false;
  std::string_view rest = comment;
  while (!rest.empty()) {
    auto space = rest.find_first_of(" \t");
    std::string_view field = rest.substr(0, space);
    rest.remove_prefix(space == std::string_view::npos ? rest.size() : space + 1);
    auto take = [&](std::string_view key, std::optional<std::string_view>& into) {
      if (!starts_with(field, key)) return;
      // A repeated key is refused even when both values agree, so the comment can't name two
      // versions. Fields with other keys are passed over, as is the empty field between two
      // spaces.
      if (into) twice = true;
      into = field.substr(key.size());
    };
    take("version:", signed_version);
    take("platform:", signed_platform);
  }
  if (twice || !signed_version || !signed_platform)
    return fail("The update's signature doesn't say which version and platform it was made for.");
  if (*signed_version != version)
    return fail("The update's signature is for version " + std::string(*signed_version) + ", not " +
                std::string(version) + ".");
  if (*signed_platform != platform)
    return fail("The update's signature is for " + std::string(*signed_platform) + ", not " +
                std::string(platform) + ".");
  return {};
}

}  // namespace kobarin::update
