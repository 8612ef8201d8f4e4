#pragma once
// Every folder the XDG base-directory and user-dirs rules give: the home
// folder, the config and data bases, the program's folders under them and
// the user's own folders.

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/app_paths.hpp"
#include "platform/user_folders.hpp"

namespace velko {

// $HOME when absolute, else the password database's home folder.
std::optional<std::filesystem::path> xdg_home_folder();
// $XDG_CONFIG_HOME (default ~/.config) and $XDG_DATA_HOME (default
// ~/.local/share); a relative variable is ignored, as the rules say.
std::optional<std::filesystem::path> xdg_config_home();
std::optional<std::filesystem::path> xdg_data_home();
// $XDG_CACHE_HOME (default ~/.cache), likewise.
std::optional<std::filesystem::path> xdg_cache_home();
// $XDG_DATA_DIRS, the system's data folders (default /usr/local/share and
// /usr/share); relative entries are ignored.
std::vector<std::filesystem::path> xdg_data_dirs();

// config = config base + identifier; data and local data = data base +
// identifier; the system's temporary folder; this executable.
AppPaths xdg_app_paths(std::string_view identifier);

// The user folders from $XDG_CONFIG_HOME/user-dirs.dirs, read at each
// lookup, else the English folder names under the home folder.
class XdgUserFolders final : public UserFolders {
 public:
  XdgUserFolders(std::optional<std::filesystem::path> home, std::optional<std::filesystem::path> config_home)
      : home_(std::move(home)), config_home_(std::move(config_home)) {}
  std::optional<std::filesystem::path> known_folder(KnownFolder folder) const override;

 private:
  std::optional<std::filesystem::path> home_;
  std::optional<std::filesystem::path> config_home_;
};

// The lookup on explicit inputs: `user_dirs_text` is the content of the
// user-dirs file (empty when there is none). None when the user disabled
// that folder (set it to $HOME).
std::optional<std::filesystem::path> known_folder_from(const std::filesystem::path& home,
                                                       std::string_view user_dirs_text, KnownFolder folder);

}  // namespace velko
