/*
 * Registers the commands that read, save and create the application's configuration, all on the
 * caller's thread.
 */
#include "commands/table.h"
#include "core/settings.h"
#include "core/workspace.h"

namespace kobarin {

void register_settings_commands(CommandTable& table) {
  table.add("bootstrap", Mode::Sync, [](Call&) -> Result<Json> {
    auto config = bootstrap();
    // Having no configuration is a normal answer here, sent as null and not as an error, so the
    // caller has to check for it before reading fields.
    return config ? to_json(*config) : Json(nullptr);
  });
  table.add("load_config", Mode::Sync, [](Call&) -> Result<Json> { return to_json(load_config()); });
  table.add("save_config", Mode::Sync, [](Call& c) -> Result<Json> {
    auto config = c.args.get<KobarinConfig>("config");
    if (c.args.failed()) return c.args.error();
    return to_answer(save_config(config));
  });
  table.add("init_workspace", Mode::Sync, [](Call& c) -> Result<Json> {
    auto workspace = c.args.get<std::string>("workspace");
    // Passed on as an optional, so init_workspace itself decides what applies when no path is
    // given.
    auto system_path = c.args.get<std::optional<std::string>>("systemPath");
    if (c.args.failed()) return c.args.error();
    auto config = init_workspace(workspace, system_path);
    if (!config) return config.take_error();
    return to_json(*config);
  });
}

}  // namespace kobarin
