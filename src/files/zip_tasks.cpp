#include "files/zip_tasks.hpp"

#include <algorithm>
#include <cerrno>
#include <memory>

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/beneath.hpp"
#include "common/os_error.hpp"
#include "common/text.hpp"
#include "files/left_out_links.hpp"
#include "files/output_naming.hpp"
#include "files/zip_entry_queue.hpp"

namespace velko {
namespace fs = std::filesystem;

namespace {

ZipWalk::FileId id_of(const struct stat& info) {
  return {static_cast<unsigned long>(info.st_dev), static_cast<unsigned long>(info.st_ino)};
}

// The name's components when "\" is read as a separator too (as Windows
// tools extract it): true when ".." takes it above its start.
bool climbs_out(std::string_view name) {
  int depth = 0;
  std::size_t start = 0;
  while (start <= name.size()) {
    const std::size_t end = std::min(name.find_first_of("/\\", start), name.size());
    const std::string_view part = name.substr(start, end - start);
    if (part == "..") {
      if (--depth < 0) return true;
    } else if (!part.empty() && part != ".") {
      ++depth;
    }
    start = end + 1;
  }
  return false;
}

std::string component_text(const fs::path& component) { return lossy_utf8(component.native()); }

std::string climbing_name_text(std::string_view name) {
  return fmt::format("No pongo en el ZIP un nombre que saldría de su carpeta: {}", shown_name(name));
}

// Reading an item opens nothing that could block (a FIFO) and never makes a
// terminal the program's own.
constexpr int kOpenItem = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

std::expected<void, std::string> add_child(ZipEntryQueue& writer, int folder, const dirent& item, const fs::path& path,
                                           const std::string& name, ZipWalk& walk);

// A file that could not be opened keeps its entry, empty, and ends the walk
// with the system's text.
std::expected<void, std::string> add_unopened(ZipEntryQueue& writer, const std::string& name, int error) {
  if (auto added = writer.add_empty_file(name); !added) return added;
  return std::unexpected(os_error_text(error));
}

// Lists the open folder and adds each item, opened from the folder itself.
std::expected<void, std::string> add_folder_items(ZipEntryQueue& writer, UniqueFd folder_fd, const fs::path& path,
                                                  const std::string& name, ZipWalk& walk) {
  const std::unique_ptr<DIR, int (*)(DIR*)> listing(::fdopendir(folder_fd.get()), ::closedir);
  if (!listing) return std::unexpected(os_error_text(errno));
  // The listing owns the descriptor now.
  const int folder = folder_fd.release();
  std::expected<void, std::string> outcome;
  while (outcome) {
    const dirent* item = ::readdir(listing.get());
    // The end, or a listing that cannot go on: what it gave stays.
    if (item == nullptr) break;
    const std::string_view item_name = item->d_name;
    if (item_name == "." || item_name == "..") continue;
    const std::string text = lossy_utf8(item_name);
    const std::string child_name = name.empty() ? text : fmt::format("{}/{}", name, text);
    outcome = add_child(writer, folder, *item, path / item->d_name, child_name, walk);
  }
  return outcome;
}

// An item of the walk, open: what it is comes from the descriptor, and only
// the descriptor is read.
std::expected<void, std::string> add_open(ZipEntryQueue& writer, UniqueFd item, const fs::path& path,
                                          const std::string& name, ZipWalk& walk) {
  struct stat info {};
  if (::fstat(item.get(), &info) != 0) return add_unopened(writer, name, errno);
  const ZipWalk::FileId id = id_of(info);
  if (S_ISDIR(info.st_mode)) {
    if (std::ranges::find(walk.open_folders, id) != walk.open_folders.end()) return {};
    // A folder given as its own base has no entry of its own.
    if (!name.empty()) {
      if (auto added = writer.add_folder(name); !added) return added;
    }
    walk.open_folders.push_back(id);
    auto outcome = add_folder_items(writer, std::move(item), path, name, walk);
    walk.open_folders.pop_back();
    return outcome;
  }
  // The archive itself, met again in the walk, is not read into itself.
  if (id == walk.archive) return {};
  if (!S_ISREG(info.st_mode)) return writer.add_empty_file(name);
  return writer.add_file(name, std::move(item), static_cast<std::int64_t>(info.st_size), path);
}

// An input as the guard opened it: only that descriptor is read, so a
// folder of its path swapped since leads nowhere else.
std::expected<void, std::string> add_tree(ZipEntryQueue& writer, const TaskInput& input, const std::string& name,
                                          ZipWalk& walk) {
  if (climbs_out(name)) return std::unexpected(climbing_name_text(name));
  switch (input.kind) {
    case TaskInput::Kind::missing:
      return add_unopened(writer, name, input.error != 0 ? input.error : ENOENT);
    case TaskInput::Kind::other:
      // A device is never opened (opening some has effects of its own).
      return writer.add_empty_file(name);
    case TaskInput::Kind::file:
    case TaskInput::Kind::folder:
      break;
  }
  auto item = reopen_input(input);
  if (!item) return add_unopened(writer, name, item.error());
  return add_open(writer, std::move(*item), input.path, name, walk);
}

// An item met on the walk, opened from its folder without following a link:
// a link is read only where the walk's judge allows it to lead, so that a
// link inside a folder (or an item swapped for one) cannot pack a file from
// outside what the inputs may reach. A link another user made is never
// followed at all: in a folder shared with them it could lead to the
// user's own private files, which the archive would then hand them; it is
// left out and noted for the answer.
std::expected<void, std::string> add_child(ZipEntryQueue& writer, int folder, const dirent& item, const fs::path& path,
                                           const std::string& name, ZipWalk& walk) {
  if (climbs_out(name)) return std::unexpected(climbing_name_text(name));
  if (item.d_type == DT_CHR || item.d_type == DT_BLK || item.d_type == DT_SOCK) return writer.add_empty_file(name);
  if (walk.step_hook) walk.step_hook(ZipStep::listed, path);
  int opened = ::openat(folder, item.d_name, kOpenItem | O_NOFOLLOW);
  if (opened < 0 && errno == ELOOP) {
    struct stat link {};
    if (::fstatat(folder, item.d_name, &link, AT_SYMLINK_NOFOLLOW) != 0) return add_unopened(writer, name, errno);
    if (is_other_users(link.st_uid)) {
      note_left_out_link(path);
      return {};
    }
    if (!walk.link_target) {
      opened = ::openat(folder, item.d_name, kOpenItem);
    } else {
      auto target = walk.link_target(path);
      if (!target) return {};
      if (!*target && target->error() == kOtherUsersLinkError) {
        note_left_out_link(path);
        return {};
      }
      if (!*target) return add_unopened(writer, name, target->error());
      opened = (*target)->release();
    }
  }
  if (opened < 0) return add_unopened(writer, name, errno);
  return add_open(writer, UniqueFd(opened), path, name, walk);
}

}  // namespace

std::string zip_entry_name(const fs::path& path, const fs::path& base) {
  const auto parts = [](const fs::path& of) {
    std::vector<fs::path> out;
    for (const auto& part : of) {
      if (!part.empty()) out.push_back(part);
    }
    return out;
  };
  const std::vector<fs::path> path_parts = parts(path);
  const std::vector<fs::path> base_parts = parts(base);
  std::size_t skip = 0;
  if (base_parts.size() <= path_parts.size() && std::equal(base_parts.begin(), base_parts.end(), path_parts.begin())) {
    skip = base_parts.size();
  } else {
    // Outside the base: the whole path, without the root a Zip name may not have.
    for (const auto& part : path_parts) {
      if (part != path.root_name() && part != path.root_directory()) break;
      ++skip;
    }
  }
  std::string name;
  for (std::size_t i = skip; i < path_parts.size(); ++i) {
    if (!name.empty()) name.push_back('/');
    name += component_text(path_parts[i]);
  }
  return name;
}

std::expected<void, std::string> zip_folder_recursive(ZipWriter& writer, const fs::path& path, const fs::path& base,
                                                      ZipWalk& walk, BlockingPool* pool) {
  return zip_folder_recursive(writer, open_unguarded_input(path), base, walk, pool);
}

std::expected<void, std::string> zip_folder_recursive(ZipWriter& writer, const TaskInput& input, const fs::path& base,
                                                      ZipWalk& walk, BlockingPool* pool) {
  std::function<void(const fs::path&)> before_read;
  if (walk.step_hook) before_read = [&walk](const fs::path& item) { walk.step_hook(ZipStep::reading, item); };
  ZipEntryQueue queue(writer, pool, std::move(before_read));
  auto walked = add_tree(queue, input, zip_entry_name(input.path, base), walk);
  // The queue's failure came first in the walk's order.
  if (auto written = queue.finish(); !written) return written;
  return walked;
}

FileTaskResult task_zip(const std::vector<fs::path>& paths, ZipWriterLimits limits, ZipLinkJudge link_target,
                        BlockingPool* pool, ZipStepHook step_hook) {
  const auto inputs = open_unguarded_inputs(paths);
  return task_zip(inputs, limits, std::move(link_target), pool, std::move(step_hook));
}

FileTaskResult task_zip(std::span<const TaskInput> inputs, ZipWriterLimits limits, ZipLinkJudge link_target,
                        BlockingPool* pool, ZipStepHook step_hook) {
  const fs::path folder = parent_or_current(inputs.front().path);
  const std::string stem = inputs.size() == 1 ? file_stem_or_default(inputs.front().path) : "archivos comprimidos";
  auto file = create_output_file(folder, stem, "zip");
  if (!file) return std::unexpected(std::move(file.error()));
  ZipWalk walk;
  walk.link_target = std::move(link_target);
  walk.step_hook = std::move(step_hook);
  if (struct stat info{}; ::fstat(file->fd(), &info) == 0) walk.archive = id_of(info);
  auto writer = ZipWriter::to_descriptor(file->fd(), limits);
  if (!writer) return std::unexpected(std::move(writer.error()));
  std::expected<void, std::string> outcome;
  for (const auto& input : inputs) {
    outcome = zip_folder_recursive(*writer, input, folder, walk, pool);
    if (!outcome) break;
  }
  // A failed task still leaves the archive finished with what it holds.
  auto finished = writer->finish();
  auto closed = file->close();
  if (!outcome) return std::unexpected(std::move(outcome.error()));
  if (!finished) return std::unexpected(std::move(finished.error()));
  if (!closed) return std::unexpected(std::move(closed.error()));
  return std::vector<fs::path>{file->path()};
}

}  // namespace velko
