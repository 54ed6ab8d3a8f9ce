/*
 * Finds the application bundle from the path of its executable, by text alone without looking at
 * the disk, and builds the command that unpacks an archive.
 */
#include "platform/macos/update.h"

#include "core/text.h"

namespace kobarin::platform::macos {

Result<std::string> bundle_of(std::string_view executable) {
  constexpr std::string_view tail = "/Contents/MacOS/kobarin";
  if (!ends_with(executable, tail)) return fail("This copy of Kobarin isn't an application bundle, so it can't update itself.");
  std::string_view bundle = executable.substr(0, executable.size() - tail.size());
  auto slash = bundle.rfind('/');
  std::string_view name = slash == std::string_view::npos ? bundle : bundle.substr(slash + 1);
  // A folder named just ".app" is refused, as is a relative path. The name tests come first, so
  // front() is never asked of an empty bundle.
  if (!ends_with(name, ".app") || name.size() <= 4 || bundle.front() != '/')
    return fail("This copy of Kobarin isn't an application bundle, so it can't update itself.");
  return std::string(bundle);
}

std::vector<std::string> unpack_args(const std::string& archive, const std::string& into) {
  return {"/usr/bin/tar", "-xzf", archive, "-C", into};
}

}  // namespace kobarin::platform::macos
