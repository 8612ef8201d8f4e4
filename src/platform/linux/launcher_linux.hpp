#pragma once
// The desktop launcher on Linux: xdg-open, the FileManager1 D-Bus service
// (xdg-open on the folder when no file manager answers) and posix_spawnp.

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/launcher.hpp"

namespace velko {

std::shared_ptr<Launcher> make_desktop_launcher();

// The folders desktop entries of applications live in, in precedence order:
// $XDG_DATA_HOME/applications, then <each of $XDG_DATA_DIRS>/applications
// (default /usr/local/share:/usr/share).
std::vector<std::filesystem::path> application_folders();

// An installed application as its desktop entry describes it.
struct DesktopApplication {
  std::filesystem::path entry;
  std::string name;                    // Name=
  std::vector<std::string> arguments;  // Exec= as an argument list, field codes dropped
};

// The arguments of an Exec value (already unescaped as a desktop-entry
// string): blanks separate arguments, double quotes group them with `"`,
// `` ` ``, `$` and `\` escaped, "%%" is a percent sign and every other field
// code is dropped (%c becomes the Name, %k the entry's path). None for a
// malformed value.
std::optional<std::vector<std::string>> desktop_exec_arguments(std::string_view exec, std::string_view name,
                                                               const std::filesystem::path& entry);

// The application a plain name stands for: a visible Type=Application entry
// whose file name (without ".desktop"), Name or Exec program (its last path
// component) equals the name, letter case aside. Entries of an earlier
// folder hide those of the same file name in later ones; a file-name match
// beats a Name match, which beats a program match.
std::optional<DesktopApplication> find_desktop_application(std::string_view name,
                                                           const std::vector<std::filesystem::path>& folders);

}  // namespace velko
