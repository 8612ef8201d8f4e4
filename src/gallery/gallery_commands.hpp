#pragma once
// The gallery's commands over the stored items: list them newest first,
// open one again on the overlay, delete one, show the folder, and the
// gallery window. Every call reads the folder afresh.

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "gallery/saved_items.hpp"
#include "host/app_handle.hpp"

namespace velko {

// Every file that reads as a stored item, by id descending byte by byte
// (stable: equal ids keep the listing's order).
std::expected<std::vector<SavedSummary>, std::string> list_saved(AppHandle& app);
// Shows the overlay without focus and sends it the stored item as
// "open-saved". A failure shows and sends nothing.
std::expected<void, std::string> open_saved(AppHandle& app, std::string_view id);
// Removes the item's file (never a folder) and tells every window with
// "gallery-changed".
std::expected<void, std::string> delete_saved(AppHandle& app, std::string_view id);
// Opens the folder itself in the file manager, not waited for.
std::expected<void, std::string> reveal_gallery_folder(AppHandle& app);

WindowConfig gallery_window_config();
// Shows and focuses the gallery window, building it the first time; every
// failure is dropped. UI thread only.
void open_gallery_window(AppHandle& app);

}  // namespace velko
