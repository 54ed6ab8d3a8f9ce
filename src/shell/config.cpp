#include "shell/config.h"

#include <sodium.h>

#include <cstring>
#include <regex>
#include <vector>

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
  // \w is ASCII here, a little stricter than a Unicode-aware reading of the same rule.
  static const std::regex rule(R"(^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+)");
  if (url.find('\0') != std::string_view::npos || url.find('\n') != std::string_view::npos) return false;
  return std::regex_search(url.begin(), url.end(), rule);
}

UpdaterConfig updater_config() { return {KOBARIN_UPDATE_ENDPOINT, KOBARIN_UPDATE_PUBKEY}; }

namespace {

Result<std::string> base64_decode(std::string_view text) {
  std::string out(text.size(), '\0');
  size_t len = 0;
  const char* end = nullptr;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(),
                        nullptr, &len, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    return fail("not Base64");
  out.resize(len);
  return out;
}

}  // namespace

Result<UpdatePublicKey> parse_update_public_key(std::string_view base64_file) {
  if (sodium_init() < 0) return fail("the crypto library failed to start");
  auto file = base64_decode(base64_file);
  if (!file) return fail("the update key is not Base64 text");
  std::string_view text = *file;
  auto nl = text.find('\n');
  if (nl == std::string_view::npos || text.substr(0, 18) != "untrusted comment:")
    return fail("the update key is not a two-line public-key file");
  std::string_view line = text.substr(nl + 1);
  if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  auto blob = base64_decode(line);
  if (!blob || blob->size() != 42 || blob->compare(0, 2, "Ed") != 0)
    return fail("the update key's key line is not an Ed25519 public key");
  UpdatePublicKey key;
  std::memcpy(key.key_id.data(), blob->data() + 2, 8);
  std::memcpy(key.key.data(), blob->data() + 10, 32);
  return key;
}

Status check_updater_config(const UpdaterConfig& config) {
  std::string_view url = config.endpoint;
  std::string_view scheme = "https://";
  if (url.substr(0, scheme.size()) != scheme) return fail("the update endpoint is not an HTTPS address");
  auto slash = url.find('/', scheme.size());
  if (slash == std::string_view::npos || slash == scheme.size() || url.substr(slash) != "/latest.json")
    return fail("the update endpoint's path is not /latest.json");
  if (url.find_first_of("{}") != std::string_view::npos) return fail("the update endpoint holds placeholders");
  if (config.public_key.size() != 152) return fail("the update key is not 152 characters long");
  auto key = parse_update_public_key(config.public_key);
  if (!key) return key.take_error();
  return {};
}

}  // namespace kobarin::shell
