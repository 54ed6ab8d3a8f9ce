#include "commands/table.h"

namespace kobarin {

void register_scan_commands(CommandTable& table) { (void)table; }

}  // namespace kobarin
