#pragma once
// The chat service that translation runs and renaming talk to.

#include <string>

#include "core/settings.h"

namespace kobarin {

inline constexpr const char* kDefaultAiBase = "https://openrouter.ai/api/v1";

struct Ai {
  std::string base;
  std::string key;
  static Ai from_config(const KobarinConfig& config);
};

}  // namespace kobarin
