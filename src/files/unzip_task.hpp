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
#include "files/checked_files.hpp"
#include "files/disk_room.hpp"
#include "files/task_inputs.hpp"

namespace velko {

// The text of a ZIP reader error, as the reader words it.
std::string archive_error_text(ZipError error);

// The free space an extraction leaves on its disk: 1 GiB, or 5 % of a disk
// too small for that.
std::uint64_t unzip_disk_margin(std::uint64_t total);

// The files (inodes) an extraction leaves free to be made on its disk:
// 100,000, or 5 % of a disk that holds too few for that.
std::uint64_t unzip_files_margin(std::uint64_t total);

// The most entries one archive may hold: beyond it the archive is refused.
inline constexpr std::uint64_t kUnzipMaxEntries = 100'000;
struct UnzipLimits {
  std::uint64_t max_entries = kUnzipMaxEntries;
};

// How a task opens its input archive: once, for reading, without waiting;
// through a link only where its judge lets the link lead (a file task's
// guard: `open_guarded_input`). Unset, the path is walked from the file
// system's root, following only the links of the user and root.
using ArchiveOpener = std::function<std::expected<OpenedFile, OpenFailure>(const std::filesystem::path&)>;

// The archive is opened once, without waiting (a FIFO is refused, not
// read), before anything is made, and never looked up again; a link to it
// is followed to the file it leads to, which is opened without following
// any further link. The folder is named, and the format told, after the
// path as given, so a link's own name counts, not its target's. An
// extraction that would leave less than a margin free (bytes or files) or
// that holds more entries than the limit stops before it does, and the
// folder it made is removed with all it held, through the folder it was
// made in, held since.
std::expected<std::filesystem::path, std::string> task_unzip(const std::filesystem::path& path,
                                                             const DiskSpaceProbe& probe = {},
                                                             const UnzipLimits& limits = {},
                                                             const ArchiveOpener& opener = {});

// The same for the archive the guard's walk opened: read only through that
// descriptor, so a folder of its path swapped since leads nowhere else.
std::expected<std::filesystem::path, std::string> task_unzip(const TaskInput& input, const DiskSpaceProbe& probe = {},
                                                             const UnzipLimits& limits = {});

}  // namespace velko
