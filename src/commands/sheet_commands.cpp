// Rows of spreadsheets.

#include "commands/all_commands.hpp"

namespace velko {

void register_sheet_commands(CommandTable& table) { (void)table; }

}  // namespace velko
