#include "files/folder_commands.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "common/file_io.hpp"
#include "common/os_error.hpp"
#include "common/path_components.hpp"
#include "common/text.hpp"
#include "files/checked_files.hpp"
#include "files/failure_texts.hpp"
#include "files/folder_reader.hpp"
#include "files/user_paths.hpp"

namespace velko {
namespace fs = std::filesystem;

namespace {

std::string display(const fs::path& path) { return path.string(); }

// The last name of a source path, trailing separators ignored; none for a
// root or "..".
std::optional<std::string> source_name(const fs::path& source) {
  fs::path name = source;
  while (!name.has_filename() && name.has_relative_path()) name = name.parent_path();
  if (!name.has_filename() || name.filename() == "..") return std::nullopt;
  return name.filename().native();
}

// Where a copy or move lands: into `to` when it is an existing folder (links
// followed beneath the root), else `to` itself as the new name.
std::expected<CheckedPath, std::string> destination_for(const CheckedPath& source, const CheckedPath& to) {
  auto entry = walk_checked(to, true);
  if (!entry) {
    if (entry.error().refused()) return std::unexpected(std::move(entry.error().text));
    return to;
  }
  struct stat info {};
  const bool folder = entry->exists() &&
                      ::fstatat(entry->folder.get(), entry->name.empty() ? "." : entry->name.c_str(), &info,
                                AT_SYMLINK_NOFOLLOW) == 0 &&
                      S_ISDIR(info.st_mode);
  if (!folder) return to;
  auto name = source_name(source.path);
  if (!name) return std::unexpected(std::string("Origen inválido"));
  return checked_child(to, *name);
}

// The destination's folder, made with every missing folder above it, and
// the destination's name in it; the name must be free (links not followed).
struct NewEntry {
  UniqueFd folder;
  std::string name;
};

enum class Taken { no, yes };

std::expected<NewEntry, std::string> prepare_new_entry(const CheckedPath& destination, Taken& taken) {
  taken = Taken::no;
  auto entry = walk_checked(destination, false);
  if (!entry) return std::unexpected(std::move(entry.error().text));
  if (entry->exists()) {
    taken = Taken::yes;
    return std::unexpected(std::string());
  }
  auto folder = make_missing_folders(*entry, true);
  if (!folder) return std::unexpected(os_error_text(folder.error()));
  return NewEntry{std::move(*folder), entry->missing.back()};
}

// Copies the contents into a file created exclusively in the checked
// folder, so a file that appeared since the existence test is never
// overwritten. The copy gets the source's permission bits, as cp makes a
// copy without -p: less set-user-ID, set-group-ID and sticky (a program of
// another user's must not run as this user), and under the user's umask. A
// copy that fails part way removes the file it created.
std::expected<void, int> copy_contents(int in, const NewEntry& destination) {
  struct stat info {};
  if (::fstat(in, &info) != 0) return std::unexpected(errno);
  UniqueFd out(::openat(destination.folder.get(), destination.name.c_str(),
                        O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, info.st_mode & 0777));
  if (out.get() < 0) return std::unexpected(errno);
  const auto fail = [&](int error) {
    ::unlinkat(destination.folder.get(), destination.name.c_str(), 0);
    return std::unexpected(error);
  };
  if (const int error = copy_file_contents(in, out.get()); error != 0) return fail(error);
  if (::close(out.release()) != 0) return fail(errno);
  return {};
}

}  // namespace

bool is_visible_entry(std::string_view name) { return !name.starts_with('.'); }

std::vector<std::string> collect_folder_entries(FolderReader& reader) {
  std::vector<std::string> out;
  while (auto entry = reader.next()) {
    if (!is_visible_entry(entry->name)) continue;
    std::string text = shown_name(entry->name);
    if (entry->kind == EntryKind::folder) text.push_back('/');
    out.push_back(std::move(text));
  }
  return out;
}

std::vector<std::string> collect_folder_entries(const fs::path& folder) {
  FolderReader reader(folder);
  return collect_folder_entries(reader);
}

std::expected<std::vector<std::string>, std::string> list_folder(AppHandle& app, std::string_view path) {
  auto folder = check_user_path(app, path);
  if (!folder) return std::unexpected(folder.error());
  folder->links = LinkOwners::user_or_root;
  auto fd = open_checked_folder(*folder);
  if (!fd) {
    if (fd.error().kind == OpenFailure::Kind::refused) return std::unexpected(std::move(fd.error().text));
    return std::unexpected(fmt::format("No pude abrir {}: {}", display(folder->path), os_error_text(fd.error().error)));
  }
  FolderReader reader(std::move(*fd));
  if (!reader.is_open()) {
    return std::unexpected(fmt::format("No pude abrir {}: {}", display(folder->path), os_error_text(reader.error())));
  }
  std::vector<std::string> entries = collect_folder_entries(reader);
  // Only the first 100 in byte order are answered: select them before sorting.
  if (entries.size() > kListFolderLimit) {
    std::nth_element(entries.begin(), entries.begin() + kListFolderLimit, entries.end());
    entries.resize(kListFolderLimit);
  }
  std::sort(entries.begin(), entries.end());
  return entries;
}

std::expected<std::string, std::string> make_folder(AppHandle& app, std::string_view path) {
  auto folder = check_user_path(app, path);
  if (!folder) return std::unexpected(folder.error());
  auto entry = walk_checked(*folder, true);
  if (!entry) return std::unexpected(std::move(entry.error().text));
  auto made = make_missing_folders(*entry, false);
  if (!made) return std::unexpected(os_error_text(made.error()));
  return display(folder->path);
}

std::expected<std::string, std::string> copy_file(AppHandle& app, std::string_view from, std::string_view to) {
  auto source = check_user_path(app, from);
  if (!source) return std::unexpected(source.error());
  // A link another user made is never followed, on either side.
  source->links = LinkOwners::user_or_root;
  // A folder, a FIFO or a device is no file to copy; none of them is waited on.
  auto in = open_checked_file(*source);
  if (!in) {
    if (in.error().kind == OpenFailure::Kind::refused) return std::unexpected(std::move(in.error().text));
    if (in.error().kind == OpenFailure::Kind::system && in.error().error != EISDIR) {
      return std::unexpected(os_error_text(in.error().error));
    }
    return std::unexpected(missing_file_text(source->path));
  }
  auto target = check_user_path(app, to);
  if (!target) return std::unexpected(target.error());
  target->links = LinkOwners::user_or_root;
  auto destination = destination_for(*source, *target);
  if (!destination) return std::unexpected(destination.error());
  const auto taken_text = [&] { return fmt::format("Ya existe {}: elegí otro nombre", display(destination->path)); };
  Taken taken = Taken::no;
  auto entry = prepare_new_entry(*destination, taken);
  if (taken == Taken::yes) return std::unexpected(taken_text());
  if (!entry) return std::unexpected(entry.error());
  if (auto copied = copy_contents(in->get(), *entry); !copied) {
    if (copied.error() == EEXIST) return std::unexpected(taken_text());
    return std::unexpected(os_error_text(copied.error()));
  }
  return display(destination->path);
}

namespace {

// True when `source` is one of the program's own folders or holds one, judged
// on real paths: moving it would take the program's settings and tools along.
bool holds_program_folder(AppHandle& app, const fs::path& source) {
  std::error_code error;
  const fs::path real = fs::weakly_canonical(source, error);
  if (error) return false;
  const auto& paths = app.paths();
  for (const auto& folder : {paths.config_dir, paths.data_dir, paths.local_data_dir}) {
    if (!folder) continue;
    const fs::path folder_real = fs::weakly_canonical(*folder, error);
    if (!error && path_starts_with(folder_real, real)) return true;
  }
  return false;
}

}  // namespace

std::expected<std::string, std::string> move_path(AppHandle& app, std::string_view from, std::string_view to) {
  auto source = check_user_path(app, from);
  if (!source) return std::unexpected(source.error());
  if (holds_program_folder(app, source->path)) return std::unexpected(source->refusal);
  // The folders on either way are never reached through another user's link.
  source->links = LinkOwners::user_or_root;
  // The item itself is moved (a link stays a link), but it must lead somewhere.
  auto item = walk_checked(*source, false);
  const auto missing = [&] { return fmt::format("No existe {}", display(source->path)); };
  if (!item) {
    if (item.error().refused()) return std::unexpected(std::move(item.error().text));
    return std::unexpected(missing());
  }
  struct stat info {};
  if (!item->exists() || item->name.empty() || ::fstatat(item->folder.get(), item->name.c_str(), &info, 0) != 0) {
    return std::unexpected(missing());
  }
  auto target = check_user_path(app, to);
  if (!target) return std::unexpected(target.error());
  target->links = LinkOwners::user_or_root;
  auto destination = destination_for(*source, *target);
  if (!destination) return std::unexpected(destination.error());
  const auto taken_text = [&] { return fmt::format("Ya existe {}", display(destination->path)); };
  Taken taken = Taken::no;
  auto entry = prepare_new_entry(*destination, taken);
  if (taken == Taken::yes) return std::unexpected(taken_text());
  if (!entry) return std::unexpected(entry.error());
  // No-replace rename between the two checked folders: a target that
  // appeared since the test stays intact.
  if (::renameat2(item->folder.get(), item->name.c_str(), entry->folder.get(), entry->name.c_str(), RENAME_NOREPLACE) !=
      0) {
    if (errno == EEXIST) return std::unexpected(taken_text());
    return std::unexpected(os_error_text(errno));
  }
  return display(destination->path);
}

}  // namespace velko
