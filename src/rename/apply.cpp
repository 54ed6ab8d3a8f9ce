#include <algorithm>
#include <atomic>
#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>
#include <unordered_set>

#include "core/text.h"
#include "core/workspace.h"
#include "library/book_key.h"
#include "library/lang.h"
#include "library/scan.h"
#include "platform/platform.h"
#include "rename/rename.h"

namespace kobarin {

namespace {

// The longest file name the file systems we run on take, in bytes.
constexpr std::size_t kMaxNameBytes = 255;
constexpr std::size_t kMovesNamedInError = 10;

struct Move {
  fs::path from, to;
  std::string from_name, to_name;
  bool in_library = false;  // a library book: its work folder follows it
  bool same_file = false;   // only the letter case changes, on a volume that ignores case
};

// One book of a folder listing, with what an edition is recognised by.
struct Listed {
  std::string name;
  std::optional<std::string> tag;
  bool in_library = false;
};

// Books by lower-cased base name, library books before translations, each folder in its
// listing order: finding a work's editions is one lookup, not a walk over the library.
using EditionIndex = std::unordered_map<std::string, std::vector<Listed>>;

void add_listing(EditionIndex& index, const fs::path& folder, bool in_library) {
  for (auto& file : cbz_names(folder)) {
    SplitLang split = split_lang(file_stem(file.name));
    index[to_lower_full(split.name)].push_back(Listed{std::move(file.name), std::move(split.tag), in_library});
  }
}

bool reaches_elsewhere(std::string_view name) {
  return name.find('/') != std::string_view::npos || name.find('\0') != std::string_view::npos || name == "." ||
         name == "..";
}

bool ends_with_cbz_any_case(std::string_view name) {
  if (name.size() < 4) return false;
  std::string_view ext = name.substr(name.size() - 4);
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return ext[0] == '.' && lower(ext[1]) == 'c' && lower(ext[2]) == 'b' && lower(ext[3]) == 'z';
}

// A code point the eye doesn't see but a file name keeps: C0 and C1 controls, DEL, and the
// bidi embeddings, overrides and isolates, which make a name read as another one.
bool invisible_control(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

// Valid UTF-8 is taken for granted (checked before).
bool holds_invisible_control(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    auto b = static_cast<unsigned char>(s[i]);
    int len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    char32_t c = len == 1 ? b : b & (0x7F >> len);
    for (int k = 1; k < len && i + k < s.size(); ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    if (invisible_control(c)) return true;
    i += static_cast<std::size_t>(len);
  }
  return false;
}

enum class NameProblem { None, Invalid, TooLong, Hidden, NotCbz, Control };

// A name from a model's reply or the page: one plain file name that the file system takes,
// that still names a book once the extension is gone, that the library shows (not hidden,
// ending in ".cbz") and that reads as what it is.
NameProblem target_problem(std::string_view name) {
  if (name.size() > kMaxNameBytes) return NameProblem::TooLong;
  if (reaches_elsewhere(name) || !is_valid_utf8(name)) return NameProblem::Invalid;
  std::string_view bare = name;
  if (ends_with_cbz_any_case(bare)) bare.remove_suffix(4);
  if (trim_unicode(bare).empty()) return NameProblem::Invalid;
  if (name.front() == '.') return NameProblem::Hidden;
  if (!ends_with_cbz_any_case(name)) return NameProblem::NotCbz;
  if (holds_invisible_control(name)) return NameProblem::Control;
  return NameProblem::None;
}

// The name as the message shows it: controls as "?", so the message reads in one line and one
// direction, and no longer than a message should be.
std::string shown_name(std::string_view name) {
  constexpr std::size_t kShownBytes = 80;
  std::string shown = utf8_lossy(name);
  std::string out;
  for (std::size_t i = 0; i < shown.size();) {
    auto b = static_cast<unsigned char>(shown[i]);
    std::size_t len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    std::string_view one(shown.data() + i, std::min(len, shown.size() - i));
    if (out.size() + one.size() > kShownBytes) {
      out += "…";
      break;
    }
    out += holds_invisible_control(one) ? std::string_view("?") : one;
    i += len;
  }
  return out;
}

Error invalid_name(std::string_view name, NameProblem problem = NameProblem::Invalid) {
  std::string text = "“" + shown_name(name) + "” isn't a valid book name.";
  switch (problem) {
    case NameProblem::TooLong: text += " A file name can have at most 255 bytes."; break;
    case NameProblem::Hidden: text += " A name that starts with “.” would hide the book."; break;
    case NameProblem::NotCbz: text += " A book's name ends in “.cbz”."; break;
    case NameProblem::Control: text += " Line breaks, tabs and other invisible control characters can't be in it."; break;
    default: break;
  }
  return fail(std::move(text));
}

std::optional<struct stat> lstat_of(const fs::path& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  return st;
}

std::string lowered(const fs::path& path) { return to_lower_full(path.string()); }

// What a folder holds, read once: a batch of thousands of books asks about each name, and one
// pass over the folder costs less than a question per name. The moves don't rely on it (none
// replaces a file), so a change after the reading can only make a move fail, never lose a book.
class FolderNames {
 public:
  explicit FolderNames(const fs::path& folder) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
      std::string name = it->path().filename().string();
      lowered_.insert(to_lower_full(name));
      names_.insert(std::move(name));
    }
    complete_ = !ec;
  }
  // No: nothing of that name. Maybe: the name, or one that differs only in letter case (the
  // same entry on a volume that ignores case), or the folder couldn't be read.
  enum class Answer { No, Yes, Maybe };
  Answer holds(const std::string& name) const {
    if (!complete_) return Answer::Maybe;
    if (names_.contains(name)) return Answer::Yes;
    return lowered_.contains(to_lower_full(name)) ? Answer::Maybe : Answer::No;
  }

