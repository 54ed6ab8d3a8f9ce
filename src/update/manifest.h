#pragma once
// The update manifest the update server answers at its /latest.json address, the version
// numbers in it, and the rule that ties a signature's trusted comment to the release offered.
//
//   {
//     "version": "1.6.0",
//     "notes": "What changed, one line per item.",
//     "pub_date": "2026-12-01T10:00:00Z",
//     "platforms": {
//       "linux-x86_64": {
//         "url": "https://updates.example/kobarin-1.6.0-linux-x86_64.tar.gz",
//         "signature": "<the whole .minisig file of that archive, as text>",
//         "size": 31457280
//       }
//     }
//   }
//
// The signature's trusted comment carries "version:1.6.0 platform:linux-x86_64" among its
// space-separated fields, so a signed older release can't be offered again as a newer one.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace kobarin::update {

// "MAJOR.MINOR.PATCH", each a decimal number.
struct Version {
  std::vector<uint64_t> parts;
  auto operator<=>(const Version&) const = default;
};
Result<Version> parse_version(std::string_view text);

// This build's name in the manifest's platform table: "linux-x86_64", "darwin-aarch64", ...
std::string_view current_platform();

struct Release {
  std::string version;
  std::string notes;
  std::string pub_date;
  std::string platform;
  std::string url;
  std::string signature;  // the .minisig file's text
  std::optional<uint64_t> size;
};

// The release the manifest offers to `platform`, or none when it offers nothing for it.
Result<std::optional<Release>> parse_manifest(std::string_view text, std::string_view platform);

// Whether `release` is newer than the running `current` version.
Result<bool> is_newer(const Release& release, std::string_view current);

// The trusted comment names exactly this version and platform.
Status check_trusted_comment(std::string_view comment, std::string_view version, std::string_view platform);

}  // namespace kobarin::update
