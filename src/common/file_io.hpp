#pragma once
// Whole-file reads and writes with the system's error texts.
//
// Every read opens without blocking and refuses anything but a regular
// file, so a FIFO, a socket or a device under a file's name can neither hang
// the program nor feed it without end.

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

// The display text of a path that names something other than a regular file.
inline constexpr std::string_view kNotRegularFileText = "no es un archivo común";

// Writes every byte, retrying interrupted and short writes.
std::expected<void, std::string> write_all(int fd, std::string_view bytes);

// Opens a regular file for reading: O_NONBLOCK and O_CLOEXEC, then fstat.
// `folder` is a descriptor the name is relative to (AT_FDCWD for none).
std::expected<UniqueFd, std::string> open_regular_file(const std::filesystem::path& path);
std::expected<UniqueFd, std::string> open_regular_file_at(int folder, const char* name, int extra_flags = 0);

// The bytes of an open regular file from its current position: at most its
// size when it reports one (files of /proc and /sys report 0 and are read
// to their end), never more than `limit`.
std::expected<std::string, std::string> read_open_file(int fd, std::size_t limit);

// Copies the whole of the open file `in`, from its start, to `out` where it
// stands; 0 or the errno of the failure.
int copy_file_contents(int in, int out);

// Reads at most `limit` bytes (the whole file by default) of a regular file.
std::expected<std::string, std::string> read_file_bytes(const std::filesystem::path& path,
                                                        std::size_t limit = static_cast<std::size_t>(-1));

// Every byte of a regular file, which must hold at most `max_bytes`; a
// larger one is refused rather than read in part.
std::expected<std::string, std::string> read_whole_file(const std::filesystem::path& path, std::size_t max_bytes);
std::expected<std::string, std::string> read_whole_open_file(int fd, std::size_t max_bytes);

// The refusal of a file over `max_bytes`.
std::string file_too_large_text(std::size_t max_bytes);

// Reads a whole file only when it is a regular file: it is opened without
// waiting, so a FIFO or a device never holds the caller. A folder answers
// the system's "Is a directory", any other kind "Invalid argument".
std::expected<std::string, std::string> read_regular_file(const std::filesystem::path& path);

// Creates `path` (it must not exist) and writes `bytes` into it; a failed
// write removes the file again. The error is the errno, so that a caller
// can tell a taken name (EEXIST) from other failures. The file is made with
// the permission bits `mode` (less the umask).
std::expected<void, int> write_new_file(const std::filesystem::path& path, std::string_view bytes,
                                        unsigned mode = 0644);

// Writes `bytes` to a new file beside `path` with a name of its own
// (mkstemp), flushes it to disk, renames it over `path` and flushes the
// folder, so a crash or a full disk never leaves a truncated file and two
// writers never share a temporary file. The temporary file is named
// "<name>.XXXXXX.tmp" and is locked while it is written.
std::expected<void, std::string> replace_file_atomically(const std::filesystem::path& path, std::string_view bytes);
// The same, the file getting the permission bits `mode` whatever the
// replaced file had; a private file is private from its first byte (the
// temporary file starts as 0600).
std::expected<void, std::string> replace_file_atomically(const std::filesystem::path& path, std::string_view bytes,
                                                         unsigned mode);

// Removes the temporary files that replace_file_atomically left beside
// `path` when a writer was killed: "<name>.*.tmp" that no writer holds
// locked. `also` names one more leftover of an older scheme.
void remove_stale_temporaries(const std::filesystem::path& path, std::string_view also = {});

// Flushes a folder's entries (a rename or a new name in it) to disk.
std::expected<void, std::string> sync_folder(const std::filesystem::path& folder);

}  // namespace velko
