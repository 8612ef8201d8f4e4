/*
 * Turns paths handed over by the interface into descriptions it can show, and records each
 * existing one in the shared `DroppedPaths` set. `register_dropped` drives the work: it checks a
 * path, adds its canonical form under the set's mutex, then fills a `DroppedEntry`, walking
 * folders through `summarize_folder` unless told not to. Both files and walked entries get their
 * category from one extension table. The `to_json_record` overloads turn the results into JSON.
 * The `DroppedPaths` state must be managed by the app before the first registration, or a
 * `logic_error` is thrown.
 */
#include "files/dropped_paths.hpp"

#include <array>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "common/text.hpp"
#include "files/folder_reader.hpp"
#include "files/output_naming.hpp"

namespace velko {
namespace fs = std::filesystem;

namespace {

struct CategoryRow {
  std::string_view ext;
  std::string_view category;
};

// Keys are lower case and carry no dot, because `file_category` compares them exactly. The first
// matching row wins, so a second row for the same extension would have no effect.
constexpr auto kCategories = std::to_array<CategoryRow>({
    {"pdf", "pdf"},          {"txt", "texto"},        {"rtf", "texto"},         {"log", "texto"},
    {"md", "texto"},         {"csv", "datos"},        {"tsv", "datos"},         {"xml", "datos"},
    {"yml", "datos"},        {"json", "datos"},       {"yaml", "datos"},        {"xls", "planilla"},
    {"ods", "planilla"},     {"xlsx", "planilla"},    {"xlsm", "planilla"},     {"xlsb", "planilla"},
    {"doc", "documento"},    {"odt", "documento"},    {"docx", "documento"},    {"docm", "documento"},
    {"ppt", "presentacion"}, {"odp", "presentacion"}, {"pptx", "presentacion"}, {"jpg", "imagen"},
    {"png", "imagen"},       {"gif", "imagen"},       {"bmp", "imagen"},        {"tif", "imagen"},
    {"svg", "imagen"},       {"ico", "imagen"},       {"jpeg", "imagen"},       {"webp", "imagen"},
    {"tiff", "imagen"},      {"heic", "imagen"},      {"heif", "imagen"},       {"mp3", "audio"},
    {"wav", "audio"},        {"m4a", "audio"},        {"ogg", "audio"},         {"aac", "audio"},
    {"wma", "audio"},        {"opus", "audio"},       {"flac", "audio"},        {"mp4", "video"},
    {"mov", "video"},        {"mkv", "video"},        {"avi", "video"},         {"wmv", "video"},
    {"m4v", "video"},        {"webm", "video"},       {"zip", "comprimido"},    {"rar", "comprimido"},
    {"tar", "comprimido"},   {"7z", "comprimido"},    {"gz", "comprimido"},     {"c", "codigo"},
    {"js", "codigo"},        {"ts", "codigo"},        {"py", "codigo"},         {"cs", "codigo"},
    {"rs", "codigo"},        {"go", "codigo"},        {"sh", "codigo"},         {"htm", "codigo"},
    {"css", "codigo"},       {"sql", "codigo"},       {"cpp", "codigo"},        {"php", "codigo"},
    {"ps1", "codigo"},       {"bat", "codigo"},       {"html", "codigo"},       {"java", "codigo"},
    {"eml", "correo"},       {"msg", "correo"},       {"ics", "calendario"},    {"vcf", "contacto"},
});

// The last name of a path, trailing separators ignored ("/a/Fotos/" gives
// "Fotos"); none for a root or an empty path.
std::optional<fs::path> last_name(fs::path path) {
  while (!path.has_filename() && path.has_relative_path()) path = path.parent_path();
  // A root such as "/" has no relative part, so the loop stops at once and there is still no name
  // to give.
  if (!path.has_filename()) return std::nullopt;
  return path.filename();
}

// `path` opens the folder on disk, while `relative` only builds the names shown in the sample.
struct PendingFolder {
  fs::path path;
  std::string relative;  // from the summarised folder, "/" between names
};

}  // namespace

Record to_json_record(const FolderSummary& summary) {
  // Created explicitly as an object, and `sample` below as an array, so an empty folder still
  // gives an empty container of the right kind.
  Record by_category = Record::object();
  for (const auto& [category, count] : summary.by_category) by_category[category] = count;
  Record sample = Record::array();
  for (const auto& text : summary.sample) sample.push_back(text);
  Record out = Record::object();
  out["files"] = summary.files;
  out["folders"] = summary.folders;
  out["bytes"] = summary.bytes;
  out["by_category"] = std::move(by_category);
  out["sample"] = std::move(sample);
  out["truncated"] = summary.truncated;
  return out;
}

Record to_json_record(const DroppedEntry& entry) {
  Record out = Record::object();
  out["path"] = entry.path;
  out["name"] = entry.name;
  out["is_dir"] = entry.is_dir;
  out["ext"] = entry.ext;
  out["category"] = entry.category;
  out["bytes"] = entry.bytes;
  // Null for a file, and also for a folder registered with `deep` false.
  out["folder"] = entry.folder ? to_json_record(*entry.folder) : Record(nullptr);
  return out;
}

// Scans the table from the top; an empty extension matches no row and ends as "otro". The views
// point at string literals, so callers may keep them.
std::string_view file_category(std::string_view ext) {
  for (const auto& row : kCategories) {
    if (row.ext == ext) return row.category;
  }
  return "otro";
}

// Keeps its own stack of folders instead of recursing, so nesting depth does not use up the call
// stack. One folder's listing is read to the end before any of its sub-folders is opened.
FolderSummary summarize_folder(const fs::path& folder) {
  FolderSummary summary;
  std::vector<PendingFolder> stack{{folder, ""}};
  std::size_t seen = 0;
  while (!stack.empty()) {
    const PendingFolder current = std::move(stack.back());
    stack.pop_back();
    FolderReader reader(current.path);
    std::vector<PendingFolder> found_folders;
    while (auto entry = reader.next()) {
      // Counted before the dot-name test, so hidden entries use up the budget too. With the limit
      // at 5000, a tree of exactly 5000 entries is complete; the 5001st sets `truncated` and
      // returns the totals reached so far.
      if (++seen > kSummaryEntryLimit) {
        summary.truncated = true;
        return summary;
      }
      if (entry->name.starts_with('.')) continue;
      // Directly under the summarised folder the name stands alone, "b.txt"; inside its sub-folder
      // "a" it becomes "a/b.txt".
      std::string relative = current.relative.empty() ? entry->name : current.relative + "/" + entry->name;
      if (entry->kind == EntryKind::folder) {
        ++summary.folders;
        found_folders.push_back({current.path / entry->name, std::move(relative)});
        continue;
      }
      ++summary.files;
      summary.bytes += reader.size_of(*entry);
      ++summary.by_category[std::string(file_category(lowercase_extension(fs::path(entry->name))))];
      // Only the sample stops at its limit; the file, byte and category counts go on.
      if (summary.sample.size() < kSummarySampleLimit) summary.sample.push_back(shown_name(relative));
    }
    // Sub-folders go on the stack in listing order, so the last one found is entered first.
    for (auto& sub : found_folders) stack.push_back(std::move(sub));
  }
  return summary;
}

std::vector<DroppedEntry> register_dropped(AppHandle& app, const std::vector<std::string>& paths,
                                           std::optional<bool> deep) {
  auto dropped = app.states().get<DroppedPaths>();
  if (!dropped) throw std::logic_error("state() called before manage() for velko::DroppedPaths");
  // Without `deep`, a folder is still listed and registered, but its `bytes` stays 0 and its
  // summary absent.
  const bool summarise = deep.value_or(true);

  std::vector<DroppedEntry> entries;
  for (const auto& text : paths) {
    const fs::path path(text);
    std::error_code error;
    // Follows links, so a link to a folder is described as a folder, and a link whose target is
    // gone is skipped like a missing path.
    const fs::file_status status = fs::status(path, error);
    if (error || !fs::exists(status)) continue;

    // Resolves links and ".." so the set holds the real location; if that fails, the path goes in
    // as given. The same place dropped twice gives two entries but one member of the set.
    fs::path canonical = fs::canonical(path, error);
    if (error) canonical = path;
    {
      // Held for the insertion alone; the folder walk below can be long and must not keep other
      // users of the set waiting.
      std::lock_guard lock(dropped->mutex);
      dropped->paths.insert(std::move(canonical));
    }

    DroppedEntry entry;
    entry.path = text;
    const auto name = last_name(path);
    // A root has no last name, so the text as sent is shown instead.
    entry.name = name ? lossy_utf8(name->native()) : text;
    if (!fs::is_directory(status)) {
      entry.ext = lowercase_extension(path);
      entry.category = file_category(entry.ext);
      entry.bytes = fs::file_size(path, error);
      // On failure `file_size` returns the largest value of its type, which would otherwise be
      // shown as a huge size; this also covers things without a file size, such as devices.
      if (error) entry.bytes = 0;
    } else {
      entry.is_dir = true;
      entry.category = "carpeta";
      if (summarise) {
        entry.folder = summarize_folder(path);
        // When the walk was truncated, this is the sum up to that point, not the folder's full
        // size.
        entry.bytes = entry.folder->bytes;
      }
    }
    entries.push_back(std::move(entry));
  }
  return entries;
}

}  // namespace velko
