#pragma once
// Where the Windows tests find the helper program they start as a child
// (built beside the test program: child_program.cpp).

#include <filesystem>

#include <windows.h>

namespace velko::wine {

inline std::filesystem::path child_program() {
  wchar_t self[MAX_PATH];
  const DWORD length = ::GetModuleFileNameW(nullptr, self, MAX_PATH);
  return std::filesystem::path(std::wstring(self, length)).parent_path() / L"velko_windows_child.exe";
}

}  // namespace velko::wine
