// Rows of documents and spreadsheets.

#include "commands/all_commands.hpp"
#include "common/os_error.hpp"
#include "documents/archive_listing.hpp"
#include "documents/document_reading.hpp"
#include "documents/paged_loading.hpp"
#include "files/checked_files.hpp"
#include "files/path_guard.hpp"

namespace velko {

namespace {

using Text = std::optional<std::string>;

// Runs the path guard first and goes on with the path it returns, not the caller's text, so the
// extension test, the open and the listing agree on one file.
std::expected<std::string, std::string> archive_contents(AppHandle& app, const std::string& path) {
  auto allowed = check_guarded_path(app, path);
  if (!allowed) return std::unexpected(std::move(allowed.error()));
  // Has to be set before open_checked_file, which receives it together with the path.
  allowed->links = LinkOwners::user_or_root;
  // Another kind of file is refused by its extension alone, as before it is opened.
  const std::string extension = lowercase_extension_of(allowed->path);
  // -1 stands for no descriptor, so the refusal text comes from list_archive_entries too:
  // "notes.txt" ends here, while "a.ZIP" goes on because its extension was lowercased.
  if (extension != "zip" && extension != "7z") return list_archive_entries(-1, allowed->path);
  // Listed from the descriptor the guard's walk reached, never a FIFO.
  auto fd = open_checked_file(*allowed);
  if (!fd) {
    if (fd.error().kind == OpenFailure::Kind::refused) return std::unexpected(std::move(fd.error().text));
    // EINVAL is reported as ENOENT, so such a path reads as a missing file; other codes keep their
    // own system text.
    return std::unexpected(os_error_text(fd.error().error == EINVAL ? ENOENT : fd.error().error));
  }
  return list_archive_entries(fd->get(), allowed->path);
}

}  // namespace

void register_document_commands(CommandTable& table) {
  using injected::app;
  table.add(
      "read_file", Mode::sync,
      [](AppHandle& a, std::string path, Text sheet, Text rows, Text columns, Text search, Text pages, Text section) {
        // The fields are filled by position and six of them share one type, so a swapped pair
        // would still compile and send a value to the wrong field.
        return read_file(a, ReadFileRequest{std::move(path), std::move(sheet), std::move(rows), std::move(columns),
                                            std::move(search), std::move(pages), std::move(section)});
      },
      app, arg<std::string>("path"), arg<Text>("sheet"), arg<Text>("rows"), arg<Text>("columns"), arg<Text>("search"),
      arg<Text>("pages"), arg<Text>("section"));
  table.add(
      "archive_contents", Mode::sync, [](AppHandle& a, const std::string& path) { return archive_contents(a, path); },
      app, arg<std::string>("path"));
}

}  // namespace velko
