// A stand-in for a file of kobarin.core. Built with KOBARIN_PROBE_UP it calls a function of
// library/, a folder above core, which core's library does not link: the build must refuse it.
// Without it, it calls core's own function and must build, so the refusal is for the call.
#include <cstdio>
#include <string>

#include "core/text.h"
#ifdef KOBARIN_PROBE_UP
#include "library/lang.h"
#endif

int main() {
#ifdef KOBARIN_PROBE_UP
  std::string out = kobarin::translated_name("A [JP].cbz");
#else
  std::string out = kobarin::trim_unicode(" A ");
#endif
  std::puts(out.c_str());
  return 0;
}
