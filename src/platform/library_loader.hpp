#pragma once
// Loading a shared library at run time and finding its entry points.

#include <expected>
#include <filesystem>
#include <memory>
#include <string>

namespace velko {

// A loaded library; unloaded when the object goes away.
class LoadedLibrary {
 public:
  virtual ~LoadedLibrary() = default;
  // The address of an exported symbol, or the system's text when it has none.
  virtual std::expected<void*, std::string> symbol(const char* name) = 0;
};

class LibraryLoader {
 public:
  virtual ~LibraryLoader() = default;
  // Loads the library at `path` with its dependencies resolved at once; the
  // error is the system's text.
  virtual std::expected<std::unique_ptr<LoadedLibrary>, std::string> load(const std::filesystem::path& path) = 0;
};

}  // namespace velko
