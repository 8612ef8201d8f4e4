/*
 * Picks names for outputs and creates files and folders under them without replacing anything.
 * Probing for a free name is only a guess, so a named creation is exclusive and probes again when
 * the name was taken meanwhile. The write functions hold the output folder open, create and fill
 * the file through that descriptor, and use it again to remove the file on failure. The input
 * lists of many-file tasks are also built here, from folders and single paths.
 */
#include "files/output_naming.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "common/beneath.hpp"
#include "common/file_io.hpp"
#include "common/os_error.hpp"
#include "common/text.hpp"
#include "files/held_removal.hpp"
#include "files/left_out_links.hpp"

namespace velko {
namespace fs = std::filesystem;

namespace {

// Free when nothing of any kind holds the name, looked at without
// following a link: a link that leads nowhere (or out of reach) still holds
// it, and a no-replace creation there would fail.
bool is_free(const fs::path& candidate) {
  struct stat info {};
  // Any lstat failure counts as free, so in a folder that cannot be searched the first name is
  // picked and its creation reports the error.
  return ::lstat(candidate.c_str(), &info) != 0;
}

std::string suffix_of(std::string_view ext) { return ext.empty() ? std::string() : fmt::format(".{}", ext); }

// Attempts of an exclusive creation before giving up on a folder where
// names keep appearing under our feet.
constexpr int kCreateAttempts = 16;

}  // namespace

// With "foto.png" and "foto 2.png" taken, this gives "foto 3.png"; the plain name counts as number
// one. The answer may be stale at once, so callers must create it exclusively.
fs::path unique_output_path(const fs::path& folder, std::string_view stem, std::string_view ext) {
  const std::string suffix = suffix_of(ext);
  fs::path candidate = folder / fmt::format("{}{}", stem, suffix);
  if (is_free(candidate)) return candidate;
  for (int n = 2; n <= 999; ++n) {
    candidate = folder / fmt::format("{} {}{}", stem, n, suffix);
    if (is_free(candidate)) return candidate;
  }
  // If this name is taken too, creation fails with EEXIST, and the retries pick it again while the
  // numbered names stay taken.
  return folder / fmt::format("{} {}{}", stem, ::getpid(), suffix);
}

std::string file_stem_or_default(const fs::path& path) {
  // The standard library treats ".." as a file name, so it is ruled out by hand; a path ending in
  // a slash has none.
  if (!path.has_filename() || path.filename() == "..") return "archivo";
  return lossy_utf8(path.stem().native());
}

std::string lowercase_extension(const fs::path& path) {
  if (!path.has_filename() || path.filename() == "..") return {};
  const std::string ext = path.extension().native();
  // "nota." has the extension ".", which counts as none, and ".bashrc" has an empty one.
  // "FOTO.JPG" goes on to give "jpg".
  if (ext.size() <= 1) return {};
  return to_lower_unicode(lossy_utf8(std::string_view(ext).substr(1)));
}

fs::path parent_or_current(const fs::path& path) {
  // A bare "a.pdf" is not covered here: its parent is an empty path, which output_folder_fd opens
  // as ".".
  if (path.empty() || path == path.root_path()) return ".";
  return path.parent_path();
}

std::vector<fs::path> collect_files_with_extension(const fs::path& folder, std::span<const std::string_view> exts) {
  std::vector<fs::path> out;
  std::error_code error;
  // A folder that cannot be opened gives an empty list, and a listing that fails halfway gives
  // what was gathered so far.
  fs::directory_iterator it(folder, error);
  if (error) return out;
  for (const fs::directory_iterator end; it != end; it.increment(error)) {
    if (error) break;
    std::error_code status_error;
    if (!it->is_regular_file(status_error)) continue;  // follows links
    const std::string ext = lowercase_extension(it->path());
    if (ext.empty()) continue;
    // `exts` must hold lower-case extensions without the dot, the form the file's own was brought
    // to.
    if (std::find(exts.begin(), exts.end(), std::string_view(ext)) == exts.end()) continue;
    // A link another user made is not followed: it is left out, and noted.
    struct stat link {};
    // The regular-file test above judged the link's target; lstat gives the owner of the link
    // itself.
    if (it->is_symlink(status_error) && ::lstat(it->path().c_str(), &link) == 0 && is_other_users(link.st_uid)) {
      note_left_out_link(it->path());
      continue;
    }
    out.push_back(it->path());
  }
  return out;
}

// Sorting stays within each folder, so the order of the given paths survives. A path that is not a
// folder passes without any check of its existence or extension.
std::vector<fs::path> expand_input_files(std::span<const fs::path> paths, std::span<const std::string_view> exts) {
  std::vector<fs::path> out;
  for (const auto& path : paths) {
    std::error_code error;
    if (fs::is_directory(path, error)) {
      auto files = collect_files_with_extension(path, exts);
      std::stable_sort(files.begin(), files.end());
      out.insert(out.end(), files.begin(), files.end());
    } else {
      out.push_back(path);
    }
  }
  // The cut drops the tail: with 150 files from one folder and 100 from the next, the first 50 of
  // the second remain.
  if (out.size() > kMaxInputFiles) out.resize(kMaxInputFiles);
  return out;
}

std::string io_error_text(const std::error_code& error) { return os_error_text(error); }

OutputFile::~OutputFile() {
  if (fd_ >= 0) ::close(fd_);
}

std::expected<void, std::string> OutputFile::write_all(std::string_view bytes) { return velko::write_all(fd_, bytes); }

std::expected<void, std::string> OutputFile::close() {
  // Given up before the result is known, so neither a second call nor the destructor closes the
  // same number again. Closing twice succeeds.
  const int fd = std::exchange(fd_, -1);
  if (fd >= 0 && ::close(fd) != 0) return std::unexpected(os_error_text(errno));
  return {};
}

namespace {

std::string first_output_name(std::string_view stem, std::string_view ext) {
  return fmt::format("{}{}", stem, suffix_of(ext));
}

// A name free in an open folder, as `unique_output_path` picks one.
std::string free_name_in(int folder_fd, std::string_view stem, std::string_view ext) {
  const std::string suffix = suffix_of(ext);
  const auto free_in = [&](const std::string& name) {
    struct stat info {};
    // Looked up from the descriptor, so the answer is about this folder even if its path leads
    // elsewhere by now.
    return ::fstatat(folder_fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0;
  };
  std::string name = fmt::format("{}{}", stem, suffix);
  if (free_in(name)) return name;
  for (int n = 2; n <= 999; ++n) {
    name = fmt::format("{} {}{}", stem, n, suffix);
    if (free_in(name)) return name;
  }
  return fmt::format("{} {}{}", stem, ::getpid(), suffix);
}

// The folder an output is made in, held: through the run's checks, or by
// its path outside a run.
std::expected<UniqueFd, std::string> output_folder_fd(const fs::path& folder, std::string_view first_name) {
  // A refusal is returned as well: a folder the checks turned down must not be opened by its path
  // below.
  if (auto checked = checked_output_folder(folder, first_name)) return std::move(*checked);
  // O_PATH is enough for a base of *at calls and needs no read permission on the folder.
  UniqueFd held(::open(folder.empty() ? "." : folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!held.valid()) return std::unexpected(os_error_text(errno));
  return held;
}

// Fills a file just made in the open folder `folder_fd` and closes it; on a
// failure the file is removed again, through that folder (a folder of its
// path may lead elsewhere by now) and only while its name there is still
// the file made here.
std::expected<fs::path, std::string> fill_output_file(std::expected<OutputFile, std::string> file, int folder_fd,
                                                      const OutputWriter& write) {
  if (!file) return std::unexpected(std::move(file.error()));
  struct stat made {};
  // Taken before the writer runs. Without this identity nothing is removed later, as another file
  // under the name could not be told apart.
  const bool known = ::fstat(file->fd(), &made) == 0;
  auto done = write(*file);
  // Some file systems report a failed write only at close, so that error also removes the file.
  if (done) done = file->close();
  if (!done) {
    (void)file->close();  // the first error is the one to answer
    if (known) (void)remove_made_file(folder_fd, file->path().filename().native(), made);
    return std::unexpected(std::move(done.error()));
  }
  return file->path();
}

}  // namespace

std::expected<OutputFile, std::string> create_output_file(int folder_fd, const fs::path& folder, std::string_view stem,
                                                          std::string_view ext) {
  int last_error = EEXIST;
  for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
    const std::string name = free_name_in(folder_fd, stem, ext);
    // O_EXCL refuses a name that appeared since the probe, and EEXIST leads to a new probe. Other
    // errors would only repeat, so they end the loop.
    const int fd = ::openat(folder_fd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) return OutputFile(folder / name, fd);
    last_error = errno;
    if (last_error != EEXIST) break;
  }
  return std::unexpected(os_error_text(last_error));
}

std::expected<OutputFile, std::string> create_output_file(const fs::path& folder, std::string_view stem,
                                                          std::string_view ext) {
  // The checks get the first candidate, such as "foto.png", even when the file ends up as "foto
  // 2.png".
  if (auto checked = checked_output_folder(folder, first_output_name(stem, ext))) {
    if (!*checked) return std::unexpected(std::move(checked->error()));
    return create_output_file((*checked)->get(), folder, stem, ext);
  }
  int last_error = EEXIST;
  for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
    fs::path path = unique_output_path(folder, stem, ext);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) return OutputFile(std::move(path), fd);
    last_error = errno;
    if (last_error != EEXIST) break;
  }
  return std::unexpected(os_error_text(last_error));
}

