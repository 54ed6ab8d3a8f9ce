/*
 * Registers the commands that look for things to tidy in a library, record the user's decisions
 * about them, and split wide covers. The two scans run on the task pool, send progress events
 * while they work, and answer with one JSON array at the end. The commands for decisions run on
 * the caller's thread, and splitting a cover goes through the serial lane.
 */
#include "commands/table.h"
#include "core/workspace.h"
#include "organizer/cover_check.h"
#include "organizer/decisions.h"
#include "organizer/organizer.h"

namespace kobarin {

namespace {

// Gives both scans' events the same shape: 40 of 200 becomes an object with done 40 and total 200.
// A key renamed here changes for organizer_progress and cover_progress alike.
Json scan_progress(uint64_t done, uint64_t total) {
  Json progress = Json::object();
  progress["done"] = done;
  progress["total"] = total;
  return progress;
}

}  // namespace

void register_organizer_commands(CommandTable& table) {
  table.add("organizer_scan", Mode::Async, [](Call& c) -> Result<Json> {
    auto workspace = c.args.get<std::string>("workspace");
    if (c.args.failed()) return c.args.error();
    App& app = c.app;
    // The scan gets a path with the home folder already expanded, while the decision commands
    // below hand their workspace on as it came. The callback may only use what lives as long as
    // the scan; it captures the App and nothing of the call.
    auto findings = organizer::scan(expand_home(workspace), [&app](uint64_t done, uint64_t total) {
      app.emit("organizer_progress", scan_progress(done, total));
    });
    // Starts as an array rather than null, so a scan without findings answers [].
    Json out = Json::array();
    for (const auto& f : findings) out.push_back(organizer::to_json(f));
    return out;
  });
  // The saved decisions are one small file: read and written on the spot.
  table.add("organizer_dismiss", Mode::Sync, [](Call& c) -> Result<Json> {
    auto workspace = c.args.get<std::string>("workspace");
    auto a = c.args.get<std::string>("a");
    auto b = c.args.get<std::string>("b");
    if (c.args.failed()) return c.args.error();
    return to_answer(organizer_dismiss(workspace, a, b));
  });
  table.add("organizer_keep_lang", Mode::Sync, [](Call& c) -> Result<Json> {
    auto workspace = c.args.get<std::string>("workspace");
    auto file = c.args.get<std::string>("file");
    if (c.args.failed()) return c.args.error();
    return to_answer(organizer_keep_lang(workspace, file));
  });
  table.add("ignored_count", Mode::Sync, [](Call& c) -> Result<Json> {
    auto workspace = c.args.get<std::string>("workspace");
    auto keys = c.args.get<std::vector<std::string>>("keys");
    if (c.args.failed()) return c.args.error();
    return Json(ignored_count(workspace, keys));
  });
  table.add("ignored_reset", Mode::Sync, [](Call& c) -> Result<Json> {
    auto workspace = c.args.get<std::string>("workspace");
    auto keys = c.args.get<std::vector<std::string>>("keys");
    if (c.args.failed()) return c.args.error();
    // Three outcomes stay apart: a failure is answered as an error, a success without a value as
    // null, and otherwise the value itself.
    auto reset = ignored_reset(workspace, keys);
    if (!reset) return reset.take_error();
    return json_or_null(*reset);
  });
  table.add("cover_scan", Mode::Async, [](Call& c) -> Result<Json> {
    auto workspace = c.args.get<std::string>("workspace");
    if (c.args.failed()) return c.args.error();
    App& app = c.app;
    auto covers = organizer::wide_covers(expand_home(workspace), [&app](uint64_t done, uint64_t total, uint64_t unreadable) {
      // The key is left out at zero, so its absence means that no book was skipped. With 40 of 200
      // done and 3 unreadable, the event carries done 40, total 200 and unreadable 3.
      Json progress = scan_progress(done, total);
      // Books that couldn't be looked at aren't wide covers either; the check says how many.
      if (unreadable > 0) progress["unreadable"] = unreadable;
      app.emit("cover_progress", progress);
    });
    Json out = Json::array();
    for (const auto& w : covers) out.push_back(organizer::to_json(w));
    return out;
  });
  // Serial because it works on a book's files: it waits for earlier moves and holds the
  // workspace's lock.
  table.add("split_cover", Mode::Serial, [](Call& c) -> Result<Json> {
    auto workspace = c.args.get<std::string>("workspace");
    auto file = c.args.get<std::string>("file");
    // No range is checked here; any number that decodes reaches split_cover.
    auto cut = c.args.get<double>("cut");
    auto first = c.args.get<std::string>("first");
    auto other = c.args.get<std::string>("other");
    if (c.args.failed()) return c.args.error();
    return to_answer(organizer::split_cover(c.app, workspace, file, cut, first, other));
  });
  table.add("cover_keep", Mode::Sync, [](Call& c) -> Result<Json> {
    auto workspace = c.args.get<std::string>("workspace");
    auto file = c.args.get<std::string>("file");
    if (c.args.failed()) return c.args.error();
    return to_answer(cover_keep(workspace, file));
  });
}

}  // namespace kobarin
