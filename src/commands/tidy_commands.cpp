#include "commands/table.h"
#include "organizer/decisions.h"

namespace kobarin {

void register_tidy_commands(CommandTable& table) {
  table.add("tidy_keep", Mode::Sync, [](Call& c) -> Result<Json> {
    auto workspace = c.args.get<std::string>("workspace");
    auto keys = c.args.get<std::vector<std::string>>("keys");
    if (c.args.failed()) return c.args.error();
    return to_answer(tidy_keep(workspace, keys));
  });
}

}  // namespace kobarin
