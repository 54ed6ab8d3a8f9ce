#pragma once
// Books as whole files: copying dropped files in, moving books and translations to the Trash
// and putting them back, opening and revealing them.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/fs.h"
#include "core/json.h"
#include "core/result.h"

namespace kobarin {

// The names copied in and the names left out because that name was already taken, each in
// the order of the dropped paths.
struct ImportResult {
  std::vector<std::string> added;
  std::vector<std::string> skipped;
};
Json to_json(const ImportResult& r);  // [added, skipped]

// [path in the Trash, book key]
using TrashedItem = std::pair<std::string, std::string>;

inline constexpr const char* kTrashFailed = "Couldn't move it to the Trash.";
inline constexpr const char* kNotALibraryBook = "That book isn't in this library.";
inline constexpr const char* kNotATranslation = "That translation isn't in this library.";

// Where the file now lies in the Trash, when the platform can tell.
Result<std::optional<fs::path>> move_to_trash(const fs::path& path);

Result<std::optional<std::string>> trash_book(const std::string& workspace, const std::string& file,
                                              bool with_translation);
// As above, with the move to the Trash given (tests put failures in its way).
using TrashMover = std::function<Result<std::optional<fs::path>>(const fs::path&)>;
Result<std::optional<std::string>> trash_book(const std::string& workspace, const std::string& file,
                                              bool with_translation, const TrashMover& move);
// Finishes a trash_book run that was killed between a book and its translation: the
// translation follows the book into the Trash. Run where no other move of the workspace runs.
void finish_interrupted_trash(const std::string& workspace);
inline constexpr const char* kTrashNoteName = ".kobarin-trash.json";
Result<std::optional<std::string>> trash_translation(const std::string& workspace, const std::string& file,
                                                     const std::string& source);
// The number of items put back; an item that fails a check or the move is left where it is.
uint64_t restore_trashed(const std::string& workspace, const std::vector<TrashedItem>& items);

Result<ImportResult> import_books(const std::string& workspace, const std::vector<std::string>& paths);

// The path of a bare file name in `library` or `translated`; an error for a name that isn't
// a single plain component.
Result<fs::path> book_file_path(const std::string& workspace, const std::string& file, bool translated);
// What reveal_in_finder hands to the platform: the folder alone, or the files inside it.
Result<std::vector<fs::path>> reveal_targets(const std::string& workspace, const std::vector<std::string>& files,
                                             bool translated);

Status open_book(const std::string& workspace, const std::string& file, bool translated);
Status reveal_in_finder(const std::string& workspace, const std::vector<std::string>& files, bool translated);

}  // namespace kobarin
