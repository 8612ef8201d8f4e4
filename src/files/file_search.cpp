/*
 * Finds files and folders under the user's home whose names contain every word of a query.
 * `find_files` lowers and splits the query, then `search_files` walks a stack of folders,
 * comparing lowered names, until the stack is empty or a limit is reached. Well-known folders are
 * walked in depth and the rest of the home folder only shallowly. Reaching a limit is not an
 * error: the matches found so far are returned.
 */
#include "files/file_search.hpp"

#include <algorithm>
#include <array>
#include <set>
#include <system_error>

#include "common/text.hpp"
#include "common/white_space.hpp"
#include "files/folder_reader.hpp"
#include "files/user_paths.hpp"

namespace velko {
namespace fs = std::filesystem;

namespace {

// English and Spanish names stand side by side; those that don't exist in the home folder are
// dropped by `collect_root_folders`.
constexpr std::array<std::string_view, 11> kRootNames{"Desktop",   "Escritorio", "Documents", "Documentos",
                                                      "Downloads", "Descargas",  "Pictures",  "Imágenes",
                                                      "Music",     "Videos",     "OneDrive"};

// A skipped name is neither reported nor entered, so nothing beneath it can be found.
bool is_skipped_name(std::string_view name) {
  return name.starts_with('.') || name == "AppData" || name == "Library" || name == "node_modules" ||
         name == "$Recycle.Bin";
}

bool is_ascii(std::string_view text) {
  // Where `char` is signed, bytes from 0x80 up are negative and would pass the test without the
  // cast.
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Most names are ASCII; only the others need the full Unicode mapping.
std::string lowered_name(std::string_view name) {
  if (is_ascii(name)) return ascii_lower(name);
  return to_lower_unicode(lossy_utf8(name));
}

// Words may appear in any order and inside longer words: "foto" and "2024" both match
// "2024_fotos.zip". An empty list matches every name, which is why `find_files` refuses a blank
// query.
bool matches(std::string_view lowered, const std::vector<std::string>& words) {
  return std::all_of(words.begin(), words.end(),
                     [&](const std::string& word) { return lowered.find(word) != std::string_view::npos; });
}

}  // namespace

std::span<const std::string_view> search_root_names() { return kRootNames; }

std::vector<std::string> collect_query_words(std::string_view lowered_query) {
  return split_at_white_space(lowered_query);
}

std::vector<fs::path> collect_root_folders(const fs::path& home, std::span<const std::string_view> names) {
  std::vector<fs::path> roots;
  for (auto name : names) {
    fs::path candidate = home / name;
    std::error_code error;
    if (fs::is_directory(candidate, error)) roots.push_back(std::move(candidate));
  }
  return roots;
}

std::vector<WalkEntry> roots_to_walk_stack(const std::vector<fs::path>& roots) {
  std::vector<WalkEntry> stack;
  stack.reserve(roots.size());
  for (const auto& root : roots) stack.push_back({root, 0});
  return stack;
}

std::vector<std::string> search_files(const fs::path& home, const std::vector<std::string>& words,
                                      const SearchLimits& limits,
                                      const std::function<std::chrono::nanoseconds()>& now) {
  std::vector<fs::path> roots = collect_root_folders(home, search_root_names());
  const std::set<fs::path> root_set(roots.begin(), roots.end());
  // Added after `root_set` is built, so the set holds only the well-known folders. Being last,
  // home is on top of the stack and is walked first, followed by its other folders, then the roots
  // from last to first.
  roots.push_back(home);
  std::vector<WalkEntry> stack = roots_to_walk_stack(roots);

  const auto started = now();
  std::vector<std::string> results;
  std::size_t entries_read = 0;
  std::set<fs::path> visited;
  while (!stack.empty()) {
    WalkEntry current = std::move(stack.back());
    // Since a folder is finished once opened, the answer can hold more than `limits.results`
    // matches.
    stack.pop_back();
    // The limits are judged between folders only: an opened folder is read to its end.
    if (results.size() >= limits.results || entries_read > limits.entries || now() - started > limits.time) break;
    if (!visited.insert(current.folder).second) continue;
    FolderReader reader(current.folder);
    const bool at_home = current.folder == home;
    while (auto entry = reader.next()) {
      ++entries_read;
      if (is_skipped_name(entry->name)) continue;
      fs::path path = current.folder / entry->name;
      if (matches(lowered_name(entry->name), words)) results.push_back(shown_name(path.native()));
      // Tested after the match, so a folder too deep to enter can still be reported. If
      // `limits.depth` were 3, a folder at depth 3 would add its sub-folders at 4; those are read,
      // but theirs are not entered.
      if (current.depth > limits.depth || entry->kind != EntryKind::folder) continue;
      if (at_home) {
        // Roots are walked on their own; the home folder's other folders get a shallow walk.
        if (!root_set.contains(path)) stack.push_back({std::move(path), limits.depth});
      } else {
        stack.push_back({std::move(path), current.depth + 1});
      }
    }
  }
  return results;
}

std::expected<std::vector<std::string>, std::string> find_files(AppHandle& app, std::string_view query) {
  auto home = home_folder(app);
  if (!home) return std::unexpected(home.error());
  // Lowered here because `matches` compares bytes against names that are already lowered.
  const auto words = collect_query_words(to_lower_unicode(query));
  if (words.empty()) return std::unexpected(std::string("Falta qué buscar"));
  return search_files(*home, words, SearchLimits{}, [] {
    // The steady clock keeps the time limit right even if the system time is changed during a
    // search.
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch());
  });
}

}  // namespace velko
