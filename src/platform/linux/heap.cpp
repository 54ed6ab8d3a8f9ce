#include <malloc.h>

#include "platform/platform.h"

namespace kobarin::platform {

void use_one_lasting_heap() {
  // glibc gives each new thread a heap of its own, grown a page at a time with mprotect, and
  // large blocks mappings of their own, unmapped when freed. In a process with several
  // threads each such change waits until every processor running one of them has dropped
  // its cached mappings, which on a busy machine costs more than the work itself. One heap,
  // grown by the megabyte, holding large blocks too and never trimmed, changes its mappings a
  // few times in all.
  mallopt(M_ARENA_MAX, 1);
  mallopt(M_TOP_PAD, 1 << 20);
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
}

}  // namespace kobarin::platform
