#pragma once
// System error texts as the program shows them: the system's message, in
// Spanish, followed by " (os error N)".

#include <string>
#include <system_error>

namespace velko {

std::string os_error_text(const std::error_code& error);
std::string os_error_text(int errno_value);

}  // namespace velko
