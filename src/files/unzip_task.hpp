#pragma once
// The file task `unzip`: one .zip or .7z archive extracted into a new folder
// beside it, named after it. Nothing is ever written outside that folder:
// entry names are judged before use, folders are walked by descriptor
// without following links, and each file lands under its name only once
// its data has been read whole and checked.

#include <expected>
#include <filesystem>
#include <string>

#include "common/zip/zip_reader.hpp"

namespace velko {

// The text of a ZIP reader error, as the reader words it.
std::string archive_error_text(ZipError error);

std::expected<std::filesystem::path, std::string> task_unzip(const std::filesystem::path& path);

}  // namespace velko
