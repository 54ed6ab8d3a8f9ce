#include "commands/table.h"

namespace kobarin {

void register_setup_commands(CommandTable& table) { (void)table; }

}  // namespace kobarin
