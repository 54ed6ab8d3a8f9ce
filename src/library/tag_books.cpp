/*
 * Changes the colour tags of books by reading a book's list of colours and writing a whole list
 * back.
 */
#include <algorithm>

#include "library/book_key.h"
#include "library/tags.h"

namespace kobarin {

Status set_tag(const std::string& workspace, const std::vector<std::string>& files, uint8_t color, bool on) {
  // The first failure ends the loop; books already handled keep their change.
  for (const auto& key : files) {
    auto path = book_path(workspace, key);
    if (!path) return path.take_error();
    auto colors = tag_colors(*path);
    // Removing first keeps a repeated add from storing the colour twice.
    std::erase(colors, color);
    if (on) colors.push_back(color);
    if (auto s = set_tag_colors(*path, colors); !s) return s;
  }
  return {};
}

Status copy_tags(const std::string& workspace, const std::string& from, const std::string& to) {
  auto from_path = book_path(workspace, from);
  if (!from_path) return from_path.take_error();
  auto to_path = book_path(workspace, to);
  if (!to_path) return to_path.take_error();
  auto colors = tag_colors(*from_path);
  // An untagged source leaves the target's colours alone.
  if (colors.empty()) return {};
  return set_tag_colors(*to_path, colors);
}

}  // namespace kobarin
