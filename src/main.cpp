#include <cstdio>
#include <cstring>

#include "shell/gtk/shell.h"

int main(int argc, char** argv) {
  // The one argument the application answers: the updater asks a freshly unpacked copy
  // whether it starts, and which version it is, before putting it in place.
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("Kobarin %s\n", kobarin::shell::app_version());
    return 0;
  }
  return kobarin::shell::run();
}
