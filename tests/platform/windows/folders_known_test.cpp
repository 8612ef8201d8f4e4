// The known folders as Wine's prefix (or Windows) lays them out: every one
// absolute and present, the program's folders under the application-data
// folders, the home folder above the user's own folders.

#include <windows.h>

#include <filesystem>

#include "platform/windows/folders_known.hpp"
#include "wine_check.hpp"

namespace fs = std::filesystem;

// Reads the folders in three steps and checks them against the disk and each other: the home
// folder first, then six user folders, then the paths made for one application identifier. The
// home folder leads because later checks compare with it, so the test ends there if it is missing.
// Not every path has to exist: the user folders need only be absolute, and the identifier's own
// folder is judged by its name and its parent.
int test_folders_known() {
  velko::wine::Check check("folders_known");
  const auto home = velko::windows_home_folder();
  if (!check.that(home.has_value() && home->is_absolute() && fs::is_directory(*home), "the home folder")) {
    return check.result();
  }

  const velko::KnownUserFolders folders;
  for (auto folder : {velko::KnownFolder::pictures, velko::KnownFolder::music, velko::KnownFolder::videos,
                      velko::KnownFolder::desktop, velko::KnownFolder::documents, velko::KnownFolder::downloads}) {
    // The result may hold no path, so each check tests for a value before it looks inside.
    const auto path = folders.known_folder(folder);
    check.that(path.has_value() && path->is_absolute(), "each user folder is an absolute path");
  }
  const auto documents = folders.known_folder(velko::KnownFolder::documents);
  check.that(documents && documents->parent_path() == *home, "Documents lies in the home folder");
  check.that(folders.known_folder(velko::KnownFolder::pictures) != documents, "the folders differ");

  const velko::AppPaths paths = velko::windows_app_paths("com.tarvin.app");
  // Only the parent must exist, since nothing here creates the identifier's folder. filename()
  // gives the last component whole, dots included, so "com.tarvin.app" is compared unsplit.
  check.that(paths.config_dir && paths.config_dir->filename() == "com.tarvin.app" &&
                 fs::is_directory(paths.config_dir->parent_path()),
             "config: the roaming application data + the identifier");
  check.equal(paths.data_dir, paths.config_dir, "data is the same roaming folder");
  check.that(paths.local_data_dir && paths.local_data_dir->filename() == "com.tarvin.app" &&
                 paths.local_data_dir != paths.config_dir,
             "local data: the local application data + the identifier");
  check.that(fs::is_directory(paths.temp_dir), "the temporary folder exists");
  check.that(paths.executable && fs::is_regular_file(*paths.executable) && paths.executable->extension() == ".exe",
             "the executable is this program");
  check.that(paths.executable && paths.portable_dir == paths.executable->parent_path(),
             "the portable folder is the executable's");
  check.equal(paths.home_dir, home, "home");
  return check.result();
}
