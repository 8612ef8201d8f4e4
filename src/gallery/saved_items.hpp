#pragma once
// The saved visuals of the gallery: one compact JSON file per item, named by
// its id, in the folder `guardados` of the app data folder. The files are
// the whole state: nothing is kept in memory between commands.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "common/json.hpp"
#include "host/app_handle.hpp"

namespace velko {

// A drawing, generated image or 3-D scene as the interface shows and saves
// it; the core reads only its `kind` and `title` and keeps the rest as is.
using VisualItem = Json;

// What the gallery lists of one item.
struct SavedSummary {
  std::string id;  // milliseconds since 1970 at saving, in decimal; the file's stem
  std::string title;
  std::string kind;              // "render", "scene" or "draw"
  std::uint64_t created_at = 0;  // seconds since 1970
  std::string thumbnail;         // a data URL, or empty
  friend bool operator==(const SavedSummary&, const SavedSummary&) = default;
};

// The stored item: the summary's keys and the item beside them.
struct SavedFile {
  SavedSummary summary;
  VisualItem item;
};

// The summary with the keys id, title, kind, createdAt, thumbnail in order.
Record write_saved_summary(const SavedSummary& summary);
inline Record to_json_record(const SavedSummary& summary) { return write_saved_summary(summary); }

// The nesting the reader of stored files accepts, the file's own object
// included.
inline constexpr std::size_t kSavedFileDepthLimit = 128;

// The wall clock `save_visual` reads once per save: the time since
// 1970-01-01 00:00:00 UTC, negative before it. A managed state, so tests can
// fix the time.
class WallClock {
 public:
  using Reading = std::function<std::chrono::nanoseconds()>;
  WallClock();
  explicit WallClock(Reading read) : read_(std::move(read)) {}
  std::chrono::nanoseconds since_epoch() const { return read_(); }

 private:
  Reading read_;
};

// The app data folder joined with "guardados", created with its parents.
std::expected<std::filesystem::path, std::string> gallery_folder(AppHandle& app);
// The file of one item: the id must be 1 to 24 ASCII digits ("Id inválido").
std::expected<std::filesystem::path, std::string> saved_item_path(AppHandle& app, std::string_view id);

// Stores the item and tells every window with "gallery-changed". Two saves
// in one millisecond never replace each other: a taken id moves on by one
// millisecond.
std::expected<SavedSummary, std::string> save_visual(AppHandle& app, WallClock& clock, const VisualItem& item,
                                                     const std::string& thumbnail);

}  // namespace velko
