#include "platform/platform.h"

namespace kobarin::platform {

Result<std::optional<fs::path>> move_to_trash(const fs::path&) { return fail("Couldn't move it to the Trash."); }
bool is_in_trash(const fs::path&) { return false; }
void forget_trashed(const fs::path&) {}

}  // namespace kobarin::platform
