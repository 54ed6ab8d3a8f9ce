#include "platform/platform.h"

namespace kobarin::platform {

// The system allocator's zones need no tuning for a short process.
void use_one_lasting_heap() {}

}  // namespace kobarin::platform
