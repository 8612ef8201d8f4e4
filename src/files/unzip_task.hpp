#pragma once
// The file task `unzip`: one .zip or .7z archive extracted into a new folder
// beside it, named after it. Nothing is ever written outside that folder:
// entry names are judged before use, folders are walked by descriptor
// without following links, and each file lands under its name only once
// its data has been read whole and checked.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "common/zip/zip_reader.hpp"
#include "platform/system_facts.hpp"

namespace velko {

// The text of a ZIP reader error, as the reader words it.
std::string archive_error_text(ZipError error);

// The room on the disk of a file being written (the platform's
// disk_space_of). Unset, or nothing when the system cannot tell: the
// extraction goes on unchecked.
using DiskSpaceProbe = std::function<std::optional<DiskSpace>(int fd)>;

// The free space an extraction leaves on its disk: 1 GiB, or 5 % of a disk
// too small for that.
std::uint64_t unzip_disk_margin(std::uint64_t total);

// An extraction that would leave less than the margin free stops before it
// does, and the folder it made is removed with all it held.
std::expected<std::filesystem::path, std::string> task_unzip(const std::filesystem::path& path,
                                                             const DiskSpaceProbe& probe = {});

}  // namespace velko