std::expected<fs::path, std::string> write_output_file(const fs::path& folder, std::string_view stem,
                                                       std::string_view ext, const OutputWriter& write) {
  auto held = output_folder_fd(folder, first_output_name(stem, ext));
  if (!held) return std::unexpected(std::move(held.error()));
  return fill_output_file(create_output_file(held->get(), folder, stem, ext), held->get(), write);
}

std::expected<fs::path, std::string> write_output_file(const fs::path& folder, std::string_view stem,
                                                       std::string_view ext, std::string_view bytes) {
  return write_output_file(folder, stem, ext, [bytes](OutputFile& file) { return file.write_all(bytes); });
}

std::expected<fs::path, std::string> write_output_file(int folder_fd, const fs::path& folder, std::string_view stem,
                                                       std::string_view ext, std::string_view bytes) {
  return fill_output_file(create_output_file(folder_fd, folder, stem, ext), folder_fd,
                          [bytes](OutputFile& file) { return file.write_all(bytes); });
}

std::expected<fs::path, std::string> write_whole_output_file(const fs::path& folder, std::string_view stem,
                                                             std::string_view ext, const OutputWriter& write) {
  auto held = output_folder_fd(folder, first_output_name(stem, ext));
  if (!held) return std::unexpected(std::move(held.error()));
  // Opened for reading too, because the finished content is read back through this descriptor for
  // the copy.
  const int unnamed = ::openat(held->get(), ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
  if (unnamed < 0) {
    // A file system without unnamed files: the file is made under its name.
    if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL) return write_output_file(folder, stem, ext, write);
    return std::unexpected(os_error_text(errno));
  }
  // The path is the folder, since the file has no name; a writer must work through the descriptor,
  // not through path().
  OutputFile file(folder, unnamed);
  // Returning closes the only descriptor of the unnamed file, and the system then discards it.
  if (auto written = write(file); !written) return std::unexpected(std::move(written.error()));
  // Only the whole file is copied under its name, made exclusively.
  return write_output_copy(file.fd(), folder, stem, ext);
}