 private:
  std::unordered_set<std::string> names_, lowered_;
  bool complete_ = false;
};

class Planner {
 public:
  Planner(const RenameFolders& folders, const FolderNames& library, const FolderNames& translated,
          const std::vector<RenamePair>& pairs, bool all_editions)
      : folders_(folders), library_(library), translated_(translated) {
    for (const auto& p : pairs)
      if (!p.original.empty() && !p.suggested.empty() && p.original != p.suggested) {
        kept_.push_back(&p);
        originals_.insert(p.original);
      }
    if (all_editions) {
      add_listing(editions_, folders.library, true);
      add_listing(editions_, folders.translated, false);
    }
  }

  Result<std::vector<Move>> plan() {
    for (const RenamePair* p : kept_) {
      bool translated = starts_with(p->original, kTranslatedKeyPrefix);
      std::string_view source = p->original;
      if (translated) source.remove_prefix(kTranslatedKeyPrefix.size());
      std::string_view target = p->suggested;
      if (starts_with(target, kTranslatedKeyPrefix)) target.remove_prefix(kTranslatedKeyPrefix.size());
      if (reaches_elsewhere(source)) return invalid_name(target);
      if (NameProblem problem = target_problem(target); problem != NameProblem::None) return invalid_name(target, problem);
      if (source == target) continue;
      const fs::path& folder = translated ? folders_.translated : folders_.library;
      fs::path from = folder / std::string(source);
      // A book that is gone (renamed or trashed since the list was made) has nothing to follow.
      auto listed = (translated ? translated_ : library_).holds(std::string(source));
      if (listed == FolderNames::Answer::No || (listed == FolderNames::Answer::Maybe && !path_exists(from))) continue;
      if (planned_.contains(from.string())) continue;
      add(std::move(from), folder / std::string(target), std::string(source), std::string(target), !translated);
      add_editions(source, target);
    }
    return std::move(moves_);
  }

 private:
  void add(fs::path from, fs::path to, std::string from_name, std::string to_name, bool in_library) {
    planned_.insert(from.string());
    moves_.push_back(Move{std::move(from), std::move(to), std::move(from_name), std::move(to_name), in_library});
  }

  void add_editions(std::string_view source, std::string_view target) {
    std::string source_base = split_lang(file_stem(source)).name;
    std::string target_base = split_lang(file_stem(target)).name;
    // Only the tag or the extension changes: the other editions keep their names.
    if (source_base == target_base) return;
    auto found = editions_.find(to_lower_full(source_base));
    if (found == editions_.end()) return;
    for (const Listed& book : found->second) {
      // A book of the batch is renamed by its own request, never as another's edition.
      if (originals_.contains(book.in_library ? book.name : std::string(kTranslatedKeyPrefix) + book.name)) continue;
      std::string new_name = book.tag ? target_base + " " + *book.tag + ".cbz" : target_base + ".cbz";
      if (new_name == book.name) continue;
      const fs::path& folder = book.in_library ? folders_.library : folders_.translated;
      fs::path from = folder / book.name;
      if (planned_.contains(from.string())) continue;
      add(std::move(from), folder / new_name, book.name, new_name, book.in_library);
    }
  }

