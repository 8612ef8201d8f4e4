#pragma once
// Every row of the command table. Each subsystem registers its own rows; the
// program and the harness build the same table.

#include "dispatch/command_table.hpp"

namespace velko {

void register_shell_commands(CommandTable& table);     // shell_commands.cpp
void register_control_commands(CommandTable& table);   // control_commands.cpp
void register_recorder_commands(CommandTable& table);  // recorder_commands.cpp
void register_file_commands(CommandTable& table);      // file_commands.cpp
void register_document_commands(CommandTable& table);  // document_commands.cpp
void register_sheet_commands(CommandTable& table);     // sheet_commands.cpp
void register_google_commands(CommandTable& table);    // google_commands.cpp
void register_session_commands(CommandTable& table);   // session_commands.cpp
void register_media_commands(CommandTable& table);     // media_commands.cpp

CommandTable build_command_table();

}  // namespace velko
