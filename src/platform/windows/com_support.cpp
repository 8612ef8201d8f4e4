/*
 * Thin wrappers over Win32 and COM calls that keep no state, so any thread may use them.
 */
#include "platform/windows/com_support.hpp"

#include <objbase.h>

#include <fmt/format.h>

#include "platform/windows/wide_text.hpp"

namespace velko {

void enter_multithreaded_apartment() { static_cast<void>(CoInitializeEx(nullptr, COINIT_MULTITHREADED)); }

std::string hresult_text(HRESULT result) {
  // Unsigned, so a failure code prints as eight hexadecimal digits and not as a negative number.
  const auto code = static_cast<unsigned long>(result);
  return fmt::format("{} (0x{:08X})", win::error_text(code), code);
}

std::wstring lower_wide(std::wstring_view text) {
  std::wstring out(text);
  // Lowers the copy in place, so the length stays the same.
  if (!out.empty()) CharLowerBuffW(out.data(), static_cast<DWORD>(out.size()));
  return out;
}

}  // namespace velko
