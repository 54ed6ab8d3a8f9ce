#include "shell/config.h"

#include <cstdlib>

#ifndef KOBARIN_UPDATE_ENDPOINT
#error "KOBARIN_UPDATE_ENDPOINT must be set by the build"
#endif
#ifndef KOBARIN_UPDATE_PUBKEY
#error "KOBARIN_UPDATE_PUBKEY must be set by the build"
#endif

namespace kobarin::shell {

bool is_app_uri(std::string_view uri) {
  // The slash after the host matters: "kobarin://app.example/" or "kobarin://app@x/" are not ours.
  std::string_view prefix = "kobarin://app/";
  return uri.substr(0, prefix.size()) == prefix;
}

bool opener_allows(std::string_view url) {
  // A plain walk, not a regular expression: libstdc++'s matcher recurses once per character,
  // and a long enough address (a clicked link is outside text) overflowed the stack.
  if (url.size() > kMaxOpenUrl) return false;
  for (unsigned char c : url)
    if (c <= ' ' || c == 0x7F) return false;
  for (std::string_view scheme : {"mailto:", "tel:", "http://", "https://"}) {
    if (url.substr(0, scheme.size()) != scheme) continue;
    std::string_view rest = url.substr(scheme.size());
    // \w is ASCII here, a little stricter than a Unicode-aware reading of the same rule.
    auto word = [](unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'; };
    return rest.size() >= 2 && word(static_cast<unsigned char>(rest[0]));
  }
  return false;
}

UpdaterConfig updater_config() { return {KOBARIN_UPDATE_ENDPOINT, KOBARIN_UPDATE_PUBKEY}; }

std::optional<UpdaterTestOverrides> updater_test_overrides(bool test_mode) {
  if (!test_mode) return std::nullopt;
  auto value = [](const char* name) {
    const char* v = std::getenv(name);
    return std::string(v ? v : "");
  };
  UpdaterTestOverrides o{value("KOBARIN_TEST_UPDATE_ENDPOINT"), value("KOBARIN_TEST_UPDATE_PUBKEY"),
                         value("KOBARIN_TEST_UPDATE_CA_FILE")};
  if (o.endpoint.empty()) return std::nullopt;
  return o;
}

Result<UpdatePublicKey> parse_update_public_key(std::string_view base64_file) {
  return update::parse_public_key_base64(base64_file);
}

Status check_updater_config(const UpdaterConfig& config) {
  std::string_view url = config.endpoint;
  std::string_view scheme = "https://";
  if (url.substr(0, scheme.size()) != scheme) return fail("the update endpoint is not an HTTPS address");
  auto slash = url.find('/', scheme.size());
  if (slash == std::string_view::npos || slash == scheme.size() || url.substr(slash) != "/latest.json")
    return fail("the update endpoint's path is not /latest.json");
  if (url.find_first_of("{}") != std::string_view::npos) return fail("the update endpoint holds placeholders");
  // Its length follows the comment line's: minisign writes the key id there without leading
  // zeros, so the key is read from its own line whatever the file's length.
  auto key = parse_update_public_key(config.public_key);
  if (!key) return key.take_error();
  return {};
}

}  // namespace kobarin::shell
