/*
 * Builds the command lines for two image conversions and turns the result of a run into a Status;
 * starting the tool is left to the caller.
 */
#include "platform/macos/sips.h"

namespace kobarin::platform::macos {

std::vector<std::string> sips_thumbnail_args(const SipsTool& tool, const std::string& source,
                                             const std::string& target, int max_side, int quality) {
  return {tool.sips, "-Z", std::to_string(max_side), "-s", "format", "jpeg", "-s", "formatOptions",
          std::to_string(quality), source, "--out", target};
}

std::vector<std::string> sips_small_bmp_args(const SipsTool& tool, const std::string& jpeg, const std::string& bmp) {
  // "-z" takes the height before the width.
  return {tool.sips, "-z", "8", "9", "-s", "format", "bmp", jpeg, "--out", bmp};
}

Status sips_thumbnail_outcome(bool started, int exit_status) {
  // The exit status counts only for a run that started, so a failed start fails even with status
  // 0.
  if (!started || exit_status != 0) return fail(kSipsFailed);
  return {};
}

}  // namespace kobarin::platform::macos
