#pragma once
// The desktop launcher on Windows: ShellExecuteExW for addresses, documents
// and installed applications, explorer for showing an item in its folder,
// CreateProcessW with a quoted argument list for programs. No command goes
// through cmd.exe: an argument is only ever data for the program it is for.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/launcher.hpp"

namespace velko {

std::shared_ptr<Launcher> make_windows_launcher();

// One argument written so that CommandLineToArgvW, and the C runtime's own
// parser, give it back unchanged: as it is when it holds no blank, tab, line
// break or double quote; otherwise in double quotes, with each double quote
// and the backslashes right before one or before the closing quote doubled
// up as those parsers undo.
std::wstring quote_windows_argument(std::wstring_view argument);

// A whole command line: the program in double quotes (the parsers take the
// first word up to the next quote, without escapes), then each argument
// quoted as above. None when the program holds a double quote or any part a
// NUL: no command line can carry those.
std::optional<std::wstring> windows_command_line(std::wstring_view program, const std::vector<std::wstring>& arguments);

// What explorer is started with to show `path`, its slashes turned into
// backslashes: a folder as its one ordinary argument, anything else as the
// verbatim argument /select,"<path>". None for a path with a double quote,
// which no Windows path holds.
std::optional<std::wstring> reveal_command_line(std::wstring_view explorer, std::wstring_view path, bool folder);

// The installed application a plain name stands for, letter case aside: the
// App Paths entry "<name>.exe" of the user, then of the machine (a file that
// exists), else a Start-menu shortcut "<name>.lnk" in `start_menu_folders`
// (the earlier folder first, three levels deep). None for a name that is
// not a plain file name. Nothing else on the search path is ever started:
// a name like "shutdown" must not run whatever program holds it.
std::optional<std::filesystem::path> find_installed_application(
    std::wstring_view name, const std::vector<std::filesystem::path>& start_menu_folders);

}  // namespace velko
