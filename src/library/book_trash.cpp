#include <sys/stat.h>

#include "core/workspace.h"
#include "library/book_files.h"
#include "library/book_key.h"
#include "library/lang.h"
#include "library/page_server.h"
#include "platform/platform.h"

namespace kobarin {

namespace {

bool entry_exists(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0;
}

// The translation engine's work folder for a library book; errors are of no consequence.
void remove_work_folder(const fs::path& workspace, const std::string& book_file) {
  if (!check_file_name(book_file)) return;
  auto folder = join_checked(system_dir(workspace.string()) / "jobs", fs::path(book_file).stem().string());
  if (!folder) return;
  std::error_code ec;
  fs::remove_all(*folder, ec);
}

std::optional<std::string> as_text(const std::optional<fs::path>& p) {
  if (!p) return std::nullopt;
  return p->string();
}

// The book is back where it was, or it stays in the Trash when anything else took its place.
bool put_back(const fs::path& trashed, const fs::path& original) {
  if (!platform::rename_no_replace(trashed, original)) return false;
  platform::forget_trashed(trashed);
  return true;
}

}  // namespace

Result<std::optional<fs::path>> move_to_trash(const fs::path& path) {
  auto r = platform::move_to_trash(path);
  if (!r) return fail(kTrashFailed);
  return *r;
}

Result<std::optional<std::string>> trash_book(const std::string& workspace, const std::string& file,
                                              bool with_translation) {
  return trash_book(workspace, file, with_translation, [](const fs::path& p) { return move_to_trash(p); });
}

Result<std::optional<std::string>> trash_book(const std::string& workspace, const std::string& file,
                                              bool with_translation, const TrashMover& move) {
  const fs::path ws = expand_home(workspace);
  auto book = join_checked(ws / "library", file);
  if (!book || !preview_path_ok(book->string()) || !path_exists(*book)) return fail(kNotALibraryBook);

  auto trashed = move(*book);
  if (!trashed) return trashed.take_error();

  if (with_translation) {
    auto translation = join_checked(ws / "translated", translated_name(file));
    if (translation && entry_exists(*translation)) {
      if (auto moved = move(*translation); !moved) {
        // The book must not go without a way back. Put it back and report the failure; if
        // something took its place meanwhile, answer its Trash place so Undo still works.
        if (!*trashed || put_back(**trashed, *book)) return moved.take_error();
        return as_text(*trashed);
      }
    }
  }
  remove_work_folder(ws, file);
  return as_text(*trashed);
}

Result<std::optional<std::string>> trash_translation(const std::string& workspace, const std::string& file,
                                                     const std::string& source) {
  const fs::path ws = expand_home(workspace);
  auto path = join_checked(ws / "translated", file);
  if (!path || !preview_path_ok(path->string()) || !path_exists(*path)) return fail(kNotATranslation);
  auto trashed = move_to_trash(*path);
  if (!trashed) return trashed.take_error();
  // The engine names its work folder after the library book it translated.
  remove_work_folder(ws, source);
  return as_text(*trashed);
}

uint64_t restore_trashed(const std::string& workspace, const std::vector<TrashedItem>& items) {
  uint64_t count = 0;
  for (const auto& [trash_text, key] : items) {
    if (trash_text.find('\0') != std::string::npos) continue;
    const fs::path trashed(trash_text);
    if (!platform::is_in_trash(trashed)) continue;
    auto dest = book_path(workspace, key);
    if (!dest || !preview_path_ok(dest->string()) || entry_exists(*dest)) continue;
    // Never replaces a file that appears at the destination after the test above.
    if (!platform::rename_no_replace(trashed, *dest)) continue;
    platform::forget_trashed(trashed);
    ++count;
  }
  return count;
}

}  // namespace kobarin
