#pragma once
// Registration of the paths the user dropped on the overlay: a description
// of each for the interface, and the widening of the path guard.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"
#include "host/app_handle.hpp"

namespace velko {

// The managed set of canonical paths the user dropped or registered; it
// widens what the path guard lets through.
struct DroppedPaths {
  std::mutex mutex;
  std::set<std::filesystem::path> paths;
};

struct FolderSummary {
  std::uint64_t files = 0;
  std::uint64_t folders = 0;
  std::uint64_t bytes = 0;
  std::map<std::string, std::uint64_t> by_category;  // ascending byte order
  std::vector<std::string> sample;                   // relative paths, in walk order
  bool truncated = false;
};

struct DroppedEntry {
  std::string path;  // exactly as the interface sent it
  std::string name;
  bool is_dir = false;
  std::string ext;
  std::string category;
  std::uint64_t bytes = 0;
  std::optional<FolderSummary> folder;
};

Record to_json_record(const FolderSummary& summary);
Record to_json_record(const DroppedEntry& entry);

inline constexpr std::size_t kSummaryEntryLimit = 5000;
inline constexpr std::size_t kSummarySampleLimit = 60;

// "pdf", "imagen", "codigo"... for a lower-case extension; "otro" otherwise.
std::string_view file_category(std::string_view ext);

// Depth-first walk of at most 5000 entries; dot-named entries are skipped
// and links are counted as files.
FolderSummary summarize_folder(const std::filesystem::path& folder);

// One entry per existing path, in order; each is added to `DroppedPaths`.
// `deep` absent means true.
std::vector<DroppedEntry> register_dropped(AppHandle& app, const std::vector<std::string>& paths,
                                           std::optional<bool> deep);

}  // namespace velko
