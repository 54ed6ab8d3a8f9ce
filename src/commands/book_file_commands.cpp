#include "commands/table.h"

namespace kobarin {

void register_book_file_commands(CommandTable& table) { (void)table; }

}  // namespace kobarin
