/*
 * Registers the commands that ask an AI service for models and names, preview renames and apply
 * them. Those that may wait for an answer occupy a thread of the blocking pool, and applying the
 * renames takes its turn on the serial lane. The AI configuration comes with the call rather than
 * from the saved settings.
 */
#include "commands/table.h"
#include "rename/rename.h"

namespace kobarin {

void register_rename_commands(CommandTable& table) {
  table.add("rename_prompt_parts", Mode::Sync, [](Call&) -> Result<Json> {
    auto [rules, contract] = rename_prompt_parts();
    // The caller tells the two texts apart by position alone, so their order is part of the
    // answer's format.
    return Json::array({rules, contract});
  });
  table.add("ai_models", Mode::AsyncBlocking, [](Call& c) -> Result<Json> {
    auto config = c.args.get<KobarinConfig>("config");
    if (c.args.failed()) return c.args.error();
    return to_answer(ai_models(config));
  });
  table.add("get_rename_suggestions", Mode::AsyncBlocking, [](Call& c) -> Result<Json> {
    auto workspace = c.args.get<std::string>("workspace");
    auto files = c.args.get<std::vector<std::string>>("files");
    auto config = c.args.get<KobarinConfig>("config");
    if (c.args.failed()) return c.args.error();
    // Returned without to_answer, since the function already gives a JSON result or an error.
    return get_rename_suggestions(workspace, files, config);
  });
  table.add("rename_preview", Mode::AsyncBlocking, [](Call& c) -> Result<Json> {
    auto workspace = c.args.get<std::string>("workspace");
    auto count = c.args.get<uint64_t>("count");
    auto config = c.args.get<KobarinConfig>("config");
    if (c.args.failed()) return c.args.error();
    auto rows = rename_preview(workspace, count, config);
    if (!rows) return rows.take_error();
    // One failure answers for the whole preview; otherwise the rows keep their order, and no rows
    // give [].
    Json out = Json::array();
    for (const auto& row : *rows) out.push_back(to_json(row));
    return out;
  });
  // Moves many files: answered like a synchronous command, never on the window's thread, and
  // never beside another command that moves books.
  table.add("apply_renames", Mode::Serial, [](Call& c) -> Result<Json> {
    auto workspace = c.args.get<std::string>("workspace");
    // The entries stay raw JSON, so their fields aren't checked before apply_renames reads them.
    auto renames = c.args.get<std::vector<Json>>("renames");
    // Left optional so that apply_renames can tell a missing choice from an explicit false.
    auto all_editions = c.args.get<std::optional<bool>>("allEditions");
    if (c.args.failed()) return c.args.error();
    return to_answer(apply_renames(workspace, renames, all_editions));
  });
}

}  // namespace kobarin
