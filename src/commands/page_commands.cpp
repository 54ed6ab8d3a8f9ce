#include "commands/table.h"

namespace kobarin {

void register_page_commands(CommandTable& table) { (void)table; }

}  // namespace kobarin
