/*
 * Works out the program's directories from environment variables, with the password database and
 * fixed defaults behind them. The home directory is settled first, because the config and data
 * bases fall back to it. With neither a home nor an XDG variable, those fields stay empty.
 */
#include "common/app_paths.hpp"

#include <cstdlib>
#include <system_error>

#include <pwd.h>
#include <unistd.h>

namespace velko {
namespace {

// Unset, empty and relative values all give nullopt, so HOME=work is treated like no HOME and the
// caller's fallback applies.
std::optional<std::filesystem::path> absolute_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  std::filesystem::path path(value);
  if (!path.is_absolute()) return std::nullopt;
  return path;
}

std::optional<std::filesystem::path> home() {
  if (auto from_env = absolute_env("HOME")) return from_env;
  if (const passwd* entry = getpwuid(getuid()); entry != nullptr && entry->pw_dir != nullptr && *entry->pw_dir) {
    return std::filesystem::path(entry->pw_dir);
  }
  return std::nullopt;
}

}  // namespace

AppPaths AppPaths::from_environment(std::string_view identifier) {
  AppPaths paths;
  paths.home_dir = home();

  std::optional<std::filesystem::path> config_base = absolute_env("XDG_CONFIG_HOME");
  // With HOME=/home/u and no XDG_CONFIG_HOME the base is /home/u/.config, and config_dir becomes
  // /home/u/.config/com.tarvin.app for the default identifier.
  if (!config_base && paths.home_dir) config_base = *paths.home_dir / ".config";
  std::optional<std::filesystem::path> data_base = absolute_env("XDG_DATA_HOME");
  if (!data_base && paths.home_dir) data_base = *paths.home_dir / ".local" / "share";

  if (config_base) paths.config_dir = *config_base / identifier;
  if (data_base) {
    paths.data_dir = *data_base / identifier;
    paths.local_data_dir = *data_base / identifier;
  }

  std::error_code error;
  paths.temp_dir = std::filesystem::temp_directory_path(error);
  if (error) paths.temp_dir = "/tmp";

  // Reusing error is fine: read_symlink clears it on success, so an earlier temp folder failure
  // does not hide the executable.
  auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
  if (!error) paths.executable = executable;
  return paths;
}

}  // namespace velko
