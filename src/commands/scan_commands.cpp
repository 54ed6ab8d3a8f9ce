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
// be using it.
void repair_leftovers(const std::string& workspace) {
  WorkspaceLock lock = WorkspaceLock::take(workspace, WorkspaceLock::Wait::Try);
  if (lock.busy()) return;
  finish_interrupted_trash(workspace);
  organizer::recover_cut_files(workspace);
}

}  // namespace

void read_library_ahead(const std::string& workspace) {
  const std::string ws = expand_home(workspace);
  repair_leftovers(ws);
  library_ahead().run(ws);
}

void register_scan_commands(CommandTable& table) {
  table.add("list_library", Mode::Async, [](Call& c) -> Result<Json> {
    auto workspace = c.args.get<std::string>("workspace");
    if (c.args.failed()) return c.args.error();
    App& app = c.app;
    repair_leftovers(expand_home(workspace));
    // What the window's start read meanwhile, when the library is as that read found it (a
    // repair just made is a change too).
    if (auto early = library_ahead().take(workspace)) return std::move(*early);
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
