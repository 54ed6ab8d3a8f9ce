#pragma once
// Renaming books with chat models: the prompts, the suggestions of one model or of several
// with a judge, the preview on a sample of the library, and applying renames on disk.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/ai.h"
#include "core/fs.h"
#include "core/json.h"
#include "core/result.h"
#include "core/settings.h"

namespace kobarin {

// A file name without its last extension ("a.b.cbz" gives "a.b"; ".cbz" and ".." stay whole).
std::string_view file_stem(std::string_view name);

// Prompts -------------------------------------------------------------------------------------
extern const std::string_view kDefaultRenameRules;
extern const std::string_view kReplyContract;
extern const std::string_view kJudgeText;

// The rules (the settings' own, or the default ones when blank), an empty line, `closing`.
std::string rename_system_text(const KobarinConfig& config, std::string_view closing);
// [default rules, reply contract]: what Settings shows as the editable and the fixed part.
std::pair<std::string, std::string> rename_prompt_parts();

// Suggestions -----------------------------------------------------------------------------------
inline constexpr std::size_t kBooksPerRequest = 20;

struct Suggestion {
  std::string name;               // without ".cbz"; empty when no model gave one
  std::vector<std::string> alts;  // the other names, best first
  bool check = false;             // the models disagreed
  std::size_t asked = 1;          // the models asked (judge mode: every one listed)
  std::size_t answered = 0;       // those of them that named this book
};

// One optional name per book, in order. `books` are descriptions as book_info gives them.
Result<std::vector<std::optional<std::string>>> ask(const Ai& ai, std::string_view model,
                                                    std::string_view system_text,
                                                    const std::vector<Json>& books);
// One suggestion per book: from one model, or from several and a judge where they disagree.
Result<std::vector<Suggestion>> suggest(const KobarinConfig& config, const std::vector<Json>& books);

// Commands.
Result<Json> get_rename_suggestions(const std::string& workspace, const std::vector<std::string>& files,
                                    const KobarinConfig& config);
Result<std::vector<std::string>> ai_models(const KobarinConfig& config);

// Preview ---------------------------------------------------------------------------------------
struct PreviewRow {
  std::string current;  // file stem
  std::string from;     // the ComicInfo title the model worked from
  std::string name;
  std::vector<std::string> alts;
  bool check = false;
};
Json to_json(const PreviewRow& row);

// The preview's own shuffle, so a sample is reproducible from its seed.
void shuffle_with_seed(std::vector<std::string>& items, uint64_t seed);
Result<std::vector<PreviewRow>> preview(const fs::path& library, uint64_t count, const KobarinConfig& config);
Result<std::vector<PreviewRow>> rename_preview(const std::string& workspace, uint64_t count,
                                               const KobarinConfig& config);

// Applying renames ------------------------------------------------------------------------------
struct RenameFolders {
  fs::path library;
  fs::path translated;
  fs::path jobs;  // the translation engine's work folders, one per library book stem
};

struct RenamePair {
  std::string original;   // book key
  std::string suggested;  // new file name; a leading "translated/" is ignored
};

// Called just before each move, with its place in the plan. Lets a test change the folder
// between the check and the moves, as another program could.
using BeforeMoveHook = std::function<void(std::size_t index, const fs::path& from, const fs::path& to)>;

// Plans every move (the book, and with `all_editions` its other editions and translations),
// checks them all, then moves; answers "old → new" per move made. No move ever replaces a file.
Result<std::vector<std::string>> rename_books(const RenameFolders& folders, const std::vector<RenamePair>& pairs,
                                              bool all_editions, const BeforeMoveHook& before_move = {});
Result<std::vector<std::string>> apply_renames(const std::string& workspace, const std::vector<Json>& renames,
                                               std::optional<bool> all_editions);

}  // namespace kobarin
