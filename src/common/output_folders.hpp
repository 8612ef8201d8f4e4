#pragma once
// Where the outputs of the file task running on this thread are made.
//
// The caller that checked the task's inputs installs an opener for the run:
// it opens a folder for a new entry of the given name through the path
// checks (walked from a checked root), and the task's outputs and output
// folders are then made with the *at calls in the folder it answered, never
// where a link swapped in meanwhile leads. A folder made so during the run
// is used through the descriptor it was made with. Without an opener,
// folders are opened by their path.

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/file_io.hpp"

namespace velko {

using OutputFolderOpener =
    std::function<std::expected<UniqueFd, std::string>(const std::filesystem::path& folder, std::string_view name)>;

class ScopedOutputFolders {
 public:
  explicit ScopedOutputFolders(OutputFolderOpener opener);
  ~ScopedOutputFolders();
  ScopedOutputFolders(const ScopedOutputFolders&) = delete;
  ScopedOutputFolders& operator=(const ScopedOutputFolders&) = delete;

  // The folder, open, that a new entry `name` of `folder` is made in.
  std::expected<UniqueFd, std::string> open(const std::filesystem::path& folder, std::string_view name);
  // A folder this run made, held by the descriptor it was made with.
  void remember(std::filesystem::path folder, UniqueFd fd);

 private:
  OutputFolderOpener opener_;
  ScopedOutputFolders* previous_;
  std::vector<std::pair<std::filesystem::path, UniqueFd>> made_;
};

// The folder, open through the run's checks, that `name` is to be made in;
// none when no run installed an opener on this thread.
std::optional<std::expected<UniqueFd, std::string>> checked_output_folder(const std::filesystem::path& folder,
                                                                          std::string_view name);

// Makes the folder `name` in an open folder (mkdirat) and answers it open
// (O_PATH); a run that installed an opener then fills it through that
// descriptor. The error is the errno.
std::expected<UniqueFd, int> make_output_folder_at(int folder_fd, const std::filesystem::path& folder,
                                                   const std::string& name);

}  // namespace velko
