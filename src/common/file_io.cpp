#include "common/file_io.hpp"

#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "common/os_error.hpp"

namespace velko {
UniqueFd::~UniqueFd() {
  if (fd_ >= 0) ::close(fd_);
}

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

std::expected<void, std::string> UniqueFd::close() {
  const int fd = release();
  if (fd >= 0 && ::close(fd) != 0) return std::unexpected(os_error_text(errno));
  return {};
}

namespace {

// The errno of the first failed write, or 0.
int write_all_or_errno(int fd, std::string_view bytes) {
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

std::expected<std::string, std::string> read_file_bytes(const std::filesystem::path& path, std::size_t limit) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return std::unexpected(os_error_text(errno));
  std::string out;
  char buffer[65536];
  while (out.size() < limit) {
    const std::size_t want = std::min(sizeof buffer, limit - out.size());
    const ssize_t got = ::read(fd.get(), buffer, want);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(os_error_text(errno));
    }
    if (got == 0) break;
    out.append(buffer, static_cast<std::size_t>(got));
  }
  return out;
}

std::expected<std::string, std::string> read_regular_file(const std::filesystem::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd.valid()) return std::unexpected(os_error_text(errno));
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return std::unexpected(os_error_text(errno));
  if (S_ISDIR(info.st_mode)) return std::unexpected(os_error_text(EISDIR));
  if (!S_ISREG(info.st_mode)) return std::unexpected(os_error_text(EINVAL));
  // Read straight into the text, sized by the file; a file that grows
  // meanwhile is read to its end all the same.
  std::string out(static_cast<std::size_t>(info.st_size) + 1, '\0');
  std::size_t filled = 0;
  for (;;) {
    if (filled == out.size()) out.resize(out.size() * 2);
    const ssize_t got = ::read(fd.get(), out.data() + filled, out.size() - filled);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(os_error_text(errno));
    }
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  out.resize(filled);
  return out;
}

std::expected<void, int> write_new_file(const std::filesystem::path& path, std::string_view bytes) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
  if (!fd.valid()) return std::unexpected(errno);
  int error = write_all_or_errno(fd.get(), bytes);
  if (error == 0 && ::close(fd.release()) != 0) error = errno;
  if (error == 0) return {};
  ::unlink(path.c_str());
  return std::unexpected(error);
}

std::expected<void, std::string> replace_file_atomically(const std::filesystem::path& path, std::string_view bytes) {
  std::filesystem::path temporary = path;
  temporary += fmt::format(".{}.tmp", ::getpid());
  return replace_file_atomically(path, bytes, temporary);
}

std::expected<void, std::string> replace_file_atomically(const std::filesystem::path& path, std::string_view bytes,
                                                         const std::filesystem::path& temporary, unsigned mode) {
  UniqueFd fd(
      ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, static_cast<mode_t>(mode)));
  if (!fd.valid()) return std::unexpected(os_error_text(errno));
  const auto fail = [&](std::string error) {
    ::unlink(temporary.c_str());
    return std::unexpected(std::move(error));
  };
  // A temporary file left by an earlier run keeps its own bits: narrowed, so
  // the new file is never open to more than `mode` allows.
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return fail(os_error_text(errno));
  if ((info.st_mode & 07777 & ~mode) != 0 && ::fchmod(fd.get(), info.st_mode & 07777 & mode) != 0)
    return fail(os_error_text(errno));
  if (auto written = write_all(fd.get(), bytes); !written) return fail(written.error());
  if (::fsync(fd.get()) != 0) return fail(os_error_text(errno));
  if (auto closed = fd.close(); !closed) return fail(closed.error());
  if (::rename(temporary.c_str(), path.c_str()) != 0) return fail(os_error_text(errno));
  return {};
}

}  // namespace velko
