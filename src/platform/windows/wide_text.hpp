#pragma once
// UTF-8 (the program's text) to and from UTF-16 (the Windows calls' text),
// and the system's message for an error code.

#include <string>
#include <string_view>

namespace velko::win {

// Invalid input is replaced (U+FFFD), never dropped.
std::wstring to_wide(std::string_view text);
std::string from_wide(std::wstring_view text);

// FormatMessageW's text for a Win32 error code (GetLastError), without the
// line break it ends with; "error <code>" when the system has none.
std::string error_text(unsigned long code);

}  // namespace velko::win
