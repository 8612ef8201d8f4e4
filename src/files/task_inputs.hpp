#pragma once
// The inputs of a file task, each opened once by the walk that judged it
// and read only through that descriptor: a folder of the path swapped for a
// link (or for someone else's folder) after the check changes nothing the
// task reads. An outside program gets the descriptor by its /proc name or
// a copy made from it, never the input's name.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/file_io.hpp"
#include "files/user_paths.hpp"

namespace velko {

struct TaskInput {
  enum class Kind {
    missing,  // the walk reached nothing there (`error` says why)
    file,     // a regular file, open for reading
    folder,   // a folder, open for listing
    other,    // a FIFO, a socket or a device: held (O_PATH), never opened
  };
  // The path as given, which the answers show and outputs are named by.
  std::filesystem::path path;
  Kind kind = Kind::missing;
  UniqueFd fd;
  // The errno of a walk that reached nothing, for the answer.
  int error = 0;

  bool exists() const { return kind != Kind::missing; }
};

// What the checked path names, opened once from the folder its walk
// reached (links as the path's rules let the walk follow them). Only a
// refusal is an error (its text); anything else the walk meets is an input
// of kind `missing` that the task answers for as it reads it.
std::expected<TaskInput, std::string> open_task_input(const CheckedPath& path);

// The same for a task called outside a command's guard (a bench, a test,
// a caller that checked the path itself): walked from the file system's
// root, following the links of the user and of root only.
TaskInput open_unguarded_input(const std::filesystem::path& path);
std::vector<TaskInput> open_unguarded_inputs(std::span<const std::filesystem::path> paths);

// A new open file description of the input (its own offset, from the
// start), or the errno: a file for reading, a folder for listing.
std::expected<UniqueFd, int> reopen_input(const TaskInput& input);

// The regular file open for reading from its start; the error is the
// system's text, or `kNotRegularFileText` for anything but a regular file.
std::expected<UniqueFd, std::string> open_input_file(const TaskInput& input);

// At most `max_bytes` of the input's bytes; more is refused rather than cut
// (see `read_whole_open_file`). Errors as `open_input_file`.
std::expected<std::string, std::string> read_task_input(const TaskInput& input,
                                                        std::size_t max_bytes = static_cast<std::size_t>(-1));

// The name an outside program opens the held file by: "/proc/<pid>/fd/<n>"
// of this process, which leads to the file held and nowhere else.
std::string descriptor_path(const TaskInput& input);

// Where a link met inside a folder input leads, as its judge answers:
// none to leave it out, the target open for reading, or the errno of a
// target that cannot be opened; kOtherUsersLinkError leaves it out as a
// link of another user's.
using LinkTarget = std::expected<UniqueFd, int>;
using LinkJudge = std::function<std::optional<LinkTarget>(const std::filesystem::path& link)>;

// Folder inputs replaced by their own regular files whose extension is in
// `exts` (one level, sorted by name), each opened from the held folder;
// other inputs kept in place. A link is followed only as `judge` lets it
// (unset: the kernel follows it); a link of another user's is left out
// and noted (left_out_links.hpp). At most 200 inputs.
std::vector<TaskInput> expand_task_inputs(std::span<const TaskInput> inputs, std::span<const std::string_view> exts,
                                          const LinkJudge& judge = {});

}  // namespace velko
