/*
 * Checks that a text names an existing image file, then hands it to the platform's launcher to be
 * opened or revealed. The path is judged before the action, so a bad path answers its own error
 * even when the action is unknown too.
 */
#include "files/image_action.hpp"

#include <array>
#include <filesystem>
#include <system_error>

#include "common/text.hpp"
#include "files/launcher.hpp"

namespace velko {

namespace {

constexpr std::array<std::string_view, 6> kImageTypes{"png", "jpg", "jpeg", "gif", "webp", "bmp"};

bool is_image_name(const std::filesystem::path& path) {
  const std::string ext = path.extension().string();
  // `extension()` keeps its dot: "foto" gives "" and "foto." gives ".", both refused here, while
  // ".PNG" goes on as "png".
  if (ext.size() <= 1) return false;
  const std::string lowered = ascii_lower(std::string_view(ext).substr(1));
  for (auto type : kImageTypes) {
    if (type == lowered) return true;
  }
  return false;
}

}  // namespace

std::expected<void, std::string> image_action(AppHandle& app, std::string_view text, std::string_view action) {
  std::error_code error;
  // Made absolute first: the opener must never read "-x.png" as an option,
  // nor a bare name as a folder-less path.
  const std::filesystem::path path = text.empty() ? std::filesystem::path() : std::filesystem::absolute(text, error);
  // An empty text arrives as an empty path and fails for want of an extension. `is_regular_file`
  // follows links, so a link with an image name passes when it leads to a file.
  if (error || !is_image_name(path) || !std::filesystem::is_regular_file(path, error)) {
    return std::unexpected(std::string("esa imagen no existe"));
  }
  if (action == "open") return launcher_for(app).open(path.string());
  if (action == "reveal") return launcher_for(app).reveal(path);
  return std::unexpected(std::string("acción desconocida"));
}

}  // namespace velko
