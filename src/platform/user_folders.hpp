#pragma once
// The user's own folders (pictures, documents, ...) as the system names them.

#include <filesystem>
#include <optional>

namespace velko {

enum class KnownFolder { pictures, music, videos, desktop, documents, downloads };

class UserFolders {
 public:
  virtual ~UserFolders() = default;
  // None when the home folder is unknown or the user turned the folder off.
  virtual std::optional<std::filesystem::path> known_folder(KnownFolder folder) const = 0;
};

}  // namespace velko
