#pragma once
// A folder of one task's own, for what an outside program writes by name
// (LibreOffice, ffmpeg). It is made with
// mkdtemp in the temporary folder, so it is closed to every other user and
// nobody can swap a name in it; what the task takes from it is opened
// without following a link and only when it is a regular file of the
// user's, then copied into place through the held output folder. It goes,
// with everything in it, when the task is done: through the folder it was
// made in, held since, never by its path again.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "common/file_io.hpp"

namespace velko {

class WorkFolder {
 public:
  // "<temp_dir>/<prefix>-XXXXXX", 0700; the error is the system's text.
  static std::expected<WorkFolder, std::string> make(const std::filesystem::path& temp_dir, std::string_view prefix);

  WorkFolder(WorkFolder&& other) noexcept;
  WorkFolder& operator=(WorkFolder&&) = delete;
  ~WorkFolder();

  const std::filesystem::path& path() const { return path_; }

  // The regular file `name` in the folder, open for reading, when the user
  // owns it: a link, anything but a regular file, or a file of another
  // owner is never taken (the error is the system's text or
  // `kNotRegularFileText`).
  std::expected<UniqueFd, std::string> open_own_file(const std::string& name) const;

 private:
  WorkFolder(std::filesystem::path path, UniqueFd fd, UniqueFd parent)
      : path_(std::move(path)), fd_(std::move(fd)), parent_(std::move(parent)) {}
  std::filesystem::path path_;
  UniqueFd fd_;
  UniqueFd parent_;  // the folder it was made in (O_PATH)
};

}  // namespace velko
