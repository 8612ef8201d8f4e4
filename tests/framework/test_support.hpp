#pragma once
// Shared by the framework's Qt tests: the environment a headless web engine
// needs and a temporary home for the program's folders.

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace velko::testing_support {

inline void prepare_headless_environment() {
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  // The engine's sandbox refuses to start as root; CI runs as root.
  if (::getuid() == 0) ::setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);
}

struct TemporaryHome {
  std::filesystem::path root;
  explicit TemporaryHome(const std::string& name) {
    std::string pattern = (std::filesystem::temp_directory_path() / (name + "-XXXXXX")).string();
    root = ::mkdtemp(pattern.data());
    ::setenv("HOME", root.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (root / "runtime").c_str(), 1);
    std::filesystem::create_directories(root / "runtime");
    std::filesystem::permissions(root / "runtime", std::filesystem::perms::owner_all);
  }
  ~TemporaryHome() {
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
  }
};

}  // namespace velko::testing_support
