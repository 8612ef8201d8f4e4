/*
 * Reads the user SID from a process's token and turns it into text, so that two processes can be
 * compared by user as strings.
 */
#include "platform/windows/process_user.hpp"

#include <sddl.h>

#include "platform/windows/win32_text.hpp"

namespace velko {

std::wstring process_user(HANDLE process) {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(process, TOKEN_QUERY, &token)) return {};
  UniqueHandle owned(token);
  // Holds the TOKEN_USER and the SID it points to, which takes at most 68 bytes.
  alignas(TOKEN_USER) BYTE buffer[256];
  DWORD size = 0;
  if (!::GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size)) return {};
  wchar_t* text = nullptr;
  if (!::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, &text)) return {};
  std::wstring sid(text);
  ::LocalFree(text);
  return sid;
}

bool runs_as(DWORD process_id, const std::wstring& user) {
  UniqueHandle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, process_id));
  return process.valid() && !user.empty() && process_user(process.get()) == user;
}

}  // namespace velko
