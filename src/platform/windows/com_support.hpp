#pragma once
// What the COM-based backends share: the calling thread's apartment, error
// texts of HRESULTs, and lower case of the system's UTF-16 texts.

#include <windows.h>

#include <string>
#include <string_view>

namespace velko {

// Joins the calling thread to the multithreaded apartment; the result is
// ignored, as a thread already in an apartment keeps it.
void enter_multithreaded_apartment();

// The system's message for `result` followed by its code in hexadecimal,
// the way HRESULTs are looked up: "... (0x8889000A)".
std::string hresult_text(HRESULT result);

// Lower case of UTF-16 text, by the system's rules (not only ASCII).
std::wstring lower_wide(std::wstring_view text);

}  // namespace velko
