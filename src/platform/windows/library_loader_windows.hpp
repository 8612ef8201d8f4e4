#pragma once
// Shared libraries on Windows: LoadLibraryExW with no flags, GetProcAddress,
// FreeLibrary when the library goes.

#include <memory>

#include "platform/library_loader.hpp"

namespace velko {

std::shared_ptr<LibraryLoader> make_windows_library_loader();

}  // namespace velko
