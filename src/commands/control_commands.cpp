// Rows of screen capture, images and input injection.

#include "commands/all_commands.hpp"

namespace velko {

void register_control_commands(CommandTable& table) { (void)table; }

}  // namespace velko
