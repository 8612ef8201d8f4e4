#pragma once
// Every row of the command table. Each subsystem registers its own rows; the
// program and the harness build the same table.

#include "commands/command_table.hpp"

namespace velko {

void register_shell_commands(CommandTable& table);     // shell_commands.cpp
void register_desktop_commands(CommandTable& table);   // desktop_commands.cpp
void register_file_commands(CommandTable& table);      // file_commands.cpp
void register_document_commands(CommandTable& table);  // document_commands.cpp

CommandTable build_command_table();

}  // namespace velko
