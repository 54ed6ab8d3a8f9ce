#pragma once
// The chat service that translation runs and renaming talk to.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "core/settings.h"

namespace kobarin {

inline constexpr const char* kDefaultAiBase = "https://openrouter.ai/api/v1";

struct Ai {
  std::string base;
  std::string key;
  static Ai from_config(const KobarinConfig& config);

  // One request to base + "/" + path through /usr/bin/curl (a POST of `body` when given, else a
  // GET): the reply body, or a sentence for the user. Defined with the renaming code.
  Result<std::string> request(std::string_view path, const std::optional<std::string>& body,
                              uint32_t timeout_seconds) const;
  // The service's model identifiers, sorted.
  Result<std::vector<std::string>> models() const;
};

}  // namespace kobarin
