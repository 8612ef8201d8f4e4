#pragma once
// Whole-file reads and writes with the system's error texts.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace velko {

// An open file descriptor, closed when it goes out of scope.
class UniqueFd {
 public:
  explicit UniqueFd(int fd = -1) : fd_(fd) {}
  ~UniqueFd();
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  // Closes now, reporting what the system says (a full disk may show only here).
  std::expected<void, std::string> close();

 private:
  int fd_;
};

// Writes every byte, retrying interrupted and short writes.
std::expected<void, std::string> write_all(int fd, std::string_view bytes);

// Reads at most `limit` bytes (the whole file by default).
std::expected<std::string, std::string> read_file_bytes(const std::filesystem::path& path,
                                                        std::size_t limit = static_cast<std::size_t>(-1));

// Reads a whole file only when it is a regular file: it is opened without
// waiting, so a FIFO or a device never holds the caller. A folder answers
// the system's "Is a directory", any other kind "Invalid argument".
std::expected<std::string, std::string> read_regular_file(const std::filesystem::path& path);

// Creates `path` (it must not exist) and writes `bytes` into it; a failed
// write removes the file again. The error is the errno, so that a caller
// can tell a taken name (EEXIST) from other failures.
std::expected<void, int> write_new_file(const std::filesystem::path& path, std::string_view bytes);

// Writes `bytes` to a new file beside `path`, flushes it to disk and renames
// it over `path`, so a crash or a full disk never leaves a truncated file.
std::expected<void, std::string> replace_file_atomically(const std::filesystem::path& path, std::string_view bytes);
// The same through a temporary file of the caller's choosing; the file gets
// at most the permission bits `mode` (less the umask when it is created),
// also when the temporary file was left behind by an earlier run, and the
// temporary name is never followed when it is a link.
std::expected<void, std::string> replace_file_atomically(const std::filesystem::path& path, std::string_view bytes,
                                                         const std::filesystem::path& temporary, unsigned mode = 0644);

}  // namespace velko
