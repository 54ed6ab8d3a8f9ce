// Feeds arbitrary bytes to the ZIP reader as an archive file and reads every entry, whole and
// as a prefix, with a small size cap.

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "zip/zip.h"

namespace {

const std::string& scratch_path() {
  static const std::string path = [] {
    char tmpl[] = "/tmp/kobarin-zip-fuzz-XXXXXX";
    int fd = mkstemp(tmpl);
    if (fd >= 0) ::close(fd);
    return std::string(tmpl);
  }();
  return path;
}

struct Cleanup {
  ~Cleanup() { std::remove(scratch_path().c_str()); }
} cleanup;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  int fd = ::open(scratch_path().c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (fd < 0) return 0;
  size_t done = 0;
  while (done < size) {
    ssize_t n = ::write(fd, data + done, size - done);
    if (n <= 0) break;
    done += size_t(n);
  }
  ::close(fd);
  auto archive = kobarin::zip::Archive::open(scratch_path());
  if (!archive) return 0;
  for (const auto& entry : archive->entries()) {
    (void)archive->read(entry, 256 << 10);
    (void)archive->read_prefix(entry, 4096);
    (void)archive->stored_span(entry);
  }
  (void)archive->find("ComicInfo.xml");
  return 0;
}
