/*
 * Registers the commands that set up a workspace and report on its state. The setup answers on the
 * caller's thread; the check and the report use the blocking pool, so the window stays responsive
 * meanwhile.
 */
#include "commands/table.h"
#include "setup/setup.h"

namespace kobarin {

void register_setup_commands(CommandTable& table) {
  table.add("setup_workspace", Mode::Sync, [](Call& c) -> Result<Json> {
    auto workspace = c.args.get<std::string>("workspace");
    auto plugins = c.args.get<std::vector<std::string>>("plugins");
    if (c.args.failed()) return c.args.error();
    return to_answer(setup_workspace(c.app, workspace, plugins));
  });
  table.add("check_setup", Mode::Background, [](Call& c) -> Result<Json> {
    auto workspace = c.args.get<std::string>("workspace");
    if (c.args.failed()) return c.args.error();
    // There is no error branch: apart from a bad argument or an exception, what is wrong with a
    // setup has to be told inside the answer.
    return to_json(check_setup(c.app, workspace));
  });
  table.add("diagnostic_report", Mode::Background, [](Call& c) -> Result<Json> {
    auto workspace = c.args.get<std::string>("workspace");
    if (c.args.failed()) return c.args.error();
    return Json(diagnostic_report(c.app, workspace));
  });
}

}  // namespace kobarin
