#include "commands/table.h"
#include "library/scan.h"

namespace kobarin {

void register_scan_commands(CommandTable& table) {
  table.add("list_library", Mode::Async, [](Call& c) -> Result<Json> {
    auto workspace = c.args.get<std::string>("workspace");
    if (c.args.failed()) return c.args.error();
    App& app = c.app;
    return read_library_json(workspace, [&app](uint64_t done, uint64_t total) {
      app.emit("library_progress", Json::array({done, total}));
    });
  });
  table.add("list_library_files", Mode::Background, [](Call& c) -> Result<Json> {
    auto workspace = c.args.get<std::string>("workspace");
    if (c.args.failed()) return c.args.error();
    return to_answer(list_library_files(workspace));
  });
}

}  // namespace kobarin
