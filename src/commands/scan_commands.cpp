#include "commands/table.h"
#include "core/workspace.h"
#include "core/workspace_lock.h"
#include "library/book_files.h"
#include "library/scan.h"
#include "library/scan_ahead.h"
#include "organizer/cover_check.h"

namespace kobarin {

namespace {

// About 500 records a piece where the books come fast; where they come slowly (the first
// hundreds, while the threads reading them ahead get going) what there is goes every couple of
// milliseconds, so the page reads those while the scan goes on rather than all at its end. A
// small library's answer still comes whole: its first 60 records or so never go alone.
constexpr LibraryPieces kLibraryPieces{128 * 1024, std::chrono::microseconds(2000), 16 * 1024};

// Entering a workspace reads its library: first what moves killed half-way left there is put
// right, unless a move of this workspace runs now (here or in another copy), which may still
// be using it. The note of a move to the Trash is one file to look for; the cut files of a
// split are found by listing the whole library, which a start does once. Answers whether the
// repair was made.
enum class Repair { NoteOnly, All };
bool repair_leftovers(const std::string& workspace, Repair what) {
  WorkspaceLock lock = WorkspaceLock::take(workspace, WorkspaceLock::Wait::Try);
  if (lock.busy()) return false;
  finish_interrupted_trash(workspace);
  if (what == Repair::All) organizer::recover_cut_files(workspace);
  return true;
}

}  // namespace

void read_library_ahead(const std::string& workspace, const std::function<void(uint64_t, uint64_t)>& progress) {
  const std::string ws = expand_home(workspace);
  // The repair is made under the scan's watch: its answer is taken only when nothing in the
  // library changed since, so no repair made then would find anything new to put right.
  library_ahead().run(ws, progress, [&ws] { return repair_leftovers(ws, Repair::All); });
}

void register_scan_commands(CommandTable& table) {
  table.add("list_library", Mode::Async, [](Call& c) -> Result<Json> {
    auto workspace = c.args.get<std::string>("workspace");
    if (c.args.failed()) return c.args.error();
    App& app = c.app;
    const std::string ws = expand_home(workspace);
    repair_leftovers(ws, Repair::NoteOnly);
    // What the window's start read meanwhile, when the library is as that read (and the repair
    // made before it) found it; a repair just made is a change too. Its cut files were looked
    // for then, and none has come since.
    if (auto early = library_ahead().take(workspace)) {
      if (!c.pieces) return std::move(*early).whole();
      // Its pieces go to the page as the scan cut them.
      c.pieces->for_start();
      for (auto& piece : early->pieces) c.pieces->piece(std::move(piece));
      return std::move(early->rest);
    }
    repair_leftovers(ws, Repair::All);
    auto progress = [&app](uint64_t done, uint64_t total) {
      app.emit("library_progress", Json::array({done, total}));
    };
    if (!c.pieces) return read_library_json(workspace, progress);
    // The caller reads the first records while the scan writes the rest.
    return read_library_json(
        workspace, progress, [&c](std::string piece) { c.pieces->piece(std::move(piece)); }, kLibraryPieces);
  });
  table.add("list_library_files", Mode::Background, [](Call& c) -> Result<Json> {
    auto workspace = c.args.get<std::string>("workspace");
    if (c.args.failed()) return c.args.error();
    return to_answer(list_library_files(workspace));
  });
}

}  // namespace kobarin
