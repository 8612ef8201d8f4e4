/*
 * Reads, creates and replaces whole files through descriptors owned by UniqueFd. The path readers
 * open without blocking, check the kind of file on the open descriptor and hand it to
 * read_open_file, which does the actual reading. Writers share one loop that finishes short
 * writes. Replacement goes through a locked temporary file beside the target, and
 * remove_stale_temporaries relies on the same name pattern and lock to tell leftovers from files
 * in use. Most errors are display texts; write_new_file and copy_file_contents give the errno
 * instead.
 */
#include "common/file_io.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "common/os_error.hpp"

namespace velko {
namespace fs = std::filesystem;

UniqueFd::~UniqueFd() {
  if (fd_ >= 0) ::close(fd_);
}

// The descriptor held so far is closed first, and any error of that close is lost; call close()
// beforehand where it matters. Without the self-check, an object moved onto itself would close its
// descriptor and keep the stale number.
UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

std::expected<void, std::string> UniqueFd::close() {
  // Ownership is given up before closing, so the destructor never closes the same number again,
  // even when close fails; by then another open could have been given it. Calling this on an empty
  // object succeeds.
  const int fd = release();
  if (fd >= 0 && ::close(fd) != 0) return std::unexpected(os_error_text(errno));
  return {};
}

namespace {

// The errno of the first failed write, or 0.
int write_all_or_errno(int fd, std::string_view bytes) {
  // write may take only part of the bytes, so each round goes on from `done`. A call interrupted
  // before writing anything is repeated. Empty input makes no call and succeeds.
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t wrote = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (wrote < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    done += static_cast<std::size_t>(wrote);
  }
  return 0;
}

}  // namespace

std::expected<void, std::string> write_all(int fd, std::string_view bytes) {
  if (const int error = write_all_or_errno(fd, bytes); error != 0) return std::unexpected(os_error_text(error));
  return {};
}

std::expected<UniqueFd, std::string> open_regular_file_at(int folder, const char* name, int extra_flags) {
  // Without O_NONBLOCK the open itself waits for a writer on a FIFO.
  UniqueFd fd(::openat(folder, name, O_RDONLY | O_NONBLOCK | O_CLOEXEC | extra_flags));
  if (!fd.valid()) return std::unexpected(os_error_text(errno));
  struct stat info {};
  // The kind is checked on the descriptor, not the path, so it holds for the very file that will
  // be read even if the name is replaced meanwhile.
  if (::fstat(fd.get(), &info) != 0) return std::unexpected(os_error_text(errno));
  if (!S_ISREG(info.st_mode)) return std::unexpected(std::string(kNotRegularFileText));
  return fd;
}

std::expected<UniqueFd, std::string> open_regular_file(const fs::path& path) {
  return open_regular_file_at(AT_FDCWD, path.c_str());
}

std::expected<std::string, std::string> read_open_file(int fd, std::size_t limit) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return std::unexpected(os_error_text(errno));
  if (!S_ISREG(info.st_mode)) return std::unexpected(std::string(kNotRegularFileText));
  // The size seen now caps the read: a file that grows meanwhile is read only up to its old size,
  // and one that shrinks ends early at the zero read. With a size of 0 the caller's limit stands,
  // and the loop runs to the end of the file.
  if (info.st_size > 0) limit = std::min(limit, static_cast<std::size_t>(info.st_size));
  std::string out;
  if (info.st_size > 0) out.reserve(limit);
  char buffer[65536];
  while (out.size() < limit) {
    const std::size_t want = std::min(sizeof buffer, limit - out.size());
    const ssize_t got = ::read(fd, buffer, want);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(os_error_text(errno));
    }
    if (got == 0) break;
    out.append(buffer, static_cast<std::size_t>(got));
  }
  return out;
}

int copy_file_contents(int in, int out) {
  off_t offset = 0;
  for (;;) {
    // sendfile moves `offset` itself, so each round, also after an interruption, continues where
    // the last one stopped, and the position of `in` does not change. One call copies at most 1
    // GiB; larger files take several rounds, until a call finds nothing more to send.
    const ssize_t sent = ::sendfile(out, in, &offset, std::size_t{1} << 30);
    if (sent < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (sent == 0) return 0;
  }
}

std::expected<std::string, std::string> read_file_bytes(const fs::path& path, std::size_t limit) {
  auto fd = open_regular_file(path);
  if (!fd) return std::unexpected(std::move(fd.error()));
  return read_open_file(fd->get(), limit);
}

std::expected<std::string, std::string> read_regular_file(const fs::path& path) {
  // Opened here rather than through open_regular_file so that a folder and other kinds get
  // different error texts. O_NOCTTY keeps a terminal under this name from becoming the program's
  // controlling one.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd.valid()) return std::unexpected(os_error_text(errno));
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return std::unexpected(os_error_text(errno));
  if (S_ISDIR(info.st_mode)) return std::unexpected(os_error_text(EISDIR));
  if (!S_ISREG(info.st_mode)) return std::unexpected(os_error_text(EINVAL));
  return read_open_file(fd.get(), static_cast<std::size_t>(-1));
}

std::expected<void, int> write_new_file(const fs::path& path, std::string_view bytes, unsigned mode) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(mode)));
  // A failed open returns before the unlink below, so a file that already had the name is never
  // removed.
  if (!fd.valid()) return std::unexpected(errno);
  int error = write_all_or_errno(fd.get(), bytes);
  // Closing is part of the write: an error reported only now also removes the file. release()
  // keeps the destructor from closing the descriptor a second time.
  if (error == 0 && ::close(fd.release()) != 0) error = errno;
  if (error == 0) return {};
  ::unlink(path.c_str());
  return std::unexpected(error);
}

