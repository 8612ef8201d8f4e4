// Rows of the microphone recorder.

#include "commands/all_commands.hpp"

namespace velko {

void register_recorder_commands(CommandTable& table) { (void)table; }

}  // namespace velko
