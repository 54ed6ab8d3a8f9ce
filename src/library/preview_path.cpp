// The one test that decides whether a path from the page names a book of a workspace. It
// looks at the text first and touches the disk once (the workspace's settings file).

#include <sys/stat.h>

#include "library/page_server.h"

namespace kobarin {
namespace {

bool is_cbz_extension(std::string_view file_name) {
  auto dot = file_name.rfind('.');
  // A name that starts with "." and has no other "." has no extension.
  if (dot == std::string_view::npos || dot == 0) return false;
  std::string_view ext = file_name.substr(dot + 1);
  if (ext.size() != 3) return false;
  static constexpr std::string_view kCbz = "cbz";
  for (std::size_t i = 0; i < 3; ++i) {
    char c = ext[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kCbz[i]) return false;
  }
  return true;
}

}  // namespace

PathParts split_path(std::string_view path) {
  PathParts parts;
  parts.absolute = !path.empty() && path.front() == '/';
  std::size_t i = 0;
  while (i <= path.size()) {
    std::size_t slash = path.find('/', i);
    if (slash == std::string_view::npos) slash = path.size();
    std::string_view part = path.substr(i, slash - i);
    if (!part.empty() && part != ".") parts.components.push_back(part);
    i = slash + 1;
  }
  return parts;
}

std::optional<std::string> PathParts::ancestor(std::size_t levels) const {
  // "/" has no parent; a relative one-component path has "" as parent, and "" has none.
  if (levels > components.size()) return std::nullopt;
  std::string out = absolute ? "/" : "";
  std::size_t keep = components.size() - levels;
  for (std::size_t k = 0; k < keep; ++k) {
    if (k > 0) out += '/';
    out += components[k];
  }
  return out;
}

bool preview_path_ok(std::string_view path) {
  // A NUL would cut the path short at the system call, so the guard would check one file and
  // the reader open another.
  if (path.empty() || path.find('\0') != std::string_view::npos) return false;
  PathParts parts = split_path(path);
  const auto& c = parts.components;
  for (std::string_view part : c)
    if (part == "..") return false;
  if (c.size() < 2 || !is_cbz_extension(c.back())) return false;
  std::string_view folder = c[c.size() - 2];
  if (folder != "library" && folder != "translated") return false;
  std::string config = *parts.ancestor(2);
  if (!config.empty() && config.back() != '/') config += '/';
  config += ".kobarin-config.json";
  struct stat st;
  return ::stat(config.c_str(), &st) == 0;
}

}  // namespace kobarin