  const RenameFolders& folders_;
  const FolderNames& library_;
  const FolderNames& translated_;
  std::vector<const RenamePair*> kept_;
  std::unordered_set<std::string> originals_;
  EditionIndex editions_;
  std::unordered_set<std::string> planned_;
  std::vector<Move> moves_;
};

// Every move is checked before the first one is made, so a batch that can't be done whole
// touches nothing.
Status check(const RenameFolders& folders, const FolderNames& library, const FolderNames& translated,
             std::vector<Move>& moves) {
  std::unordered_set<std::string> targets;
  targets.reserve(moves.size());
  for (Move& m : moves) {
    if (NameProblem problem = target_problem(m.to_name); problem != NameProblem::None)
      return invalid_name(m.to_name, problem);
    bool in_translated = m.to.parent_path() == folders.translated;
    auto exists_error = [&] {
      const char* folder = in_translated ? "translated" : "library";
      return fail("“" + m.to_name + "” already exists in " + folder + "/. Pick a different name.");
    };
    std::string target_key = lowered(m.to);
    auto listed = (in_translated ? translated : library).holds(m.to_name);
    if (auto there = listed == FolderNames::Answer::No ? std::nullopt : lstat_of(m.to)) {
      // A name that differs only in letter case may already "exist" on a volume that ignores
      // case; it is the same book then. Another book under that name is never replaced.
      auto here = lstat_of(m.from);
      bool same = here && here->st_dev == there->st_dev && here->st_ino == there->st_ino;
      if (!same || lowered(m.from) != target_key) return exists_error();
      m.same_file = true;
    }
    if (!targets.insert(std::move(target_key)).second) return exists_error();
  }
  return {};
}

// A case-only rename on a volume that ignores case: the volume sees the target as taken (it is
// the book itself), so the book steps aside under a name of its own first.
Status rename_letter_case(const Move& m) {
  static std::atomic<unsigned> counter{0};
  fs::path aside = m.from.parent_path() /
                   ("kobarin-renaming-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + ".cbz");
  if (auto s = platform::rename_no_replace(m.from, aside); !s) return s;
  auto s = platform::rename_no_replace(aside, m.to);
  if (s) return s;
  if (platform::rename_no_replace(aside, m.from)) return s;
  return fail(s.error() + "; the book is now “" + aside.filename().string() + "”");
}

void move_work_folder(const fs::path& jobs, const FolderNames& work, std::string_view from_name,
                      std::string_view to_name) {
  std::string from_stem(file_stem(from_name));
  if (work.holds(from_stem) == FolderNames::Answer::No) return;
  auto from = join_checked(jobs, from_stem);
  auto to = join_checked(jobs, file_stem(to_name));
  if (!from || !to) return;
  struct stat st;
  if (::stat(from->c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || lstat_of(*to)) return;
  // The book is already renamed; a work folder that can't follow costs only a re-translation.
  (void)platform::rename_no_replace(*from, *to);
}

}  // namespace

std::string_view file_stem(std::string_view name) {
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || name == "..") return name;
  return name.substr(0, dot);
}

Result<std::vector<std::string>> rename_books(const RenameFolders& folders, const std::vector<RenamePair>& pairs,
                                              bool all_editions, const BeforeMoveHook& before_move) {
  FolderNames library(folders.library), translated(folders.translated);
  auto planned = Planner(folders, library, translated, pairs, all_editions).plan();
  if (!planned) return planned.take_error();
  std::vector<Move>& moves = *planned;
  if (auto s = check(folders, library, translated, moves); !s) return s.take_error();
  std::optional<FolderNames> work;

  std::vector<std::string> done;
  done.reserve(moves.size());
  for (std::size_t i = 0; i < moves.size(); ++i) {
    const Move& m = moves[i];
    if (before_move) before_move(i, m.from, m.to);
    Status s = m.same_file ? rename_letter_case(m) : platform::rename_no_replace(m.from, m.to);
    if (!s) {
      std::string text = "Couldn't rename “" + m.from_name + "”: " + s.error();
      // Whatever was moved before stays moved; the user must learn which books those are, in
      // a message that still fits a dialog after thousands of moves.
      if (!done.empty()) {
        text += "\nAlready renamed: ";
        const std::size_t shown = std::min(done.size(), kMovesNamedInError);
        for (std::size_t d = 0; d < shown; ++d) text += (d ? " · " : "") + done[d];
        if (done.size() > shown) text += " and " + std::to_string(done.size() - shown) + " more";
      }
      return fail(std::move(text));
    }
    done.push_back(m.from_name + " → " + m.to_name);
    if (m.in_library) {
      if (!work) work.emplace(folders.jobs);
      move_work_folder(folders.jobs, *work, m.from_name, m.to_name);
    }
  }
  return done;
}

Result<std::vector<std::string>> apply_renames(const std::string& workspace, const std::vector<Json>& renames,
                                               std::optional<bool> all_editions) {
  fs::path ws = expand_home(workspace);
  RenameFolders folders{ws / "library", ws / "translated", system_dir(ws.string()) / "jobs"};
  auto text_at = [](const Json& row, const char* key) {
    return row.is_object() && row.contains(key) && row[key].is_string() ? row[key].get<std::string>() : std::string();
  };
  std::vector<RenamePair> pairs;
  pairs.reserve(renames.size());
  for (const auto& row : renames) pairs.push_back(RenamePair{text_at(row, "original"), text_at(row, "suggested")});
  return rename_books(folders, pairs, all_editions.value_or(false));
}

}  // namespace kobarin
