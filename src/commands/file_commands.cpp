// Rows of file tasks, folders, saved items and the chat log.

#include "commands/all_commands.hpp"

namespace velko {

void register_file_commands(CommandTable& table) { (void)table; }

}  // namespace velko
