#include "platform/macos/sips.h"

namespace kobarin::platform::macos {

std::vector<std::string> sips_thumbnail_args(const SipsTool& tool, const std::string& source,
                                             const std::string& target, int max_side, int quality) {
  return {tool.sips, "-Z", std::to_string(max_side), "-s", "format", "jpeg", "-s", "formatOptions",
          std::to_string(quality), source, "--out", target};
}

Status sips_thumbnail_outcome(bool started, int exit_status) {
  if (!started || exit_status != 0) return fail(kSipsFailed);
  return {};
}

}  // namespace kobarin::platform::macos
