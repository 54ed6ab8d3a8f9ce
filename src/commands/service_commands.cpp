/*
 * Registers small services of the desktop: the memory size, notifications and opening the
 * workspace's folders. All of them run on the caller's thread.
 */
#include "commands/table.h"
#include "setup/setup.h"

namespace kobarin {

namespace {

// One wrapper serves the four folder commands, which differ in name and function alone. The
// function pointer is captured by value, because the lambda lives on in the table after this call.
// It returns nothing, so the null answer says that it ran, not that a window opened.
void add_folder_command(CommandTable& table, const char* name, void (*open)(const std::string&)) {
  table.add(name, Mode::Sync, [open](Call& c) -> Result<Json> {
    auto workspace = c.args.get<std::string>("workspace");
    if (c.args.failed()) return c.args.error();
    open(workspace);
    return ok_null();
  });
}

}  // namespace

void register_service_commands(CommandTable& table) {
  table.add("system_memory_gb", Mode::Sync, [](Call&) -> Result<Json> { return Json(system_memory_gb()); });
  table.add("notify", Mode::Sync, [](Call& c) -> Result<Json> {
    auto title = c.args.get<std::string>("title");
    auto body = c.args.get<std::string>("body");
    if (c.args.failed()) return c.args.error();
    notify(title, body);
    return ok_null();
  });
  add_folder_command(table, "open_logs_dir", open_logs_dir);
  add_folder_command(table, "open_system_dir", open_system_dir);
  add_folder_command(table, "open_library_dir", open_library_dir);
  add_folder_command(table, "open_translated_dir", open_translated_dir);
}

}  // namespace kobarin
