#pragma once
// The per-user registry entries that offer the program among the Open-with
// choices of the usual image types on Windows, as the argument lists of
// `reg add`, for the Windows registration backend to run one after another.

#include <string>
#include <string_view>
#include <vector>

namespace velko {

// The 18 argument lists in the order they are written: the application key
// (always "tarvin.exe", whatever the running file is called) and its open
// command, the ProgId "Velko.Imagen" with its names and open command, then
// per extension (png, jpg, jpeg, gif, webp, bmp) its SupportedTypes value and
// its OpenWithProgids value. `executable` is the program's full path as text;
// the open command is `"<executable>" "%1"`.
std::vector<std::vector<std::string>> windows_image_opener_entries(std::string_view executable);

}  // namespace velko
