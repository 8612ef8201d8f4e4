/*
 * Loads a DLL by path and hands it out as an object that owns one reference to the module and
 * looks up its exports. Addresses from `symbol` are valid only while the module stays loaded, so
 * the library object must outlive their use.
 */
#include "platform/windows/library_loader_windows.hpp"

#include <windows.h>

#include "platform/windows/wide_text.hpp"

namespace velko {
namespace {

class WindowsLibrary final : public LoadedLibrary {
 public:
  explicit WindowsLibrary(HMODULE module) : module_(module) {}
  // `load` wraps only a non-null module, so there is always one reference to give back.
  ~WindowsLibrary() override { ::FreeLibrary(module_); }
  WindowsLibrary(const WindowsLibrary&) = delete;
  WindowsLibrary& operator=(const WindowsLibrary&) = delete;

  std::expected<void*, std::string> symbol(const char* name) override {
    FARPROC address = ::GetProcAddress(module_, name);
    if (address == nullptr) return std::unexpected(win::error_text(::GetLastError()));
    // An exported entry point, called through the type its user knows.
    return reinterpret_cast<void*>(reinterpret_cast<INT_PTR>(address));
  }

 private:
  HMODULE module_;
};

class WindowsLoader final : public LibraryLoader {
 public:
  std::expected<std::unique_ptr<LoadedLibrary>, std::string> load(const std::filesystem::path& path) override {
    // Windows counts loads per module: loading the same file twice gives two objects, each
    // releasing its own reference.
    HMODULE module = ::LoadLibraryExW(path.c_str(), nullptr, 0);
    if (module == nullptr) return std::unexpected(win::error_text(::GetLastError()));
    return std::make_unique<WindowsLibrary>(module);
  }
};

}  // namespace

std::shared_ptr<LibraryLoader> make_windows_library_loader() { return std::make_shared<WindowsLoader>(); }

}  // namespace velko
