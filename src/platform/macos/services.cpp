/*
 * Builds the command lines for four system tools and turns the output of two of them into values;
 * a caller runs the vector itself and hands the captured bytes to the matching parser.
 */
#include "platform/macos/services.h"

#include <charconv>

#include "core/text.h"

namespace kobarin::platform::macos {

std::vector<std::string> notify_args(const ServiceTools& tools, const std::string& title, const std::string& body) {
  // Each "-e" adds one line of script, and what follows the last becomes argv: the title as item
  // 1, the body as item 2.
  return {tools.osascript, "-e", "on run argv", "-e",
          "display notification (item 2 of argv) with title (item 1 of argv)", "-e", "end run", title, body};
}

std::vector<std::string> keep_awake_args(const ServiceTools& tools, pid_t pid) {
  return {tools.caffeinate, "-i", "-w", std::to_string(pid)};
}

std::vector<std::string> memory_args(const ServiceTools& tools) { return {tools.sysctl, "-n", "hw.memsize"}; }

std::vector<std::string> product_version_args(const ServiceTools& tools) { return {tools.sw_vers, "-productVersion"}; }

std::optional<uint64_t> parse_memsize(std::string_view output) {
  if (!is_valid_utf8(output)) return std::nullopt;
  std::string text = trim_unicode(output);
  std::string_view digits = text;
  // from_chars takes no plus sign, so one is dropped here: "+1024" gives 1024, "++1" none.
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty() || digits.front() == '+' || digits.front() == '-') return std::nullopt;
  uint64_t value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // A number past 64 bits sets ec, and trailing text leaves end short: "8 GB" gives none, not 8.
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

std::string parse_product_version(std::string_view output) {
  if (!is_valid_utf8(output)) return {};
  return trim_unicode(output);
}

}  // namespace kobarin::platform::macos
