/*
 * Registers the command that lists a book's pages, on the blocking pool so that reading the file
 * doesn't hold up the window.
 */
#include "commands/table.h"
#include "library/page_server.h"

namespace kobarin {

void register_page_commands(CommandTable& table) {
  table.add("cbz_pages", Mode::Background, [](Call& c) -> Result<Json> {
    auto path = c.args.get<std::string>("path");
    if (c.args.failed()) return c.args.error();
    return to_answer(cbz_pages(path));
  });
}

}  // namespace kobarin
