/*
 * Carries out the gallery's commands directly on the files in its folder. Each command first finds
 * the folder or the item's path, which also checks the id, and passes a failure there straight
 * back as text. Listing and opening go through the saved-file reader; deleting touches the file
 * alone and then announces the change, so that windows can list again.
 */
#include "gallery/gallery_commands.hpp"

#include <algorithm>
#include <cerrno>

#include <unistd.h>

#include "common/file_io.hpp"
#include "common/os_error.hpp"
#include "files/launcher.hpp"
#include "gallery/saved_reader.hpp"

namespace velko {

std::expected<std::vector<SavedSummary>, std::string> list_saved(AppHandle& app) {
  auto folder = gallery_folder(app);
  if (!folder) return std::unexpected(folder.error());
  SavedListing listing(*folder);
  // Only a folder that cannot be opened fails the list; single files that do not read are left
  // out.
  if (!listing.is_open()) return std::unexpected(os_error_text(listing.error()));
  std::vector<SavedSummary> summaries = collect_saved_entries(listing);
  // Ids with the same number of digits sort by time. With unequal lengths bytes decide, so "9"
  // stands above "10".
  std::stable_sort(summaries.begin(), summaries.end(),
                   [](const SavedSummary& a, const SavedSummary& b) { return b.id < a.id; });
  return summaries;
}

std::expected<void, std::string> open_saved(AppHandle& app, std::string_view id) {
  auto path = saved_item_path(app, id);
  if (!path) return std::unexpected(path.error());
  auto bytes = read_regular_file(*path);
  if (!bytes) return std::unexpected(bytes.error());
  auto file = read_saved_entry(*bytes);
  if (!file) return std::unexpected(file.error());
  // A missing overlay is no error here; the result comes from sending the event.
  if (auto overlay = app.windows().window("overlay")) (void)overlay->show();
  return app.emit_to("overlay", "open-saved", to_compact(file->item));
}

std::expected<void, std::string> delete_saved(AppHandle& app, std::string_view id) {
  auto path = saved_item_path(app, id);
  if (!path) return std::unexpected(path.error());
  // unlink, not remove: a folder standing under an item's name stays.
  if (::unlink(path->c_str()) != 0) return std::unexpected(os_error_text(errno));
  (void)app.emit("gallery-changed");
  return {};
}

std::expected<void, std::string> reveal_gallery_folder(AppHandle& app) {
  auto folder = gallery_folder(app);
  if (!folder) return std::unexpected(folder.error());
  std::error_code error;
  std::filesystem::path shown = std::filesystem::canonical(*folder, error);
  // When links cannot be resolved, the path is opened as it stands.
  if (error) shown = *folder;
  return launcher_for(app).open(shown.string());
}

WindowConfig gallery_window_config() {
  WindowConfig config;
  config.label = "gallery";
  config.url = "gallery.html";
  config.title = "Guardados · Velko v0.9.32";
  config.width = 760;
  config.height = 560;
  config.min_width = 420;
  config.min_height = 360;
  config.center = true;
  config.dark_theme = true;
  config.create = false;
  return config;
}

void open_gallery_window(AppHandle& app) { show_or_build_window(app.windows(), gallery_window_config()); }

}  // namespace velko
