#pragma once
// The program's and the user's folders on Windows: the known folders
// (SHGetKnownFolderPath, no flags, no user token), the temporary folder and
// this executable.

#include <filesystem>
#include <optional>
#include <string_view>

#include "platform/app_paths.hpp"
#include "platform/user_folders.hpp"

namespace velko {

// FOLDERID_Profile, as the system reports it (not canonicalised).
std::optional<std::filesystem::path> windows_home_folder();

// config and data = roaming application data + identifier; local data =
// local application data + identifier; the portable folder is the
// executable's own (one user's copy, where the chat log may live).
AppPaths windows_app_paths(std::string_view identifier);

// Pictures, Music, Videos, Desktop, Documents and Downloads, asked at each
// lookup (the user can move them).
class KnownUserFolders final : public UserFolders {
 public:
  std::optional<std::filesystem::path> known_folder(KnownFolder folder) const override;
};

}  // namespace velko
