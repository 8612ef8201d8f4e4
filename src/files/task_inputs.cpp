/*
 * Opens the inputs of a file task once and lets later reads start from the held descriptors
 * instead of the paths. open_task_input finds out what a path leads to and sorts it into a kind;
 * folders can then be expanded into the files they list, and the reading functions reopen what is
 * held so that one reader's offset does not disturb another's. A failure to reach an input travels
 * inside it as kind missing with an errno, and turns into text when the input is read.
 */
#include "files/task_inputs.hpp"

#include <algorithm>
#include <cerrno>
#include <memory>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/beneath.hpp"
#include "common/os_error.hpp"
#include "files/checked_files.hpp"
#include "files/left_out_links.hpp"
#include "files/output_naming.hpp"
#include "platform/open_files.hpp"

namespace velko {
namespace fs = std::filesystem;

namespace {

// Without O_NONBLOCK opening a FIFO waits for a writer; a terminal never
// becomes the program's own.
constexpr int kReadFlags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

TaskInput missing(const fs::path& path, int error) {
  TaskInput input;
  input.path = path;
  input.error = error;
  return input;
}

// The file a held descriptor names opened anew: its /proc name leads to
// that file and no other, whatever its path leads to by now.
UniqueFd reopen_file(int held) { return reopen_descriptor(held, kReadFlags); }

}  // namespace

std::expected<TaskInput, std::string> open_task_input(const CheckedPath& path) {
  auto entry = walk_checked(path, true);
  if (!entry) {
    if (entry.error().refused()) return std::unexpected(std::move(entry.error().text));
    return missing(path.path, entry.error().error);
  }
  if (!entry->exists()) return missing(path.path, ENOENT);
  // Held first without opening it: what it is decides how it is opened,
  // and a device is never opened (opening some has effects of its own).
  auto held = open_entry(*entry, O_PATH);
  if (!held) return missing(path.path, held.error());
  struct stat info {};
  if (::fstat(held->get(), &info) != 0) return missing(path.path, errno);
  TaskInput input;
  input.path = path.path;
  if (S_ISREG(info.st_mode)) {
    input.kind = TaskInput::Kind::file;
    // An O_PATH descriptor cannot be read from, so a readable one is made from it; the held one
    // closes on return.
    input.fd = reopen_file(held->get());
  } else if (S_ISDIR(info.st_mode)) {
    input.kind = TaskInput::Kind::folder;
    input.fd = UniqueFd(::openat(held->get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  } else {
    input.kind = TaskInput::Kind::other;
    input.fd = std::move(*held);
  }
  // errno is that of the failed open above, so no other call may come in between.
  if (!input.fd.valid()) return missing(path.path, errno);
  return input;
}

TaskInput open_unguarded_input(const fs::path& path) {
  auto checked = unguarded_path(path);
  if (!checked) return missing(path, ENOENT);
  auto opened = open_task_input(*checked);
  // Refused only for a link of another user's on the way.
  if (!opened) return missing(path, kOtherUsersLinkError);
  return std::move(*opened);
}

std::vector<TaskInput> open_unguarded_inputs(std::span<const fs::path> paths) {
  std::vector<TaskInput> inputs;
  inputs.reserve(paths.size());
  for (const auto& path : paths) inputs.push_back(open_unguarded_input(path));
  return inputs;
}

std::expected<UniqueFd, int> reopen_input(const TaskInput& input) {
  switch (input.kind) {
    case TaskInput::Kind::missing:
      // A missing input that carries no errno, such as a default TaskInput, reads as ENOENT rather
      // than as error 0.
      return std::unexpected(input.error != 0 ? input.error : ENOENT);
    case TaskInput::Kind::other:
      return std::unexpected(EINVAL);
    case TaskInput::Kind::folder: {
      // Opening "." gives a listing position of its own; a dup of the descriptor would go on from
      // where the last listing stopped.
      UniqueFd folder(::openat(input.fd.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      if (!folder.valid()) return std::unexpected(errno);
      return folder;
    }
    case TaskInput::Kind::file:
      break;
  }
  UniqueFd file = reopen_file(input.fd.get());
  if (!file.valid()) return std::unexpected(errno);
  return file;
}

std::expected<UniqueFd, std::string> open_input_file(const TaskInput& input) {
  if (input.kind == TaskInput::Kind::folder || input.kind == TaskInput::Kind::other) {
    return std::unexpected(std::string(kNotRegularFileText));
  }
  auto file = reopen_input(input);
  if (!file) return std::unexpected(os_error_text(file.error()));
  return std::move(*file);
}

std::expected<std::string, std::string> read_task_input(const TaskInput& input, std::size_t max_bytes) {
  auto file = open_input_file(input);
  if (!file) return std::unexpected(std::move(file.error()));
  return read_whole_open_file(file->get(), max_bytes);
}

// The name holds only while the input keeps its descriptor open, so the input must outlive its
// use.
std::string descriptor_path(const TaskInput& input) { return descriptor_name(input.fd.get()); }

namespace {

TaskInput same_input(const TaskInput& input) {
  TaskInput copy;
  copy.path = input.path;
  copy.kind = input.kind;
  copy.error = input.error;
  if (input.fd.valid()) copy.fd = UniqueFd(::fcntl(input.fd.get(), F_DUPFD_CLOEXEC, 0));
  return copy;
}

// One item of a listed folder, opened from the folder: none when it is
// left out (no regular file, or a link the judge or its owner rules out).
std::optional<UniqueFd> open_listed(int folder, const char* name, const fs::path& path, const LinkJudge& judge) {
  UniqueFd item(::openat(folder, name, kReadFlags | O_NOFOLLOW));
  if (!item.valid() && errno == ELOOP) {
    struct stat link {};
    if (::fstatat(folder, name, &link, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
    if (is_other_users(link.st_uid)) {
      note_left_out_link(path);
      return std::nullopt;
    }
    if (!judge) {
      item = UniqueFd(::openat(folder, name, kReadFlags));
    } else {
      auto target = judge(path);
      if (!target) return std::nullopt;
      // Two layers: no answer above means the judge leaves the link out quietly, while an errno
      // here is also noted when it stands for another user's link.
      if (!*target) {
        if (target->error() == kOtherUsersLinkError) note_left_out_link(path);
        return std::nullopt;
      }
      item = std::move(**target);
    }
  }
  struct stat info {};
  // Checked on the open descriptor, so it covers link targets too, and a folder or FIFO with a
  // fitting extension is dropped.
  if (!item.valid() || ::fstat(item.get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  return item;
}

std::vector<TaskInput> folder_files(const TaskInput& folder, std::span<const std::string_view> exts,
                                    const LinkJudge& judge) {
  std::vector<TaskInput> files;
  auto listed = reopen_input(folder);
  if (!listed) return files;
  const std::unique_ptr<DIR, int (*)(DIR*)> listing(::fdopendir(listed->get()), ::closedir);
  if (!listing) return files;
  // From here the DIR owns the descriptor and closedir closes it, so listed must let go or it
  // would be closed twice. folder_fd stays usable as long as listing lives.
  const int folder_fd = listed->release();
  while (const dirent* item = ::readdir(listing.get())) {
    const fs::path path = folder.path / item->d_name;
    const std::string ext = lowercase_extension(path);
    // The extension decides before the item is opened. It arrives in lower case, so exts must be
    // lower case too.
    if (ext.empty() || std::ranges::find(exts, std::string_view(ext)) == exts.end()) continue;
    auto file = open_listed(folder_fd, item->d_name, path, judge);
    if (!file) continue;
    TaskInput input;
    input.path = path;
    input.kind = TaskInput::Kind::file;
    input.fd = std::move(*file);
    files.push_back(std::move(input));
  }
  // readdir promises no order; sorting makes the result repeatable and settles which files survive
  // the cap on inputs.
  std::ranges::sort(files, {}, &TaskInput::path);
  return files;
}

}  // namespace

std::vector<TaskInput> expand_task_inputs(std::span<const TaskInput> inputs, std::span<const std::string_view> exts,
                                          const LinkJudge& judge) {
  std::vector<TaskInput> out;
  for (const auto& input : inputs) {
    if (input.kind != TaskInput::Kind::folder) {
      out.push_back(same_input(input));
      continue;
    }
    auto files = folder_files(input, exts, judge);
    std::move(files.begin(), files.end(), std::back_inserter(out));
  }
  // The cap falls on the whole list after expansion: with 150 files followed by a folder of 100,
  // the folder's last 50 by name are dropped and their descriptors closed.
  if (out.size() > kMaxInputFiles) out.resize(kMaxInputFiles);
  return out;
}

}  // namespace velko
