/*
 * Checks how a known folder is worked out from a home path and the text of a user-dirs file, both
 * passed in as strings, so the folders need not exist.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/folders_xdg.hpp"

namespace velko {
namespace {

namespace fs = std::filesystem;

TEST(XdgFolders, KnownFoldersComeFromUserDirsWithEnglishFallback) {
  const fs::path home = "/home/ana";
  const std::string dirs =
      "# written by xdg-user-dirs-update\n"
      "XDG_DOCUMENTS_DIR=\"$HOME/Documentos\"\n"
      "XDG_DOWNLOAD_DIR=\"/srv/descargas\"\n"
      "XDG_MUSIC_DIR=\"$HOME/\"\n"
      "XDG_VIDEOS_DIR=\"$HOME/Mis\\\"Videos\"\n";
  struct Case {
    KnownFolder folder;
    std::optional<fs::path> expected;
  };
  // $HOME becomes the given home, an absolute path stands as it is, and an escaped quote loses its
  // backslash. Pictures and desktop have no line in the text, so they get the English name under
  // home.
  const std::vector<Case> cases{
      {KnownFolder::documents, home / "Documentos"},
      {KnownFolder::downloads, fs::path("/srv/descargas")},
      {KnownFolder::music, std::nullopt},  // set to home: turned off
      {KnownFolder::videos, home / "Mis\"Videos"},
      {KnownFolder::pictures, home / "Pictures"},
      {KnownFolder::desktop, home / "Desktop"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(known_folder_from(home, dirs, c.folder), c.expected) << static_cast<int>(c.folder);
  }
}

}  // namespace
}  // namespace velko
