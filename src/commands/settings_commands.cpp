#include "commands/table.h"

namespace kobarin {

void register_settings_commands(CommandTable& table) { (void)table; }

}  // namespace kobarin
