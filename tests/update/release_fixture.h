#pragma once
// Release trees and archives made by the tests: a stand-in executable that answers --version,
// and .tar.gz archives written entry by entry with libarchive, so an archive can hold what no
// honest release does (devices, links out, set-id bits, two top folders).

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <string>
#include <vector>

#include "core/fs.h"
#include "support/temp.h"
#include "update/install.h"

namespace kobarin::test {

// A stand-in for the application: answers --version like it.
inline std::string fake_executable(const std::string& version_output, int exit_code = 0) {
  return "#!/bin/sh\necho '" + version_output + "'\nexit " + std::to_string(exit_code) + "\n";
}

inline void make_exe(const fs::path& path, const std::string& text) {
  write_text(path, text);
  fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec);
}

// An installed tree as `cmake --install` lays it out.
inline void make_tree(const fs::path& tree, const std::string& exe_text) {
  make_exe(tree / "bin" / "kobarin", exe_text);
  write_text(tree / "share" / "kobarin" / "engine" / "batch_translate.py", "print('engine')\n");
  write_text(tree / std::string(update::kReleaseMarker), std::string(update::kReleaseMarkerText) + "\n");
  write_text(tree / "share" / "applications" / "kobarin.desktop", "[Desktop Entry]\n");
  write_text(tree / "share" / "icons" / "hicolor" / "32x32" / "apps" / "kobarin.png", "png");
}

struct ArchiveEntry {
  std::string path;
  mode_t type = AE_IFREG;
  mode_t perm = 0644;
  std::string data;      // a file's bytes
  std::string link;      // a symbolic link's target
  std::string hardlink;  // makes the entry a hard link to this path
  int64_t uid = 0;
};

// A gzip-compressed tar of `entries`, in order.
inline void write_archive(const fs::path& out, const std::vector<ArchiveEntry>& entries) {
  archive* a = archive_write_new();
  archive_write_add_filter_gzip(a);
  archive_write_set_format_pax_restricted(a);
  ASSERT_EQ(archive_write_open_filename(a, out.c_str()), ARCHIVE_OK);
  for (const auto& e : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.path.c_str());
    archive_entry_set_filetype(entry, e.type);
    archive_entry_set_perm(entry, e.perm);
    archive_entry_set_uid(entry, e.uid);
    if (e.type == AE_IFREG && e.hardlink.empty()) archive_entry_set_size(entry, static_cast<la_int64_t>(e.data.size()));
    if (e.type == AE_IFLNK) archive_entry_set_symlink(entry, e.link.c_str());
    if (e.type == AE_IFCHR || e.type == AE_IFBLK) archive_entry_set_rdev(entry, makedev(1, 3));
    if (!e.hardlink.empty()) archive_entry_set_hardlink(entry, e.hardlink.c_str());
    EXPECT_EQ(archive_write_header(a, entry), ARCHIVE_OK) << e.path << ": " << archive_error_string(a);
    if (e.type == AE_IFREG && e.hardlink.empty() && !e.data.empty())
      archive_write_data(a, e.data.data(), e.data.size());
    archive_entry_free(entry);
  }
  archive_write_close(a);
  archive_write_free(a);
}

// The entries of a release of `version`: one folder "kobarin" with the executable, the marker
// and a resource file.
inline std::vector<ArchiveEntry> release_entries(const std::string& version, const std::string& top = "kobarin") {
  return {
      {top + "/", AE_IFDIR, 0755},
      {top + "/bin/", AE_IFDIR, 0755},
      {top + "/bin/kobarin", AE_IFREG, 0755, fake_executable("Kobarin " + version)},
      {top + "/share/", AE_IFDIR, 0755},
      {top + "/share/kobarin/", AE_IFDIR, 0755},
      {top + "/" + std::string(update::kReleaseMarker), AE_IFREG, 0644, std::string(update::kReleaseMarkerText) + "\n"},
      {top + "/share/kobarin/engine/", AE_IFDIR, 0755},
      {top + "/share/kobarin/engine/new.txt", AE_IFREG, 0644, "new\n"},
  };
}

}  // namespace kobarin::test
