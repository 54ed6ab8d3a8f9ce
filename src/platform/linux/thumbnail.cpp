#include "platform/platform.h"

namespace kobarin::platform {

Status make_thumbnail(const fs::path&, const fs::path&, int, int) { return fail("Thumbnails aren't available."); }

}  // namespace kobarin::platform
