#pragma once
// The file task `zip`: the given files and folders packed into one archive
// beside the first of them, each folder with its whole tree, depth first.

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/file_io.hpp"
#include "common/zip/zip_writer.hpp"
#include "files/file_task.hpp"
#include "files/task_inputs.hpp"
#include "host/runtime.hpp"

namespace velko {

// The two moments of an item's turn where another user could swap it for a
// link: named by the listing but not yet opened, and opened but not yet
// read. A test acts there; the task sets nothing.
enum class ZipStep { listed, reading };
using ZipStepHook = std::function<void(ZipStep, const std::filesystem::path&)>;

// Where a link met on the walk leads, as its judge answers: nothing to leave
// it out, the target open for reading, or the errno of a target that cannot
// be opened (its entry stays empty and the task answers the system's text);
// kOtherUsersLinkError leaves it out as a link of another user's (see
// left_out_links.hpp), as the walk itself does with a link another user
// owns.
using ZipLinkTarget = LinkTarget;
using ZipLinkJudge = LinkJudge;

// What one walk must not enter again or read into itself: the folders on
// the current path (a link back to one of them is skipped) and the archive
// being written.
//
// Each item is opened once, from its folder's descriptor and without
// following a link, and only that descriptor is judged (fstat) and read: an
// item swapped for a link after the listing named it is met as a link, and
// one swapped after it was opened is not read at all.
struct ZipWalk {
  struct FileId {
    unsigned long device = 0;
    unsigned long inode = 0;
    bool operator==(const FileId&) const = default;
  };
  FileId archive;
  std::vector<FileId> open_folders;
  // Judges each link met below an input. Unset, links are followed.
  ZipLinkJudge link_target;
  ZipStepHook step_hook;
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
// The same for an input the guard opened: only its descriptor is read.
std::expected<void, std::string> zip_folder_recursive(ZipWriter& writer, const TaskInput& input,
                                                      const std::filesystem::path& base, ZipWalk& walk,
                                                      BlockingPool* pool = nullptr);

// The entry name of `path` against `base`, before any folder "/".
std::string zip_entry_name(const std::filesystem::path& path, const std::filesystem::path& base);

// Links met on the walk are judged by `link_target` (see ZipWalk); with a
// pool, files are deflated on it and written in the walk's order.
FileTaskResult task_zip(std::span<const TaskInput> inputs, ZipWriterLimits limits = {}, ZipLinkJudge link_target = {},
                        BlockingPool* pool = nullptr, ZipStepHook step_hook = {});
// The same for paths no guard opened (see `open_unguarded_input`).
FileTaskResult task_zip(const std::vector<std::filesystem::path>& paths, ZipWriterLimits limits = {},
                        ZipLinkJudge link_target = {}, BlockingPool* pool = nullptr, ZipStepHook step_hook = {});

}  // namespace velko
