#pragma once
// The file task `zip`: the given files and folders packed into one archive
// beside the first of them, each folder with its whole tree, depth first.

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/zip/zip_writer.hpp"
#include "files/file_task.hpp"
#include "host/runtime.hpp"

namespace velko {

// What one walk must not enter again or read into itself: the folders on
// the current path (a link back to one of them is skipped) and the archive
// being written.
struct ZipWalk {
  struct FileId {
    unsigned long device = 0;
    unsigned long inode = 0;
    bool operator==(const FileId&) const = default;
  };
  FileId archive;
  std::vector<FileId> open_folders;
  // Judges each link met below an input: the path to read in its place, or
  // nothing to leave it out. Unset, links are followed.
  std::function<std::optional<std::filesystem::path>(const std::filesystem::path&)> link_target;
};

// Adds `path` (a file, or a folder with everything below it) under its name
// relative to `base` ("/"-separated; an input outside `base` keeps its
// whole path without the leading "/"). A name that would climb out of the
// folder when "\" is read as a separator is refused. Answers the first
// failure's text; the entries written before it stay. With a pool, the
// files are read and deflated on it, several at once; the archive is the
// same.
std::expected<void, std::string> zip_folder_recursive(ZipWriter& writer, const std::filesystem::path& path,
                                                      const std::filesystem::path& base, ZipWalk& walk,
                                                      BlockingPool* pool = nullptr);

// The entry name of `path` against `base`, before any folder "/".
std::string zip_entry_name(const std::filesystem::path& path, const std::filesystem::path& base);

// Links met on the walk are judged by `link_target` (see ZipWalk); with a
// pool, files are deflated on it and written in the walk's order.
FileTaskResult task_zip(const std::vector<std::filesystem::path>& paths, ZipWriterLimits limits = {},
                        decltype(ZipWalk::link_target) link_target = {}, BlockingPool* pool = nullptr);

}  // namespace velko
