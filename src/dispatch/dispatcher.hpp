#pragma once

#include "dispatch/command_call.hpp"
#include "dispatch/command_table.hpp"
#include "host/app_handle.hpp"

namespace velko {

// Runs one call on the UI thread: a synchronous command replies before this
// returns (unless its worker answers later by itself); an asynchronous one is
// moved to the blocking pool and this returns at once. False when no command has the name (the bridge then rejects the
// call with `command_not_found_text`).
bool dispatch_command(const CommandTable& table, AppHandle& application, CommandCall call);

std::string command_not_found_text(std::string_view name);

}  // namespace velko
