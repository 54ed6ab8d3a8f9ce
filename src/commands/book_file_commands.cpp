/*
 * Registers the commands that import, open, reveal, trash, restore and tag books. The wrappers
 * share one path: they read their arguments from the call, check failed() once, and then hand
 * plain values to a library function whose result they encode as JSON. Because that check comes
 * before the library call, a request with a bad argument changes nothing on disk. Opening,
 * revealing and setting a tag answer on the caller's thread, while the other commands queue on the
 * serial lane.
 */
#include "commands/table.h"
#include "library/book_files.h"
#include "library/tags.h"

namespace kobarin {

namespace {

// A Trash place, or null when the platform couldn't tell where the file went.
Result<Json> trash_answer(const Result<std::optional<std::string>>& r) {
  // A failure stays an error here, so a null answer means that the call itself succeeded but has
  // no place to report.
  if (!r) return r.take_error();
  return json_or_null(*r);
}

}  // namespace

void register_book_file_commands(CommandTable& table) {
  table.add("import_books", Mode::Serial, [](Call& c) -> Result<Json> {
    auto workspace = c.args.get<std::string>("workspace");
    auto paths = c.args.get<std::vector<std::string>>("paths");
    if (c.args.failed()) return c.args.error();
    auto r = import_books(workspace, paths);
    if (!r) return r.take_error();
    return to_json(*r);
  });
  table.add("open_book", Mode::Sync, [](Call& c) -> Result<Json> {
    auto workspace = c.args.get<std::string>("workspace");
    auto file = c.args.get<std::string>("file");
    auto translated = c.args.get<bool>("translated");
    if (c.args.failed()) return c.args.error();
    return to_answer(open_book(workspace, file, translated));
  });
  table.add("reveal_in_finder", Mode::Sync, [](Call& c) -> Result<Json> {
    auto workspace = c.args.get<std::string>("workspace");
    auto files = c.args.get<std::vector<std::string>>("files");
    auto translated = c.args.get<bool>("translated");
    if (c.args.failed()) return c.args.error();
    return to_answer(reveal_in_finder(workspace, files, translated));
  });
  table.add("trash_book", Mode::Serial, [](Call& c) -> Result<Json> {
    auto workspace = c.args.get<std::string>("workspace");
    auto file = c.args.get<std::string>("file");
    auto with_translation = c.args.get<bool>("withTranslation");
    if (c.args.failed()) return c.args.error();
    return trash_answer(trash_book(workspace, file, with_translation));
  });
  table.add("trash_translation", Mode::Serial, [](Call& c) -> Result<Json> {
    auto workspace = c.args.get<std::string>("workspace");
    auto file = c.args.get<std::string>("file");
    auto source = c.args.get<std::string>("source");
    if (c.args.failed()) return c.args.error();
    return trash_answer(trash_translation(workspace, file, source));
  });
  table.add("restore_trashed", Mode::Serial, [](Call& c) -> Result<Json> {
    auto workspace = c.args.get<std::string>("workspace");
    // The whole list is decoded before anything is restored: when decoding fails, the call ends
    // with the error and no item has been put back.
    auto items = c.args.get<std::vector<TrashedItem>>("items");
    if (c.args.failed()) return c.args.error();
    return Json(restore_trashed(workspace, items));
  });
  // Sync, so it doesn't queue behind the serial lane, and run_command takes no workspace lock for
  // it.
  table.add("set_tag", Mode::Sync, [](Call& c) -> Result<Json> {
    auto workspace = c.args.get<std::string>("workspace");
    auto files = c.args.get<std::vector<std::string>>("files");
    // The type limits what set_tag can receive to 0 to 255; which of those values mean a colour is
    // left to set_tag.
    auto color = c.args.get<uint8_t>("color");
    auto on = c.args.get<bool>("on");
    if (c.args.failed()) return c.args.error();
    return to_answer(set_tag(workspace, files, color, on));
  });
  // Serial, unlike set_tag: a copy asked for after a move or an import waits until that one has
  // finished.
  table.add("copy_tags", Mode::Serial, [](Call& c) -> Result<Json> {
    auto workspace = c.args.get<std::string>("workspace");
    auto from = c.args.get<std::string>("from");
    auto to = c.args.get<std::string>("to");
    if (c.args.failed()) return c.args.error();
    return to_answer(copy_tags(workspace, from, to));
  });
}

}  // namespace kobarin
