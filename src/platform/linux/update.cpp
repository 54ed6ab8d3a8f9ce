// An installed tree as `cmake --install` or the release archive lays it out:
//   bin/kobarin, share/kobarin/..., share/applications/kobarin.desktop,
//   share/icons/hicolor/<size>/apps/kobarin.png
// Only a tree that holds nothing else is swapped by an update; /usr or /usr/local never are.

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>

#include "platform/platform.h"

namespace kobarin::platform {
namespace {

using Parts = std::vector<std::string>;

bool in_resources(const Parts& p) { return p.size() >= 2 && p[0] == "share" && p[1] == "kobarin"; }

// The files besides the resource folder that an installed tree holds.
bool own_file(const Parts& p) {
  if (p == Parts{"bin", "kobarin"} || p == Parts{"bin", "kobarin-watchdog"} ||
      p == Parts{"share", "applications", "kobarin.desktop"})
    return true;
  bool hicolor = p.size() >= 4 && p[0] == "share" && p[1] == "icons" && p[2] == "hicolor";
  if (hicolor && p.size() == 4) return p[3] == "icon-theme.cache" || p[3] == "index.theme";
  return hicolor && p.size() == 6 && p[4] == "apps" && (p[5] == "kobarin.png" || p[5] == "kobarin.svg");
}

}  // namespace

Result<fs::path> update_tree(const fs::path& executable) {
  fs::path bin = executable.parent_path();
  if (executable.filename() != "kobarin" || bin.filename() != "bin")
    return fail("This copy of Kobarin isn't an installed one, so it can't update itself.");
  fs::path tree = bin.parent_path();
  if (tree.empty() || tree == tree.root_path() || tree == "/usr" || tree == "/usr/local" || tree == "/opt")
    return fail("This copy of Kobarin shares its folder with other programs, so it can't update itself.");
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(tree, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    Parts parts;
    for (const auto& p : it->path().lexically_relative(tree)) parts.push_back(p.string());
    if (in_resources(parts)) {
      it.disable_recursion_pending();
      continue;
    }
    // Folders on the way to the application's files are fine; anything else is another program's.
    bool folder = it->is_directory(ec) && !it->is_symlink(ec);
    if (folder || own_file(parts)) continue;
    return fail("This copy of Kobarin shares " + tree.string() + " with other programs, so it can't update itself.");
  }
  if (ec) return fail("Couldn't look through " + tree.string() + ": " + os_error_text(ec));
  // Swapping the tree moves it, so both it and the folder it sits in must be writable.
  for (const fs::path& p : {tree.parent_path(), tree})
    if (::access(p.c_str(), W_OK) != 0)
      return fail("This copy of Kobarin is in " + tree.string() + ", which " +
                  (errno == EROFS ? "is on a read-only disk" : "it may not change") + ", so it can't update itself.");
  return tree;
}

fs::path update_tree_executable() { return fs::path("bin") / "kobarin"; }

std::vector<fs::path> update_tree_extras(const fs::path& tree) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (fs::path share : {fs::path("share") / "applications", fs::path("share") / "icons"}) {
    for (auto it = fs::recursive_directory_iterator(tree / share, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
      Parts parts;
      fs::path rel = it->path().lexically_relative(tree);
      for (const auto& p : rel) parts.push_back(p.string());
      std::error_code e;
      if (own_file(parts) && it->is_regular_file(e) && !it->is_symlink(e)) out.push_back(rel);
    }
    ec.clear();
  }
  return out;
}

}  // namespace kobarin::platform
