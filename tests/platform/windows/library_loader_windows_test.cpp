// Loading a system library by its full path, an entry point found and
// called, and the system's texts for what is missing.

#include <windows.h>

#include <filesystem>

#include "platform/windows/library_loader_windows.hpp"
#include "wine_check.hpp"

// Loads a library known to be present and calls one of its functions through the address found,
// then asks for an entry point and a library that do not exist. The call compares its result with
// a direct one, which proves the address is the right function and not merely non-null.
int test_library_loader_windows() {
  velko::wine::Check check("library_loader_windows");
  wchar_t system[MAX_PATH];
  const UINT length = ::GetSystemDirectoryW(system, MAX_PATH);
  // The length leaves out the closing NUL, so the path holds only the folder's characters.
  const std::filesystem::path folder(std::wstring(system, length));
  auto loader = velko::make_windows_library_loader();

  auto library = loader->load(folder / L"kernel32.dll");
  if (check.that(library.has_value(), "kernel32.dll loads")) {
    auto address = (*library)->symbol("GetCurrentProcessId");
    if (check.that(address.has_value() && *address != nullptr, "an exported entry point")) {
      using Entry = DWORD(WINAPI*)();
      // The signature and the WINAPI calling convention must match the real function, as the cast
      // checks neither.
      const auto entry = reinterpret_cast<Entry>(reinterpret_cast<INT_PTR>(*address));
      check.equal(entry(), ::GetCurrentProcessId(), "called through its address");
    }
    auto missing = (*library)->symbol("NoSuchEntryPoint");
    check.that(!missing && !missing.error().empty(), "a missing entry point is the system's text");
  }
  auto absent = loader->load(folder / L"velko-no-such-library.dll");
  check.that(!absent && !absent.error().empty(), "a missing library is the system's text");
  return check.result();
}
