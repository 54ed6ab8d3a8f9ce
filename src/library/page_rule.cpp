/*
 * Tells picture pages from other archive entries by name alone, in any letter case.
 */
#include <array>

#include "library/cbz.h"
#include "library/lang.h"

namespace kobarin {

bool is_page_name(std::string_view name) {
  std::string lower = to_lower_full(name);
  std::string_view s = lower;
  // "__MACOSX/._01.jpg" is macOS metadata, yet its ending would pass below.
  if (s.starts_with("__macosx") || s.ends_with("/")) return false;
  static constexpr std::array<std::string_view, 6> kImageExtensions = {".png", ".jpg", ".jpeg", ".webp", ".gif", ".avif"};
  for (auto ext : kImageExtensions)
    if (s.ends_with(ext)) return true;
  return false;
}

}  // namespace kobarin
