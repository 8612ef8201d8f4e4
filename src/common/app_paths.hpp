#pragma once
// Where the program keeps its files, resolved once from the environment.

#include <filesystem>
#include <optional>
#include <string_view>

namespace velko {

inline constexpr std::string_view kAppIdentifier = "com.tarvin.app";

struct AppPaths {
  std::optional<std::filesystem::path> config_dir;      // settings and markers
  std::optional<std::filesystem::path> data_dir;        // saved items, open-with marker
  std::optional<std::filesystem::path> local_data_dir;  // downloaded tools
  std::optional<std::filesystem::path> home_dir;
  std::filesystem::path temp_dir;
  std::optional<std::filesystem::path> executable;

  // Linux: config = $XDG_CONFIG_HOME (default ~/.config) + "/" + identifier;
  // data and local data = $XDG_DATA_HOME (default ~/.local/share) + "/" + identifier.
  // A relative XDG variable is ignored, as the XDG base-directory rules say.
  static AppPaths from_environment(std::string_view identifier = kAppIdentifier);
};

}  // namespace velko
