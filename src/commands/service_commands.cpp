#include "commands/table.h"

namespace kobarin {

void register_service_commands(CommandTable& table) { (void)table; }

}  // namespace kobarin
