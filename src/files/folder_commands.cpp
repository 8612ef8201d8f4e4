#include "files/folder_commands.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <system_error>

#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "common/file_io.hpp"
#include "common/os_error.hpp"
#include "common/text.hpp"
#include "files/folder_reader.hpp"
#include "files/user_paths.hpp"

namespace velko {
namespace fs = std::filesystem;

namespace {

// Where a copy or move lands: into `to` when it is an existing folder.
std::expected<fs::path, std::string> destination_for(const fs::path& source, const fs::path& to) {
  std::error_code error;
  if (!fs::is_directory(to, error)) return to;
  fs::path name = source;
  while (!name.has_filename() && name.has_relative_path()) name = name.parent_path();
  if (!name.has_filename() || name.filename() == "..") return std::unexpected(std::string("Origen inválido"));
  return to / name.filename();
}

bool exists_without_following(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

std::expected<void, std::string> create_parents(const fs::path& destination) {
  std::error_code error;
  const fs::path parent = destination.parent_path();
  if (!parent.empty()) fs::create_directories(parent, error);
  if (error) return std::unexpected(os_error_text(error));
  return {};
}

// Copies contents and permission bits into a file created exclusively, so a
// file that appeared since the existence test is never overwritten. A copy
// that fails part way removes the file it created.
std::expected<void, std::string> copy_contents(const fs::path& source, const fs::path& destination) {
  UniqueFd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.get() < 0) return std::unexpected(os_error_text(errno));
  struct stat info {};
  if (::fstat(in.get(), &info) != 0) return std::unexpected(os_error_text(errno));
  UniqueFd out(::open(destination.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, info.st_mode & 07777));
  if (out.get() < 0) return std::unexpected(os_error_text(errno));
  const auto fail = [&](int error) {
    ::unlink(destination.c_str());
    return std::unexpected(os_error_text(error));
  };
  for (;;) {
    const ssize_t sent = ::sendfile(out.get(), in.get(), nullptr, 1 << 30);
    if (sent < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    if (sent == 0) break;
  }
  if (::fchmod(out.get(), info.st_mode & 07777) != 0) return fail(errno);
  if (auto closed = out.close(); !closed) {
    ::unlink(destination.c_str());
    return std::unexpected(closed.error());
  }
  return {};
}

}  // namespace

bool is_visible_entry(std::string_view name) { return !name.starts_with('.'); }

std::vector<std::string> collect_folder_entries(const fs::path& folder) {
  std::vector<std::string> out;
  FolderReader reader(folder);
  while (auto entry = reader.next()) {
    if (!is_visible_entry(entry->name)) continue;
    std::string text = lossy_utf8(entry->name);
    if (entry->kind == EntryKind::folder) text.push_back('/');
    out.push_back(std::move(text));
  }
  return out;
}

std::expected<std::vector<std::string>, std::string> list_folder(AppHandle& app, std::string_view path) {
  auto folder = resolve_user_path(app, path);
  if (!folder) return std::unexpected(folder.error());
  {
    FolderReader probe(*folder);
    if (!probe.is_open()) {
      return std::unexpected(fmt::format("No pude abrir {}: {}", folder->string(), os_error_text(probe.error())));
    }
  }
  std::vector<std::string> entries = collect_folder_entries(*folder);
  // Only the first 100 in byte order are answered: select them before sorting.
  if (entries.size() > kListFolderLimit) {
    std::nth_element(entries.begin(), entries.begin() + kListFolderLimit, entries.end());
    entries.resize(kListFolderLimit);
  }
  std::sort(entries.begin(), entries.end());
  return entries;
}

std::expected<std::string, std::string> make_folder(AppHandle& app, std::string_view path) {
  auto folder = resolve_user_path(app, path);
  if (!folder) return std::unexpected(folder.error());
  std::error_code error;
  fs::create_directories(*folder, error);
  if (error) return std::unexpected(os_error_text(error));
  if (!fs::is_directory(*folder, error)) return std::unexpected(os_error_text(ENOTDIR));
  return folder->string();
}

std::expected<std::string, std::string> copy_file(AppHandle& app, std::string_view from, std::string_view to) {
  auto source = resolve_user_path(app, from);
  if (!source) return std::unexpected(source.error());
  std::error_code error;
  const fs::file_status status = fs::status(*source, error);
  if (error || !fs::exists(status) || fs::is_directory(status)) {
    return std::unexpected(fmt::format("No existe el archivo {}", source->string()));
  }
  auto target = resolve_user_path(app, to);
  if (!target) return std::unexpected(target.error());
  auto destination = destination_for(*source, *target);
  if (!destination) return std::unexpected(destination.error());
  if (exists_without_following(*destination)) {
    return std::unexpected(fmt::format("Ya existe {}: elegí otro nombre", destination->string()));
  }
  if (auto made = create_parents(*destination); !made) return std::unexpected(made.error());
  if (auto copied = copy_contents(*source, *destination); !copied) {
    if (copied.error() == os_error_text(EEXIST)) {
      return std::unexpected(fmt::format("Ya existe {}: elegí otro nombre", destination->string()));
    }
    return std::unexpected(copied.error());
  }
  return destination->string();
}

std::expected<std::string, std::string> move_path(AppHandle& app, std::string_view from, std::string_view to) {
  auto source = resolve_user_path(app, from);
  if (!source) return std::unexpected(source.error());
  std::error_code error;
  if (!fs::exists(fs::status(*source, error))) return std::unexpected(fmt::format("No existe {}", source->string()));
  auto target = resolve_user_path(app, to);
  if (!target) return std::unexpected(target.error());
  auto destination = destination_for(*source, *target);
  if (!destination) return std::unexpected(destination.error());
  if (exists_without_following(*destination)) {
    return std::unexpected(fmt::format("Ya existe {}", destination->string()));
  }
  if (auto made = create_parents(*destination); !made) return std::unexpected(made.error());
  // No-replace rename: a target that appeared since the test stays intact.
  if (::renameat2(AT_FDCWD, source->c_str(), AT_FDCWD, destination->c_str(), RENAME_NOREPLACE) != 0) {
    if (errno == EEXIST) return std::unexpected(fmt::format("Ya existe {}", destination->string()));
    return std::unexpected(os_error_text(errno));
  }
  return destination->string();
}

}  // namespace velko
