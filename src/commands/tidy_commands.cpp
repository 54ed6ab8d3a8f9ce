/*
 * Registers two commands: one scans a workspace and answers with its groups as a JSON array, the
 * other hands chosen keys to tidy_keep.
 */
#include "commands/table.h"
#include "organizer/decisions.h"
#include "tidy/tidy.h"

namespace kobarin {

void register_tidy_commands(CommandTable& table) {
  table.add("tidy_scan", Mode::AsyncBlocking, [](Call& c) -> Result<Json> {
    auto workspace = c.args.get<std::string>("workspace");
    // One check covers the reads above it, so a bad argument ends the command before the scan
    // starts.
    if (c.args.failed()) return c.args.error();
    auto groups = tidy_scan(workspace);
    if (!groups) return groups.take_error();
    Json out = Json::array();
    for (const auto& g : *groups) out.push_back(tidy::to_json(g));
    return out;
  });
  table.add("tidy_keep", Mode::Sync, [](Call& c) -> Result<Json> {
    auto workspace = c.args.get<std::string>("workspace");
    auto keys = c.args.get<std::vector<std::string>>("keys");
    if (c.args.failed()) return c.args.error();
    return to_answer(tidy_keep(workspace, keys));
  });
}

}  // namespace kobarin
