#include "files/remove_background.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "background/background_removal.hpp"
#include "files/image_tasks.hpp"
#include "files/output_naming.hpp"

namespace velko {
namespace fs = std::filesystem;

std::expected<fs::path, std::string> remove_background(AppHandle& app, const TaskInput& held) {
  BackgroundRemover& remover = process_background_remover();
  const BackgroundSources sources = background_sources(app);
  if (auto ready = remover.prepare(sources); !ready) return std::unexpected(std::move(ready.error()));
  // The picture is decoded from the bytes of the file the guard opened.
  auto decoded = decode_task_image(held);
  if (!decoded) return std::unexpected(std::move(decoded.error()));
  auto picture = remover.remove(sources, *decoded);
  if (!picture) return std::unexpected(std::move(picture.error()));
  const fs::path& input = held.path;
  auto encoded = encode_png(*picture);
  if (!encoded) return std::unexpected(std::move(encoded.error()));
  const bool named = input.has_filename() && input.filename() != "..";
  const std::string stem = named ? file_stem_or_default(input) : std::string(default_image_stem());
  auto file = create_output_file(parent_or_current(input), fmt::format("{} (sin fondo)", stem), "png");
  if (!file) return std::unexpected(std::move(file.error()));
  const std::string_view bytes(reinterpret_cast<const char*>(encoded->data()), encoded->size());
  auto written = file->write_all(bytes);
  if (written) written = file->close();
  if (!written) {
    struct stat info {};
    if (::stat(file->path().c_str(), &info) == 0 && info.st_size == 0) (void)::unlink(file->path().c_str());
    return std::unexpected(std::move(written.error()));
  }
  return file->path();
}

}  // namespace velko
