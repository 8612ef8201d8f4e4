/*
 * Converts text in two steps, a first call that measures and a second that fills a string of
 * exactly that length, and uses the same conversion to return system error messages as UTF-8.
 */
#include "platform/windows/wide_text.hpp"

#include <windows.h>

#include <fmt/format.h>

namespace velko::win {

std::wstring to_wide(std::string_view text) {
  if (text.empty()) return {};
  // The size is passed explicitly, so the view needs no terminator and none is counted: "é" is 2
  // bytes here and gives a length of 1.
  const int size = static_cast<int>(text.size());
  const int length = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
  if (length <= 0) return {};
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), size, wide.data(), length);
  return wide;
}

std::string from_wide(std::wstring_view text) {
  if (text.empty()) return {};
  const int size = static_cast<int>(text.size());
  const int length = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
  if (length <= 0) return {};
  std::string narrow(static_cast<std::size_t>(length), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), size, narrow.data(), length, nullptr, nullptr);
  return narrow;
}

std::string error_text(unsigned long code) {
  // With FORMAT_MESSAGE_ALLOCATE_BUFFER the system stores the address of its own buffer here,
  // hence the cast below. The text is copied out before LocalFree releases it.
  wchar_t* message = nullptr;
  const DWORD length =
      ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, code, 0, reinterpret_cast<wchar_t*>(&message), 0, nullptr);
  std::string text;
  if (length > 0 && message != nullptr) text = from_wide(std::wstring_view(message, length));
  if (message != nullptr) ::LocalFree(message);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  if (text.empty()) return fmt::format("error {}", code);
  return text;
}

}  // namespace velko::win
