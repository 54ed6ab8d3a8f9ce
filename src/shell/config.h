#pragma once
// The application's fixed configuration: identity, the one window, and the settings of the
// system opener and the self-updater. Plain values, so tests can check them without a window.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "core/settings.h"
#include "update/minisign.h"

namespace kobarin::shell {

inline constexpr std::string_view kProductName = "Kobarin";
inline constexpr std::string_view kIdentifier = kBundleId;
// The name WebKitWebDriver clients send as browserName.
inline constexpr std::string_view kAutomationName = "kobarin";

struct WindowConfig {
  std::string_view label = "main";
  std::string_view title = kProductName;
  int width = 1120;
  int height = 740;
  int min_width = 860;
  int min_height = 560;
  bool resizable = true;
};
inline constexpr WindowConfig kWindow{};

// The application's own pages live at kobarin://app/...; nothing else gets the bridge.
inline constexpr std::string_view kAppScheme = "kobarin";
inline constexpr std::string_view kAppOrigin = "kobarin://app";
inline constexpr std::string_view kStartPage = "kobarin://app/index.html";
// The start page's query after its web process ended and the interface was loaded again.
inline constexpr std::string_view kReloadedQuery = "reloaded";
bool is_app_uri(std::string_view uri);

// The system opener opens only mailto:, tel:, http: and https: addresses that go on with a
// word character and at least one more character, hold no blank or control character, and
// are at most kMaxOpenUrl bytes long (what common web servers take in a request line).
inline constexpr std::size_t kMaxOpenUrl = 8192;
bool opener_allows(std::string_view url);

struct UpdaterConfig {
  std::string_view endpoint;
  // Base64 of a two-line minisign public-key file (a comment line, then the key line).
  std::string_view public_key;
};
// Both values come from the build (KOBARIN_UPDATE_ENDPOINT, KOBARIN_UPDATE_PUBKEY).
UpdaterConfig updater_config();

using UpdatePublicKey = update::PublicKey;
// What the window tests put in place of the built-in values: their own server's address, key
// and certificate. Read only in `test_mode` (WebDriver started the application with the test
// switch); a copy started any other way never looks at the variables.
struct UpdaterTestOverrides {
  std::string endpoint;    // KOBARIN_TEST_UPDATE_ENDPOINT
  std::string public_key;  // KOBARIN_TEST_UPDATE_PUBKEY
  std::string ca_file;     // KOBARIN_TEST_UPDATE_CA_FILE (may be empty)
};
std::optional<UpdaterTestOverrides> updater_test_overrides(bool test_mode);

Result<UpdatePublicKey> parse_update_public_key(std::string_view base64_file);
// An HTTPS endpoint whose path is /latest.json, with no placeholders, and a usable key.
Status check_updater_config(const UpdaterConfig& config);

}  // namespace kobarin::shell