std::expected<fs::path, std::string> write_output_copy(int source, const fs::path& folder, std::string_view stem,
                                                       std::string_view ext) {
  return write_output_file(folder, stem, ext, [source](OutputFile& file) -> std::expected<void, std::string> {
    // The result is an errno value, 0 for success. Passing the error on as the writer's own makes
    // fill_output_file remove the partial copy.
    if (const int error = copy_file_contents(source, file.fd()); error != 0) {
      return std::unexpected(os_error_text(error));
    }
    return {};
  });
}

std::expected<MadeFolder, std::string> make_output_folder(const fs::path& folder, std::string_view stem) {
  int last_error = EEXIST;
  if (auto checked = checked_output_folder(folder, stem)) {
    if (!*checked) return std::unexpected(std::move(checked->error()));
    const int folder_fd = (*checked)->get();
    for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
      const std::string name = free_name_in(folder_fd, stem, "");
      // The outputs that go into it are made through its descriptor.
      auto made = make_output_folder_at(folder_fd, folder, name);
      // The checked folder's descriptor moves into the result as the parent, so a later removal
      // goes through the very folder that was checked.
      if (made) return MadeFolder{folder / name, std::move(*made), std::move(**checked)};
      last_error = made.error();
      if (last_error != EEXIST) break;
    }
    return std::unexpected(os_error_text(last_error));
  }
  for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
    fs::path path = unique_output_path(folder, stem, "");
    if (::mkdir(path.c_str(), 0777) == 0) {
      // mkdir gives no descriptor, so the folder is opened by name; O_NOFOLLOW refuses a link put
      // there in between.
      UniqueFd made(::open(path.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!made.valid()) return std::unexpected(os_error_text(errno));
      // Looked up from the new folder itself, so the parent held is the one that contains it,
      // wherever `folder` leads by now.
      UniqueFd parent(::openat(made.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
      if (!parent.valid()) return std::unexpected(os_error_text(errno));
      return MadeFolder{std::move(path), std::move(made), std::move(parent)};
    }
    last_error = errno;
    if (last_error != EEXIST) break;
  }
  return std::unexpected(os_error_text(last_error));
}

std::expected<fs::path, std::string> create_output_folder(const fs::path& folder, std::string_view stem) {
  auto made = make_output_folder(folder, stem);
  if (!made) return std::unexpected(std::move(made.error()));
  // Both descriptors close on return; the caller keeps only the path.
  return std::move(made->path);
}

}  // namespace velko
