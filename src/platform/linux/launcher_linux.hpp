#pragma once
// The desktop launcher on Linux: xdg-open, the FileManager1 D-Bus service
// (xdg-open on the folder when no file manager answers) and posix_spawnp.

#include <filesystem>
#include <memory>
#include <string>

#include "platform/launcher.hpp"

namespace velko {

std::shared_ptr<Launcher> make_desktop_launcher();

// "file:///..." with every byte outside the unreserved set and "/" escaped.
std::string file_uri(const std::filesystem::path& path);

}  // namespace velko
