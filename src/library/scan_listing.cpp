#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>

#include "core/text.h"
#include "core/workspace.h"
#include "library/scan.h"

namespace kobarin {
namespace {

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

bool is_cbz_ext(std::string_view ext) {
  if (ext.size() != 3) return false;
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return lower(ext[0]) == 'c' && lower(ext[1]) == 'b' && lower(ext[2]) == 'z';
}

}  // namespace

bool has_cbz_extension(std::string_view name) {
  // As with any file name, a lone leading dot starts the stem, not an extension (".cbz").
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  return is_cbz_ext(name.substr(dot + 1));
}

std::vector<CbzFile> cbz_names(const fs::path& folder) {
  std::vector<CbzFile> out;
  DirHandle dir(::opendir(folder.c_str()));
  if (!dir) return out;
  // The folder joined with a name as `folder / name` joins them (names hold no "/").
  std::string base = folder.native();
  if (!base.empty() && base.back() != '/') base += '/';
  // A large folder's listing would be moved a dozen times as it grows; the folder's own size
  // tells roughly how many names it holds (some 70 bytes a name on ext4, 20 on tmpfs).
  struct stat st;
  if (::fstat(::dirfd(dir.get()), &st) == 0 && st.st_size > 0)
    out.reserve(std::min<std::size_t>(static_cast<std::size_t>(st.st_size) / 64, std::size_t{1} << 20));
  while (dirent* entry = ::readdir(dir.get())) {
    std::string_view name = entry->d_name;
    if (name.starts_with(".") || !has_cbz_extension(name) || !is_valid_utf8(name)) continue;
    CbzFile file;
    file.name = std::string(name);
    file.path.reserve(base.size() + name.size());
    file.path.append(base).append(name);
    out.push_back(std::move(file));
  }
  return out;
}

void describe_cbz_file(CbzFile& file) {
  struct stat st;
  int rc = file.folder_fd >= 0 ? ::fstatat(file.folder_fd, file.name.c_str(), &st, AT_SYMLINK_NOFOLLOW)
                               : ::lstat(file.path.c_str(), &st);
  if (rc != 0) return;
  file.size = static_cast<uint64_t>(st.st_size);
  file.mtime = st.st_mtim.tv_sec >= 0 ? static_cast<uint64_t>(st.st_mtim.tv_sec) : 0;
  file.plain = !S_ISLNK(st.st_mode);
}

std::vector<CbzFile> cbz_files(const fs::path& folder) {
  auto files = cbz_names(folder);
  for (auto& f : files) describe_cbz_file(f);
  return files;
}

Result<std::vector<std::string>> list_library_files(const std::string& workspace) {
  fs::path library = fs::path(expand_home(workspace)) / "library";
  struct stat st;
  if (::stat(library.c_str(), &st) != 0) return std::vector<std::string>{};
  DirHandle dir(::opendir(library.c_str()));
  if (!dir) return fail(os_error_text(errno));
  std::vector<std::string> names;
  while (dirent* entry = ::readdir(dir.get())) {
    std::string_view name = entry->d_name;
    if (has_cbz_extension(name) && is_valid_utf8(name)) names.emplace_back(name);
  }
  std::stable_sort(names.begin(), names.end());
  return names;
}

}  // namespace kobarin