std::string file_too_large_text(std::size_t max_bytes) {
  return fmt::format("the file is larger than the {} bytes that can be read", max_bytes);
}

std::expected<std::string, std::string> read_whole_open_file(int fd, std::size_t max_bytes) {
  // A file that says it is larger is refused before any of it is read.
  struct stat info {};
  // If fstat fails, no refusal is made here; read_open_file asks again and reports the error.
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && static_cast<std::uint64_t>(info.st_size) > max_bytes) {
    return std::unexpected(file_too_large_text(max_bytes));
  }
  // One byte past the limit tells a file of exactly `max_bytes` from a larger one.
  const std::size_t limit = max_bytes == static_cast<std::size_t>(-1) ? max_bytes : max_bytes + 1;
  auto bytes = read_open_file(fd, limit);
  if (bytes && bytes->size() > max_bytes) return std::unexpected(file_too_large_text(max_bytes));
  return bytes;
}

std::expected<std::string, std::string> read_whole_file(const fs::path& path, std::size_t max_bytes) {
  auto fd = open_regular_file(path);
  if (!fd) return std::unexpected(std::move(fd.error()));
  return read_whole_open_file(fd->get(), max_bytes);
}

std::expected<void, std::string> sync_folder(const fs::path& folder) {
  // The parent path of a bare file name is empty, which here means the current folder.
  UniqueFd fd(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) return std::unexpected(os_error_text(errno));
  // EINVAL is how a file system says that it cannot sync a folder; that is not treated as a
  // failure.
  if (::fsync(fd.get()) != 0 && errno != EINVAL) return std::unexpected(os_error_text(errno));
  return {};
}

namespace {

constexpr std::string_view kTemporarySuffix = ".tmp";

}  // namespace

namespace {

// The order carries the guarantee: mode first, then the bytes, then fsync, and only then the
// rename, so the name never points to content that has not been flushed. `wanted` empty means that
// the mode is taken from the file being replaced.
std::expected<void, std::string> replace_with_mode(const fs::path& path, std::string_view bytes,
                                                   std::optional<mode_t> wanted) {
  const fs::path folder = path.parent_path();
  std::string pattern = path.native() + ".XXXXXX" + std::string(kTemporarySuffix);
  // mkostemps replaces the six X in `pattern` in place and needs the length of the suffix to find
  // them: "notes.txt" gives "notes.txt.", six characters and ".tmp". Being in the same folder
  // keeps the rename within one file system.
  UniqueFd fd(::mkostemps(pattern.data(), static_cast<int>(kTemporarySuffix.size()), O_CLOEXEC));
  if (!fd.valid()) return std::unexpected(os_error_text(errno));
  const fs::path temporary(pattern);
  // Held while the file is written, so a start-up clean-up never removes it.
  (void)::flock(fd.get(), LOCK_EX | LOCK_NB);
  const auto fail = [&](std::string error) {
    ::unlink(temporary.c_str());
    return std::unexpected(std::move(error));
  };
  // mkstemp makes the file private; the replaced file keeps its own mode, a
  // new one gets the usual 0644.
  struct stat old {};
  // Set with fchmod, so the umask does not reduce it.
  const mode_t mode = wanted ? *wanted : ::stat(path.c_str(), &old) == 0 ? (old.st_mode & 07777) : 0644;
  if (::fchmod(fd.get(), mode) != 0) return fail(os_error_text(errno));
  if (auto written = write_all(fd.get(), bytes); !written) return fail(written.error());
  if (::fsync(fd.get()) != 0) return fail(os_error_text(errno));
  if (::rename(temporary.c_str(), path.c_str()) != 0) return fail(os_error_text(errno));
  // No `fail` from here on: the temporary name is gone after the rename, and the new content is
  // already in place even when an error is returned.
  if (auto closed = fd.close(); !closed) return std::unexpected(closed.error());
  // The rename reaches the disk only with the folder.
  return sync_folder(folder);
}

}  // namespace

std::expected<void, std::string> replace_file_atomically(const fs::path& path, std::string_view bytes) {
  return replace_with_mode(path, bytes, std::nullopt);
}

std::expected<void, std::string> replace_file_atomically(const fs::path& path, std::string_view bytes, unsigned mode) {
  return replace_with_mode(path, bytes, static_cast<mode_t>(mode));
}

// Works as far as it can and reports nothing: a folder or file that cannot be opened is passed
// over.
void remove_stale_temporaries(const fs::path& path, std::string_view also) {
  const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
  const std::string prefix = path.filename().native() + ".";
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return;
  const int dir_fd = ::dirfd(dir);
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name(entry->d_name);
    // The length test asks for at least one character between prefix and suffix. Without it
    // "notes.txt.tmp" would match for "notes.txt", as its one dot would serve both the prefix
    // "notes.txt." and the suffix ".tmp".
    const bool ours = (name.size() > prefix.size() + kTemporarySuffix.size() && name.starts_with(prefix) &&
                       name.ends_with(kTemporarySuffix)) ||
                      (!also.empty() && name == also);
    if (!ours) continue;
    // Links are not followed and a FIFO does not block. The descriptor is needed for the lock test
    // below and keeps the lock until the name has been removed.
    UniqueFd fd(::openat(dir_fd, entry->d_name, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.valid()) continue;
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
    // A writer of this moment holds its file locked.
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) continue;
    ::unlinkat(dir_fd, entry->d_name, 0);
  }
  ::closedir(dir);
}

}  // namespace velko
