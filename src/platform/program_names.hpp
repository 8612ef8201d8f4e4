#pragma once
// Programs named the way the Windows tables name them ("chrome.exe",
// "spotify.exe"), matched against the executables of this system.

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velko {

// The Linux executable file names of a program the tables name as on
// Windows: the name itself without ".exe", and for the browsers their Linux
// binaries as well ("chrome.exe" is "chrome" and "chromium").
std::vector<std::string> linux_program_names(std::string_view windows_name);

// Whether `exe`, a lower-cased Linux executable file name, is one of the
// programs `windows_names` names.
bool linux_program_matches(std::string_view exe, std::span<const std::string_view> windows_names);

}  // namespace velko
