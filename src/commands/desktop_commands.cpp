// Rows of desktop perception and control (capture, injection, recorder, media).

#include "commands/all_commands.hpp"

namespace velko {

void register_desktop_commands(CommandTable& table) { (void)table; }

}  // namespace velko
