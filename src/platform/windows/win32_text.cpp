/*
 * Appends the number to win::error_text's message, so code 5 ends in "(os error 5)".
 */
#include "platform/windows/win32_text.hpp"

#include <fmt/format.h>

namespace velko {

std::string windows_error_text(DWORD code) { return fmt::format("{} (os error {})", win::error_text(code), code); }

std::string last_error_text() { return windows_error_text(::GetLastError()); }

}  // namespace velko
