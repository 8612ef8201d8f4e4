// A program the Windows tests start as a child, to see from the inside what
// a started program got: `velko_windows_child <what> ...`
//   echo ARGS...   writes each argument as the system parsed it, UTF-8,
//                  each followed by a NUL byte, to standard output
//   streams        a megabyte on each output stream at once, then exits 3
//   exit N         exits with N
//   sleep          waits forever
//   family         starts itself with "sleep", writes that child's process
//                  id on standard output, then waits forever
//   claim NAME EVENT ARGS...
//                  claims the running-copy role NAME with ARGS; as the
//                  running copy sets the event EVENT and waits forever, else
//                  writes "handed" and exits

#include <string>
#include <vector>

#include <windows.h>

#include <shellapi.h>

#include "platform/windows/single_instance_windows.hpp"

namespace {

std::string utf8(const wchar_t* text) {
  const int length = ::WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(length > 0 ? length - 1 : 0), '\0');
  if (length > 1) ::WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), length, nullptr, nullptr);
  return out;
}

void write_to(DWORD stream, const std::string& bytes) {
  DWORD written = 0;
  ::WriteFile(::GetStdHandle(stream), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

}  // namespace

int main() {
  int count = 0;
  wchar_t** arguments = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (arguments == nullptr || count < 2) return 100;
  const std::wstring what = arguments[1];
  if (what == L"echo") {
    std::string out;
    for (int i = 2; i < count; ++i) {
      out += utf8(arguments[i]);
      out.push_back('\0');
    }
    write_to(STD_OUTPUT_HANDLE, out);
    return 0;
  }
  if (what == L"streams") {
    const std::string block(1 << 20, 'o');
    const std::string errors(1 << 20, 'e');
    write_to(STD_OUTPUT_HANDLE, block);
    write_to(STD_ERROR_HANDLE, errors);
    return 3;
  }
  if (what == L"exit" && count > 2) return _wtoi(arguments[2]);
  if (what == L"sleep") ::Sleep(INFINITE);
  if (what == L"family") {
    wchar_t self[MAX_PATH];
    ::GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring line = L"\"" + std::wstring(self) + L"\" sleep";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started{};
    if (!::CreateProcessW(self, line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &startup,
                          &started)) {
      return 101;
    }
    write_to(STD_OUTPUT_HANDLE, std::to_string(started.dwProcessId));
    ::Sleep(INFINITE);
  }
  if (what == L"claim" && count > 3) {
    std::vector<std::string> rest;
    for (int i = 4; i < count; ++i) rest.push_back(utf8(arguments[i]));
    auto claimed = velko::claim_windows_single_instance(utf8(arguments[2]), rest, "C:\\", {});
    if (!claimed) return 103;
    if (!*claimed) {
      write_to(STD_OUTPUT_HANDLE, "handed");
      return 0;
    }
    HANDLE ready = ::OpenEventW(EVENT_MODIFY_STATE, FALSE, arguments[3]);
    ::SetEvent(ready);
    ::Sleep(INFINITE);
  }
  return 102;
}
