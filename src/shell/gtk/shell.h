#pragma once

namespace kobarin::shell {

// Builds the application and runs its event loop until the user quits.
int run();

// "1.5.1": what the page, the updater and --version report.
const char* app_version();

}  // namespace kobarin::shell
