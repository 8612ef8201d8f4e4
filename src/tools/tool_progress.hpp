#pragma once
// The payload of "tool-progress" and the text of a download that broke off.

#include <cstdint>
#include <string>
#include <string_view>

namespace velko {

struct ToolProgress {
  std::string label;        // the tool's label from the tool table
  std::uint64_t done = 0;   // bytes of the tool on disk so far
  std::uint64_t total = 0;  // expected size of the whole file, 0 + resumed bytes when unknown
  friend bool operator==(const ToolProgress&, const ToolProgress&) = default;
};

// Appends {"label":...,"done":...,"total":...}, compact, keys in that order.
void write_progress(const ToolProgress& progress, std::string& out);
std::string progress_json(const ToolProgress& progress);

// "Se cortó la descarga: {}" with the error's own message.
std::string download_error_text(std::string_view error);

}  // namespace velko
