// Rows of documents and spreadsheets.

#include "commands/all_commands.hpp"
#include "documents/archive_listing.hpp"
#include "documents/document_reading.hpp"
#include "files/path_guard.hpp"

namespace velko {

namespace {

using Text = std::optional<std::string>;

std::expected<std::string, std::string> archive_contents(AppHandle& app, const std::string& path) {
  auto allowed = check_allowed_path(app, path);
  if (!allowed) return std::unexpected(std::move(allowed.error()));
  return list_archive_entries(*allowed);
}

}  // namespace

void register_document_commands(CommandTable& table) {
  using injected::app;
  table.add(
      "read_file", Mode::sync,
      [](AppHandle& a, std::string path, Text sheet, Text rows, Text columns, Text search, Text pages, Text section) {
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
