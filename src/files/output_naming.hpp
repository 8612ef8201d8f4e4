#pragma once
// Output naming beside an input, path queries with their fallbacks, the input
// list of the many-file tasks and exclusive creation of outputs.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "common/file_io.hpp"
#include "common/output_folders.hpp"

namespace velko {

// A path inside `folder` that did not exist when it was chosen: "stem.ext",
// then "stem 2.ext" ... "stem 999.ext", then "stem <pid>.ext" untested. An
// empty `ext` names a folder ("fotos", "fotos 2"). A name is taken by an
// entry of any kind, a link that leads nowhere included.
std::filesystem::path unique_output_path(const std::filesystem::path& folder, std::string_view stem,
                                         std::string_view ext);

// The stem as text, or "archivo" for a path without a file name.
std::string file_stem_or_default(const std::filesystem::path& path);

// The extension lower-cased (full Unicode), or "" when there is none.
std::string lowercase_extension(const std::filesystem::path& path);

// The parent folder, or "." for a root or an empty path.
std::filesystem::path parent_or_current(const std::filesystem::path& path);

// Folders replaced by their own files (one level, links followed) whose
// extension is in `exts`, sorted by name; other paths kept in place. At most
// 200 entries.
inline constexpr std::size_t kMaxInputFiles = 200;
std::vector<std::filesystem::path> expand_input_files(std::span<const std::filesystem::path> paths,
                                                      std::span<const std::string_view> exts);

// One folder's files whose extension is in `exts`, in listing order.
std::vector<std::filesystem::path> collect_files_with_extension(const std::filesystem::path& folder,
                                                                std::span<const std::string_view> exts);

std::string io_error_text(const std::error_code& error);

// A newly created output file, open for writing; closed on destruction.
class OutputFile {
 public:
  OutputFile(std::filesystem::path path, int fd) : path_(std::move(path)), fd_(fd) {}
  OutputFile(OutputFile&& other) noexcept : path_(std::move(other.path_)), fd_(std::exchange(other.fd_, -1)) {}
  OutputFile& operator=(OutputFile&&) = delete;
  ~OutputFile();

  const std::filesystem::path& path() const { return path_; }
  int fd() const { return fd_; }
  // Writes everything; the error is the system's text.
  std::expected<void, std::string> write_all(std::string_view bytes);
  std::expected<void, std::string> close();

 private:
  std::filesystem::path path_;
  int fd_;
};

// Picks a free name with `unique_output_path` and creates it exclusively, so
// a file that appears in between is never replaced: on a collision the next
// free name is taken.
std::expected<OutputFile, std::string> create_output_file(const std::filesystem::path& folder, std::string_view stem,
                                                          std::string_view ext);

// The same inside a folder already open (a checked folder): names are
// tested and created with the *at calls on it, never through a path.
std::expected<OutputFile, std::string> create_output_file(int folder_fd, const std::filesystem::path& folder,
                                                          std::string_view stem, std::string_view ext);

// Writes one output file: created exclusively under a free name (as
// `create_output_file`), filled by `write`, closed. When writing or closing
// fails the file made here is removed again, through the folder it was made
// in (held since) and only while its name there is still that file, so a
// failed task never leaves a partial output; everything that can fail
// before the bytes are ready (decoding, encoding) is done before this is
// called.
using OutputWriter = std::function<std::expected<void, std::string>(OutputFile&)>;
std::expected<std::filesystem::path, std::string> write_output_file(const std::filesystem::path& folder,
                                                                    std::string_view stem, std::string_view ext,
                                                                    const OutputWriter& write);
// The same for bytes already encoded in memory.
std::expected<std::filesystem::path, std::string> write_output_file(const std::filesystem::path& folder,
                                                                    std::string_view stem, std::string_view ext,
                                                                    std::string_view bytes);
// The same inside a folder already open (a checked folder).
std::expected<std::filesystem::path, std::string> write_output_file(int folder_fd, const std::filesystem::path& folder,
                                                                    std::string_view stem, std::string_view ext,
                                                                    std::string_view bytes);

// The same for an output that must not be seen half made while it is
// written: into a file without a name in the held output folder
// (O_TMPFILE), which nobody else can reach or swap, and only once `write`
// succeeded copied whole under a free name made exclusively (see
// `write_output_copy`). A failure leaves nothing. Where the file system
// makes no such files, as `write_output_file`.
std::expected<std::filesystem::path, std::string> write_whole_output_file(const std::filesystem::path& folder,
                                                                          std::string_view stem, std::string_view ext,
                                                                          const OutputWriter& write);

// Writes a copy of the open file `source`, from its start, as a new output
// (see `write_output_file`): for what a program wrote by name into the
// task's own folder (work_folder.hpp). The copy is the user's new
// file, with the mode a new file of theirs gets.
std::expected<std::filesystem::path, std::string> write_output_copy(int source, const std::filesystem::path& folder,
                                                                    std::string_view stem, std::string_view ext);

// A new output folder under a free name (created exclusively), and held:
// what goes into it is made through `fd` (O_PATH), never by its path again.
struct MadeFolder {
  std::filesystem::path path;
  UniqueFd fd;
  // The folder it was made in, held (O_PATH), to remove it through.
  UniqueFd parent;
};
std::expected<MadeFolder, std::string> make_output_folder(const std::filesystem::path& folder, std::string_view stem);
// The same, for a caller that fills it through the run's output folders.
std::expected<std::filesystem::path, std::string> create_output_folder(const std::filesystem::path& folder,
                                                                       std::string_view stem);

}  // namespace velko
