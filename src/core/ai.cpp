/*
 * Turns the settings into a service address and the key that belongs to it.
 */
#include "core/ai.h"

#include "core/text.h"

namespace kobarin {

Ai Ai::from_config(const KobarinConfig& config) {
  std::string endpoint = trim_unicode(config.aiEndpoint);
  while (!endpoint.empty() && endpoint.back() == '/') endpoint.pop_back();
  // An address of "//" is empty by now, so it also selects the default.
  if (endpoint.empty() || endpoint == kDefaultAiBase) return Ai{kDefaultAiBase, trim_unicode(config.openaiApiKey)};
  return Ai{endpoint, trim_unicode(config.customApiKey)};
}

}  // namespace kobarin
