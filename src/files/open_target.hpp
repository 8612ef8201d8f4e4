#pragma once
// Opening what the user names: a web address, a path inside the home folder,
// or an installed program; and showing a permitted path in its folder.

#include <expected>
#include <string>
#include <string_view>

#include "host/app_handle.hpp"

namespace velko {

// Whether every character is allowed in a bare program name: letters and
// digits in the Unicode sense, blanks, "-" and "_".
bool is_program_name(std::string_view text);

std::expected<void, std::string> open_target(AppHandle& app, std::string_view target);

// Shows a path that the path guard allows in the file manager.
std::expected<void, std::string> reveal_path(AppHandle& app, std::string_view path);

}  // namespace velko
