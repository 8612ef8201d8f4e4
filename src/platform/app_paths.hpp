#pragma once
// Where the program keeps its files.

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
  // The folder of a portable install, which only its one user runs: the chat
  // log may live there. None where a program's folder is shared by everyone
  // who runs that copy (Linux): the log is the user's private conversation.
  std::optional<std::filesystem::path> portable_dir;
};

}  // namespace velko
