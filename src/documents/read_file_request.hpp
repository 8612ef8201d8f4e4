#pragma once
// The arguments of read_file, shared with the readers that plug into it
// (workbooks and delimited tables live in documents/sheets).

#include <optional>
#include <string>

namespace velko {

struct ReadFileRequest {
  // As the user or the model wrote it; hints repeat it unchanged.
  std::string path;
  std::optional<std::string> sheet;
  std::optional<std::string> rows;
  std::optional<std::string> columns;
  std::optional<std::string> search;
  std::optional<std::string> pages;
  std::optional<std::string> section;
};

// The character budget of every read_file answer.
inline constexpr std::size_t kReadBudget = 30000;

}  // namespace velko
