#include "files/zip_tasks.hpp"

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/os_error.hpp"
#include "common/text.hpp"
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

std::expected<void, std::string> add_child(ZipEntryQueue& writer, const fs::path& path, const std::string& name,
                                           ZipWalk& walk);

std::expected<void, std::string> add_tree(ZipEntryQueue& writer, const fs::path& path, const std::string& name,
                                          ZipWalk& walk) {
  if (climbs_out(name)) return std::unexpected(fmt::format("zip: unsafe entry name {}", name));
  struct stat info {};
  const bool known = ::stat(path.c_str(), &info) == 0;
  if (known && S_ISDIR(info.st_mode)) {
    const ZipWalk::FileId id = id_of(info);
    if (std::ranges::find(walk.open_folders, id) != walk.open_folders.end()) return {};
    // A folder given as its own base has no entry of its own.
    if (!name.empty()) {
      if (auto added = writer.add_folder(name); !added) return added;
    }
    std::error_code error;
    fs::directory_iterator listing(path, error);
    if (error) return std::unexpected(os_error_text(error));
    walk.open_folders.push_back(id);
    std::expected<void, std::string> outcome;
    for (; outcome && listing != fs::directory_iterator(); listing.increment(error)) {
      const fs::path child = listing->path();
      const std::string child_name = name.empty() ? component_text(child.filename())
                                                  : fmt::format("{}/{}", name, component_text(child.filename()));
      outcome = add_child(writer, child, child_name, walk);
    }
    walk.open_folders.pop_back();
    return outcome;
  }
  // The archive itself, met again in the walk, is not read into itself.
  if (known && id_of(info) == walk.archive) return {};
  if (known && !S_ISREG(info.st_mode)) return writer.add_empty_file(name);
  return writer.add_file(name, path, known ? static_cast<std::int64_t>(info.st_size) : -1);
}

// An item met on the walk: a link is read only where the walk's judge
// allows it to lead, so that a link inside a folder cannot pack a file from
// outside what the inputs may reach.
std::expected<void, std::string> add_child(ZipEntryQueue& writer, const fs::path& path, const std::string& name,
                                           ZipWalk& walk) {
  struct stat info {};
  if (!walk.link_target || ::lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) {
    return add_tree(writer, path, name, walk);
  }
  const auto target = walk.link_target(path);
  if (!target) return {};
  return add_tree(writer, *target, name, walk);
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
  ZipEntryQueue queue(writer, pool);
  auto walked = add_tree(queue, path, zip_entry_name(path, base), walk);
  // The queue's failure came first in the walk's order.
  if (auto written = queue.finish(); !written) return written;
  return walked;
}

FileTaskResult task_zip(const std::vector<fs::path>& paths, ZipWriterLimits limits,
                        decltype(ZipWalk::link_target) link_target, BlockingPool* pool) {
  const fs::path folder = parent_or_current(paths.front());
  const std::string stem = paths.size() == 1 ? file_stem_or_default(paths.front()) : "archivos comprimidos";
  auto file = create_output_file(folder, stem, "zip");
  if (!file) return std::unexpected(std::move(file.error()));
  ZipWalk walk;
  walk.link_target = std::move(link_target);
  if (struct stat info{}; ::fstat(file->fd(), &info) == 0) walk.archive = id_of(info);
  auto writer = ZipWriter::to_descriptor(file->fd(), limits);
  if (!writer) return std::unexpected(std::move(writer.error()));
  std::expected<void, std::string> outcome;
  for (const auto& path : paths) {
    outcome = zip_folder_recursive(*writer, path, folder, walk, pool);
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
