// The version this executable reports. One file, so a build can make a copy of the application
// that reports another version (the update tests install such a copy) without a second build
// of everything else.
#include "shell/gtk/internal.h"
#include "shell/gtk/shell.h"

#ifndef KOBARIN_APP_VERSION
#define KOBARIN_APP_VERSION KOBARIN_VERSION
#endif

namespace kobarin::shell {

const char* app_version() { return KOBARIN_APP_VERSION; }

std::string ShellApp::version() const { return app_version(); }

}  // namespace kobarin::shell
