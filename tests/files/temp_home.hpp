/*
 * Builds a throwaway folder tree and a HeadlessApp whose paths all point into it, so that tests
 * can exercise file commands away from the real home. The constructor makes the folders first,
 * then the app, then registers the core states; the destructor deletes the tree. Tests add content
 * with paths relative to the root and compare what they find with read_all.
 */
#pragma once
// A headless application whose home, XDG, temporary and executable folders
// live in a fresh temporary folder, with a recording launcher and the XDG
// user folders of that home.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <unistd.h>

#include "commands/core_states.hpp"
#include "files/dropped_paths.hpp"
#include "host/headless_app.hpp"
#include "platform/linux/folders_xdg.hpp"
#include "platform/sim/launcher_sim.hpp"

namespace velko::testing {

class TempHome {
 public:
  TempHome() {
    // mkdtemp replaces the six X characters in place, which is why the pattern is a mutable
    // string.
    std::string pattern = (std::filesystem::temp_directory_path() / "velko-files-XXXXXX").string();
    // Resolving links here keeps later comparisons with resolved paths exact when the temporary
    // folder itself is reached through a link.
    root_ = std::filesystem::canonical(::mkdtemp(pattern.data()));
    home_ = root_ / "home" / "ana";
    std::filesystem::create_directories(home_);
    std::filesystem::create_directories(root_ / "tmp");
    std::filesystem::create_directories(root_ / "bin");
    AppPaths paths;
    paths.home_dir = home_;
    paths.config_dir = home_ / ".config" / "com.tarvin.app";
    paths.data_dir = home_ / ".local" / "share" / "com.tarvin.app";
    paths.local_data_dir = paths.data_dir;
    paths.temp_dir = root_ / "tmp";
    paths.executable = root_ / "bin" / "velko";
    Platform platform = simulated_platform();
    // The fixture and the platform share one launcher, so what the app launches can be read back
    // through launcher().
    platform.launcher = launcher_;
    platform.user_folders = std::make_shared<XdgUserFolders>(home_, home_ / ".config");
    app_ = std::make_unique<HeadlessApp>(paths, std::move(platform));
    register_core_states(app_->states());
  }
  ~TempHome() {
    std::error_code error;
    // The error_code overloads keep the destructor from throwing, and owner rights come back first
    // in case a test took them from the root.
    std::filesystem::permissions(root_, std::filesystem::perms::owner_all, error);
    std::filesystem::remove_all(root_, error);
  }

  HeadlessApp& app() { return *app_; }
  const std::filesystem::path& root() const { return root_; }
  const std::filesystem::path& home() const { return home_; }
  DroppedPaths& dropped() { return *app_->states().get<DroppedPaths>(); }
  RecordingLauncher& launcher() { return *launcher_; }

  // Creates a file (and its folders) under root with `bytes`.
  std::filesystem::path file(const std::filesystem::path& relative, const std::string& bytes = "x") {
    const auto path = root_ / relative;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  std::filesystem::path folder(const std::filesystem::path& relative) {
    const auto path = root_ / relative;
    std::filesystem::create_directories(path);
    return path;
  }

 private:
  std::filesystem::path root_;
  std::filesystem::path home_;
  std::shared_ptr<RecordingLauncher> launcher_ = std::make_shared<RecordingLauncher>();
  std::unique_ptr<HeadlessApp> app_;
};

inline std::string read_all(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace velko::testing
