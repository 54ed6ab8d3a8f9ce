// A release archive is signed, but what it unpacks to is checked all the same: a signing
// mistake or a stolen key must not leave a device node, a set-id program or a link to
// anywhere on the disk inside an installed tree.

#include <archive.h>
#include <archive_entry.h>

#include <cerrno>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "core/text.h"
#include "update/install.h"

namespace kobarin::update {
namespace {

struct ReadCloser {
  void operator()(archive* a) const { archive_read_free(a); }
};
struct WriteCloser {
  void operator()(archive* a) const { archive_write_free(a); }
};

Error refused(const std::string& name, const std::string& why) {
  return fail("the archive's entry \"" + utf8_lossy(name.substr(0, 300)) + "\" " + why);
}

std::string write_error(archive* w, const std::string& name) {
  if (archive_errno(w) == ENOSPC) return "there isn't enough free space on the disk to unpack it";
  if (archive_errno(w) == EDQUOT) return "the disk quota is full, so it can't be unpacked";
  const char* text = archive_error_string(w);
  return "\"" + utf8_lossy(name.substr(0, 300)) + "\" couldn't be written" + (text ? std::string(": ") + text : "");
}

std::vector<std::string> split(std::string_view path) {
  std::vector<std::string> parts;
  while (!path.empty()) {
    auto slash = path.find('/');
    std::string_view part = path.substr(0, slash);
    if (!part.empty() && part != ".") parts.emplace_back(part);
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return parts;
}

// A link may climb only through the real folders above it, then go down; every link it passes
// on the way down is itself held to this rule, so none leads out of the top folder.
bool link_stays_inside(const std::vector<std::string>& entry, std::string_view target) {
  if (target.empty() || target.front() == '/') return false;
  auto parts = split(target);
  size_t depth = entry.size() - 1;  // folders above the link, the top folder included
  size_t up = 0;
  while (up < parts.size() && parts[up] == "..") ++up;
  for (size_t i = up; i < parts.size(); ++i)
    if (parts[i] == "..") return false;
  return up < depth && up < parts.size();
}

std::string joined(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& p : parts) out += (out.empty() ? "" : "/") + p;
  return out;
}

}  // namespace

Result<fs::path> unpack_release(const fs::path& archive_path, const fs::path& into) {
  std::unique_ptr<archive, ReadCloser> r(archive_read_new());
  std::unique_ptr<archive, WriteCloser> w(archive_write_disk_new());
  if (!r || !w) return fail("the archive couldn't be unpacked: out of memory");
  archive_read_support_filter_gzip(r.get());
  archive_read_support_format_tar(r.get());
  archive_read_support_format_gnutar(r.get());
  // No owners, no extended attributes or flags; modes are the ones set below. Absolute names
  // are refused below, before each entry's name is put under `into` (itself absolute).
  archive_write_disk_set_options(w.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                              ARCHIVE_EXTRACT_SECURE_NODOTDOT);
  if (archive_read_open_filename(r.get(), archive_path.c_str(), 1 << 16) != ARCHIVE_OK)
    return fail(std::string("the archive couldn't be unpacked: ") + archive_error_string(r.get()));
  std::optional<std::string> top;
  std::set<std::string> seen;
  std::vector<char> buf;
  for (;;) {
    archive_entry* entry = nullptr;
    int rc = archive_read_next_header(r.get(), &entry);
    if (rc == ARCHIVE_EOF) break;
    if (rc < ARCHIVE_WARN) {
      const char* text = archive_error_string(r.get());
      return fail(std::string("the archive couldn't be unpacked") + (text ? std::string(": ") + text : ""));
    }
    const char* raw = archive_entry_pathname(entry);
    std::string name = raw ? raw : "";
    if (name.empty()) return fail("the archive couldn't be unpacked: an entry has no name");
    if (name.front() == '/') return refused(name, "is an absolute path");
    auto parts = split(name);
    for (const auto& p : parts)
      if (p == "..") return refused(name, "leads out of the archive's folder");
    if (parts.empty()) continue;  // "./", the archive's own top
    if (archive_entry_hardlink(entry)) return refused(name, "is a hard link");
    auto type = archive_entry_filetype(entry);
    if (type != AE_IFREG && type != AE_IFDIR && type != AE_IFLNK)
      return refused(name, "is a device, a FIFO or a socket, which a release never holds");
    if (!top) top = parts[0];
    if (parts[0] != *top) return fail("the archive doesn't hold one folder");
    if (parts.size() == 1 && type != AE_IFDIR) return fail("the archive doesn't hold one folder");
    if (type == AE_IFLNK) {
      const char* target = archive_entry_symlink(entry);
      if (!link_stays_inside(parts, target ? target : ""))
        return refused(name, "is a link that points outside the release");
    }
    std::string path = joined(parts);
    if (!seen.insert(path).second) return refused(name, "appears twice");
    mode_t perm = type == AE_IFDIR ? 0755 : (archive_entry_perm(entry) & 0111) ? 0755 : 0644;
    archive_entry_set_perm(entry, perm);
    archive_entry_set_pathname(entry, (into / path).c_str());
    if (archive_write_header(w.get(), entry) != ARCHIVE_OK) return fail(write_error(w.get(), name));
    if (type == AE_IFREG) {
      const void* block;
      size_t size;
      la_int64_t offset;
      for (;;) {
        int d = archive_read_data_block(r.get(), &block, &size, &offset);
        if (d == ARCHIVE_EOF) break;
        if (d < ARCHIVE_WARN) {
          const char* text = archive_error_string(r.get());
          return fail(std::string("the archive couldn't be unpacked") + (text ? std::string(": ") + text : ""));
        }
        if (archive_write_data_block(w.get(), block, size, offset) < ARCHIVE_OK)
          return fail(write_error(w.get(), name));
      }
    }
    if (archive_write_finish_entry(w.get()) < ARCHIVE_OK) return fail(write_error(w.get(), name));
  }
  if (!top) return fail("the archive is empty");
  if (archive_write_close(w.get()) != ARCHIVE_OK) return fail(write_error(w.get(), *top));
  return into / *top;
}

}  // namespace kobarin::update
