#include <sys/stat.h>

#include "core/json.h"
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

// A book goes to the Trash before its translation. Between the two moves a note in the
// workspace names both, so that a run killed there (nothing answers, no Undo is offered) is
// finished by the next start: the translation follows its book.
fs::path trash_note_path(const fs::path& workspace) { return workspace / kTrashNoteName; }
constexpr uintmax_t kMaxTrashNoteBytes = 16 << 10;

void write_trash_note(const fs::path& workspace, const std::string& book, const std::string& translation) {
  Json note = Json::object();
  note["book"] = book;
  note["translation"] = translation;
  // Without the note (a full disk) the move goes on as it always did. Only a kill is to be
  // outlived here, so the note needn't reach the disk before the moves.
  if (write_file_atomic(trash_note_path(workspace), to_compact_json(note), 0644, Flush::Skip))
    remove_stale_temp_files(trash_note_path(workspace));
}

void remove_trash_note(const fs::path& workspace) {
  std::error_code ec;
  fs::remove(trash_note_path(workspace), ec);
}

}  // namespace

void finish_interrupted_trash(const std::string& workspace) {
  const fs::path ws = expand_home(workspace);
  std::error_code ec;
  const auto size = fs::file_size(trash_note_path(ws), ec);
  if (ec) return;
  // Two file names fit in far less; anything larger isn't a note of ours.
  if (size > kMaxTrashNoteBytes) {
    remove_trash_note(ws);
    return;
  }
  auto text = read_file(trash_note_path(ws));
  if (!text) return;
  Json note = Json::parse(*text, nullptr, false);
  auto field = [&](const char* key) -> std::string {
    return note.is_object() && note.contains(key) && note[key].is_string() ? note[key].get<std::string>() : "";
  };
  auto book = join_checked(ws / "library", field("book"));
  auto translation = join_checked(ws / "translated", field("translation"));
  if (book && translation && !entry_exists(*book) && entry_exists(*translation) &&
      preview_path_ok(translation->string()))
    // Kept for the next start when the Trash refuses it now.
    if (!platform::move_to_trash(*translation)) return;
  remove_trash_note(ws);
}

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

  // A run killed before left a note; its translation goes first, before a new note replaces it.
  finish_interrupted_trash(ws.string());
  std::optional<fs::path> translation;
  if (with_translation) {
    translation = join_checked(ws / "translated", translated_name(file)).value_or(fs::path());
    if (translation->empty() || !entry_exists(*translation)) translation.reset();
  }
  if (translation) write_trash_note(ws, file, translation->filename().string());

  auto trashed = move(*book);
  if (!trashed) {
    if (translation) remove_trash_note(ws);
    return trashed.take_error();
  }

  if (translation) {
    auto moved = move(*translation);
    if (!moved) {
      // The book must not go without a way back. Put it back and report the failure; if
      // something took its place meanwhile, answer its Trash place so Undo still works.
      const bool back = !*trashed || put_back(**trashed, *book);
      remove_trash_note(ws);
      if (back) return moved.take_error();
      return as_text(*trashed);
    }
    remove_trash_note(ws);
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
