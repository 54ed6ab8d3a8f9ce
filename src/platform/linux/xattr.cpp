#include "platform/platform.h"

namespace kobarin::platform {

Result<std::optional<std::string>> read_tag_attribute(const fs::path&) { return std::optional<std::string>{}; }
Status write_tag_attribute(const fs::path&, const std::string&) { return fail("Tags aren't available."); }
Status remove_tag_attribute(const fs::path&) { return {}; }

}  // namespace kobarin::platform
