/*
 * Starts from an empty table, hands that one table by reference to nine registration functions in
 * turn, and returns it filled.
 */
#include "commands/all_commands.hpp"

namespace velko {

CommandTable build_command_table() {
  CommandTable table;
  register_shell_commands(table);
  register_control_commands(table);
  register_recorder_commands(table);
  register_file_commands(table);
  register_document_commands(table);
  register_sheet_commands(table);
  register_google_commands(table);
  register_session_commands(table);
  register_media_commands(table);
  return table;
}

}  // namespace velko
