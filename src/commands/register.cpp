/*
 * Fills the table module by module; since add() replaces an entry of the same name, a name used
 * twice would keep the later module's command.
 */
#include "commands/table.h"

namespace kobarin {

void register_all_commands(CommandTable& table) {
  register_settings_commands(table);
  register_setup_commands(table);
  register_service_commands(table);
  register_scan_commands(table);
  register_page_commands(table);
  register_book_file_commands(table);
  register_organizer_commands(table);
  register_tidy_commands(table);
  register_job_commands(table);
  register_rename_commands(table);
}

}  // namespace kobarin
