/*
 * Finds the user's base folders and the known ones such as pictures or downloads. A base folder
 * comes from its XDG variable or else from a fixed place under the home folder, so without a home
 * only those with a usable variable are found. For the known folders, XdgUserFolders reads
 * user-dirs.dirs and hands its text to known_folder_from, which picks the line for the folder or
 * falls back to the English name.
 */
#include "platform/linux/folders_xdg.hpp"

#include <cstdlib>
#include <string>
#include <system_error>

#include <pwd.h>
#include <unistd.h>

#include "common/file_io.hpp"
#include "common/path_components.hpp"
#include "common/white_space.hpp"

namespace velko {
namespace fs = std::filesystem;
namespace {

// Unset, empty and relative values all count as not set, so the callers go on to their fallbacks;
// a relative one would change its meaning with the working directory.
std::optional<fs::path> absolute_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  fs::path path(value);
  if (!path.is_absolute()) return std::nullopt;
  return path;
}

struct FolderNames {
  std::string_view xdg_key;
  std::string_view english;
};

FolderNames names_of(KnownFolder folder) {
  switch (folder) {
    case KnownFolder::pictures:
      return {"XDG_PICTURES_DIR", "Pictures"};
    case KnownFolder::music:
      return {"XDG_MUSIC_DIR", "Music"};
    case KnownFolder::videos:
      return {"XDG_VIDEOS_DIR", "Videos"};
    case KnownFolder::desktop:
      return {"XDG_DESKTOP_DIR", "Desktop"};
    case KnownFolder::documents:
      return {"XDG_DOCUMENTS_DIR", "Documents"};
    case KnownFolder::downloads:
      return {"XDG_DOWNLOAD_DIR", "Downloads"};
  }
  return {"", ""};
}

// The value of one user-dirs line: "$HOME/Docs" or "/abs/path" in double
// quotes, backslash escaping the next character. None for any other form.
std::optional<fs::path> user_dir_value(std::string_view quoted, const fs::path& home) {
  // The size is checked too, since a lone quote is both the first and the last character.
  if (quoted.size() < 2 || quoted.front() != '"' || quoted.back() != '"') return std::nullopt;
  quoted = quoted.substr(1, quoted.size() - 2);
  std::string value;
  for (std::size_t i = 0; i < quoted.size(); ++i) {
    // A backslash that ends the value has nothing to escape and is kept.
    if (quoted[i] == '\\' && i + 1 < quoted.size()) ++i;
    value.push_back(quoted[i]);
  }
  constexpr std::string_view kHome = "$HOME";
  // The name must end there or be followed by a slash: $HOMES/x is not under the home folder and
  // gives none.
  if (value.starts_with(kHome) && (value.size() == kHome.size() || value[kHome.size()] == '/')) {
    // The leading slashes must go, because joining a path with an absolute one drops the left
    // side: home / "/Docs" would be /Docs.
    std::string_view rest = std::string_view(value).substr(kHome.size());
    while (rest.starts_with('/')) rest.remove_prefix(1);
    return rest.empty() ? home : home / rest;
  }
  if (value.starts_with('/')) return fs::path(value);
  return std::nullopt;
}

}  // namespace

std::optional<fs::path> xdg_home_folder() {
  if (auto from_env = absolute_env("HOME")) return from_env;
  // The C library may reuse the entry's storage at the next lookup, so the folder is copied into a
  // path at once.
  if (const passwd* entry = getpwuid(getuid()); entry != nullptr && entry->pw_dir != nullptr && *entry->pw_dir) {
    return fs::path(entry->pw_dir);
  }
  return std::nullopt;
}

std::optional<fs::path> xdg_config_home() {
  if (auto base = absolute_env("XDG_CONFIG_HOME")) return base;
  if (auto home = xdg_home_folder()) return *home / ".config";
  return std::nullopt;
}

std::optional<fs::path> xdg_data_home() {
  if (auto base = absolute_env("XDG_DATA_HOME")) return base;
  if (auto home = xdg_home_folder()) return *home / ".local" / "share";
  return std::nullopt;
}

std::optional<fs::path> xdg_cache_home() {
  if (auto base = absolute_env("XDG_CACHE_HOME")) return base;
  if (auto home = xdg_home_folder()) return *home / ".cache";
  return std::nullopt;
}

std::vector<fs::path> xdg_data_dirs() {
  const char* value = std::getenv("XDG_DATA_DIRS");
  std::string_view list = value != nullptr && *value != '\0' ? value : "/usr/local/share:/usr/share";
  std::vector<fs::path> folders;
  // Keeps the order of the list and drops empty and relative entries: "/a::b:/c" gives /a and /c.
  while (true) {
    const std::size_t colon = list.find(':');
    const fs::path folder(std::string(list.substr(0, colon)));
    if (folder.is_absolute()) folders.push_back(folder);
    if (colon == std::string_view::npos) break;
    list.remove_prefix(colon + 1);
  }
  return folders;
}

AppPaths xdg_app_paths(std::string_view identifier) {
  AppPaths paths;
  paths.home_dir = xdg_home_folder();
  if (auto config = xdg_config_home()) paths.config_dir = *config / identifier;
  if (auto data = xdg_data_home()) {
    // XDG has a single data folder for the user, so both paths are the same.
    paths.data_dir = *data / identifier;
    paths.local_data_dir = *data / identifier;
  }

  std::error_code error;
  paths.temp_dir = fs::temp_directory_path(error);
  if (error) paths.temp_dir = "/tmp";

  // A failure above does not linger in `error`: this call clears it when it succeeds.
  auto executable = fs::read_symlink("/proc/self/exe", error);
  if (!error) paths.executable = executable;
  return paths;
}

// With /home/u as home, the line XDG_MUSIC_DIR="$HOME/Songs" gives /home/u/Songs, no valid line
// for the key gives /home/u/Music, and "$HOME/" gives none.
std::optional<fs::path> known_folder_from(const fs::path& home, std::string_view user_dirs_text, KnownFolder folder) {
  const FolderNames names = names_of(folder);
  std::optional<fs::path> found;
  bool listed = false;
  while (!user_dirs_text.empty()) {
    const std::size_t end = user_dirs_text.find('\n');
    std::string_view line = trim_white_space(user_dirs_text.substr(0, end));
    // The line is taken off before any `continue`, or a skipped line would be read forever.
    user_dirs_text.remove_prefix(end == std::string_view::npos ? user_dirs_text.size() : end + 1);
    if (line.empty() || line.front() == '#') continue;
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos || trim_white_space(line.substr(0, equals)) != names.xdg_key) continue;
    // The last valid line for a key wins, as the shell that sources the file sees it.
    if (auto value = user_dir_value(trim_white_space(line.substr(equals + 1)), home)) {
      found = std::move(value);
      listed = true;
    }
  }
  // `listed` is set together with `found`, so past this line `found` holds a value.
  if (!listed) return home / names.english;
  // A folder set to the home folder itself is how the user turns it off.
  if (same_components(*found, home)) return std::nullopt;
  return found;
}

std::optional<fs::path> XdgUserFolders::known_folder(KnownFolder folder) const {
  // An empty home would turn the answers into relative paths.
  if (!home_ || home_->empty()) return std::nullopt;
  std::string user_dirs;
  if (config_home_) {
    // When no text is read, the empty one lets the folder fall back to its English name under
    // home.
    if (auto text = read_file_bytes(*config_home_ / "user-dirs.dirs", 1 << 20)) user_dirs = std::move(*text);
  }
  return known_folder_from(*home_, user_dirs, folder);
}

}  // namespace velko
