/*
 * Compares paths component by component, as text and without touching the disk. Links are not
 * resolved and ".." is kept as an ordinary component, so a/../b counts as starting with a;
 * has_parent_component lets a caller detect such paths.
 */
#include "common/path_components.hpp"

#include <vector>

namespace velko {
namespace fs = std::filesystem;
namespace {

std::vector<fs::path::string_type> normal_components(const fs::path& path) {
  std::vector<fs::path::string_type> out;
  for (const auto& part : path) {
    const auto& text = part.native();
    // Iterating /a/./b/ yields an empty last part for the trailing slash; dropping it and the dot
    // leaves /, a, b.
    if (text.empty() || text == ".") continue;
    out.push_back(text);
  }
  return out;
}

}  // namespace

bool path_starts_with(const fs::path& path, const fs::path& prefix) {
  const auto whole = normal_components(path);
  const auto head = normal_components(prefix);
  if (head.size() > whole.size()) return false;
  for (std::size_t i = 0; i < head.size(); ++i) {
    // Whole components must match, so a/bc does not start with a/b.
    if (whole[i] != head[i]) return false;
  }
  return true;
}

bool same_components(const fs::path& a, const fs::path& b) { return normal_components(a) == normal_components(b); }

bool has_parent_component(const fs::path& path) {
  for (const auto& part : path) {
    if (part.native() == "..") return true;
  }
  return false;
}

}  // namespace velko
