#pragma once
// What the COM-based backends share: the calling thread's apartment, error
// texts of HRESULTs, and UTF-8 of the system's UTF-16 texts.

#include <windows.h>

#include <string>
#include <string_view>

namespace velko {

// Joins the calling thread to the multithreaded apartment; the result is
// ignored, as a thread already in an apartment keeps it.
void enter_multithreaded_apartment();

// The system's message for `result` followed by " (0x8889000A)"; the code
// alone where the system has no message.
std::string hresult_text(HRESULT result);

// UTF-8 of UTF-16 units; unpaired surrogates become U+FFFD.
std::string utf8_of_wide(std::wstring_view text);

// Lower case of UTF-16 text, by the system's rules (not only ASCII).
std::wstring lower_wide(std::wstring_view text);

}  // namespace velko
