#pragma once
// Finding files and folders by the words of their names in the user's usual
// folders: the home folder shallowly, the well-known folders under it deeper.

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/app_handle.hpp"

namespace velko {

struct SearchLimits {
  std::size_t results = 30;
  std::size_t entries = 60'000;
  std::chrono::nanoseconds time = std::chrono::seconds(4);
  unsigned depth = 5;
};

struct WalkEntry {
  std::filesystem::path folder;
  unsigned depth = 0;
};

// The root names tried under the home folder, in order.
std::span<const std::string_view> search_root_names();

// The query lower-cased (full Unicode) and split at white space.
std::vector<std::string> collect_query_words(std::string_view lowered_query);

// The names that exist as folders under `home` (links followed), in order.
std::vector<std::filesystem::path> collect_root_folders(const std::filesystem::path& home,
                                                        std::span<const std::string_view> names);

std::vector<WalkEntry> roots_to_walk_stack(const std::vector<std::filesystem::path>& roots);

// The walk itself; `now` is a monotonic clock.
std::vector<std::string> search_files(const std::filesystem::path& home, const std::vector<std::string>& words,
                                      const SearchLimits& limits, const std::function<std::chrono::nanoseconds()>& now);

std::expected<std::vector<std::string>, std::string> find_files(AppHandle& app, std::string_view query);

}  // namespace velko
