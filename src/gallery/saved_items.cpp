#include "gallery/saved_items.hpp"

#include <algorithm>
#include <cerrno>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "common/file_io.hpp"
#include "common/os_error.hpp"
#include "common/text.hpp"

namespace velko {
namespace {

constexpr std::string_view kRefused = "No sé guardar esto";

// Whether the value nests at most `levels` arrays and objects deep; stops
// at the first branch deeper than that.
bool nests_within(const Json& value, std::size_t levels) {
  if (!value.is_structured()) return true;
  if (levels == 0) return false;
  return std::all_of(value.begin(), value.end(),
                     [&](const Json& element) { return nests_within(element, levels - 1); });
}

std::expected<std::string, std::string> kind_to_save(const VisualItem& item) {
  if (!item.is_object()) return std::unexpected(std::string(kRefused));
  const auto kind = item.find("kind");
  if (kind == item.end() || !kind->is_string()) return std::unexpected(std::string(kRefused));
  const auto& text = kind->get_ref<const std::string&>();
  if (text != "render" && text != "scene" && text != "draw") return std::unexpected(std::string(kRefused));
  // The item sits one level inside the file's object; anything deeper than
  // the reader takes would be stored and never listed.
  if (!nests_within(item, kSavedFileDepthLimit - 1)) return std::unexpected(std::string(kRefused));
  return text;
}

std::string title_to_save(const VisualItem& item) {
  const auto title = item.find("title");
  if (title == item.end() || !title->is_string()) return "sin título";
  return std::string(first_scalars(title->get_ref<const std::string&>(), 80));
}

// Saved items are the user's own drawings and notes, so the folder is closed
// to everyone else. One an earlier version left open is closed, its files
// with it; one that is a link, or not ours, stays as it is (the user made it
// so). Judged and changed through descriptors opened without following links.
void close_to_others(const std::filesystem::path& folder) {
  UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) return;
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0 || info.st_uid != ::geteuid() || (info.st_mode & 077) == 0) return;
  if (::fchmod(fd.get(), 0700) != 0) return;
  DIR* listing = ::fdopendir(::dup(fd.get()));
  if (listing == nullptr) return;
  while (const dirent* entry = ::readdir(listing)) {
    UniqueFd file(::openat(fd.get(), entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat file_info {};
    if (!file.valid() || ::fstat(file.get(), &file_info) != 0 || !S_ISREG(file_info.st_mode) ||
        file_info.st_uid != ::geteuid() || (file_info.st_mode & 077) == 0) {
      continue;
    }
    (void)::fchmod(file.get(), file_info.st_mode & 0700);
  }
  ::closedir(listing);
}

}  // namespace

Record write_saved_summary(const SavedSummary& summary) {
  Record out = Record::object();
  out["id"] = summary.id;
  out["title"] = summary.title;
  out["kind"] = summary.kind;
  out["createdAt"] = summary.created_at;
  out["thumbnail"] = summary.thumbnail;
  return out;
}

WallClock::WallClock()
    : read_([] {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(
            std::chrono::system_clock::now().time_since_epoch());
      }) {}

std::expected<std::filesystem::path, std::string> gallery_folder(AppHandle& app) {
  const auto& data = app.paths().data_dir;
  if (!data) return std::unexpected(std::string("unknown path"));
  std::filesystem::path folder = *data / "guardados";
  std::error_code error;
  std::filesystem::create_directories(*data, error);
  if (error) return std::unexpected(os_error_text(error));
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(os_error_text(errno));
  close_to_others(folder);
  return folder;
}

std::expected<std::filesystem::path, std::string> saved_item_path(AppHandle& app, std::string_view id) {
  const bool digits = std::all_of(id.begin(), id.end(), [](char c) { return c >= '0' && c <= '9'; });
  if (id.empty() || id.size() > 24 || !digits) return std::unexpected(std::string("Id inválido"));
  auto folder = gallery_folder(app);
  if (!folder) return std::unexpected(folder.error());
  return *folder / fmt::format("{}.json", id);
}

std::expected<SavedSummary, std::string> save_visual(AppHandle& app, WallClock& clock, const VisualItem& item,
                                                     const std::string& thumbnail) {
  auto kind = kind_to_save(item);
  if (!kind) return std::unexpected(kind.error());
  const std::string title = title_to_save(item);

  const std::chrono::nanoseconds reading = clock.since_epoch();
  if (reading < std::chrono::nanoseconds::zero()) {
    return std::unexpected(std::string("second time provided was later than self"));
  }
  auto millis = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(reading).count());

  // Created exclusively: a save in the same millisecond as another takes the
  // next free millisecond instead of replacing it.
  for (;; ++millis) {
    SavedSummary summary{std::to_string(millis), title, *kind, millis / 1000, thumbnail};
    auto path = saved_item_path(app, summary.id);
    if (!path) return std::unexpected(path.error());
    Record file = write_saved_summary(summary);
    file["item"] = to_record(item);
    auto written = write_new_file(*path, to_compact(file), 0600);
    if (written) {
      (void)app.emit("gallery-changed");
      return summary;
    }
    if (written.error() != EEXIST) return std::unexpected(os_error_text(written.error()));
  }
}

}  // namespace velko
