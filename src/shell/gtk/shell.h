#pragma once

namespace kobarin::shell {

// Builds the application and runs its event loop until the user quits.
int run();

}  // namespace kobarin::shell
