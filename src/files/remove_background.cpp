/*
 * Cuts the background out of one picture and writes the result as a PNG beside it. The remover is
 * made ready first, then the held file is decoded, processed and encoded, and the output file is
 * made last, so a failure in an earlier step leaves no output behind. Each step hands its error
 * text straight back to the caller.
 */
#include "files/remove_background.hpp"

#include <fmt/format.h>

#include "background/background_removal.hpp"
#include "files/image_tasks.hpp"
#include "files/output_naming.hpp"

namespace velko {
namespace fs = std::filesystem;

namespace {

BackgroundOutputHook& output_hook() {
  static BackgroundOutputHook hook;
  return hook;
}

}  // namespace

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
  // A path such as "/" has no filename and ".." names no picture, so both take the default stem.
  const bool named = input.has_filename() && input.filename() != "..";
  const std::string stem = named ? file_stem_or_default(input) : std::string(default_image_stem());
  // A view into encoded, which has to outlive the write below.
  const std::string_view bytes(reinterpret_cast<const char*>(encoded->data()), encoded->size());
  // A write that fails removes the file it made, through its held folder.
  return write_output_file(parent_or_current(input), fmt::format("{} (sin fondo)", stem), "png",
                           [bytes](OutputFile& file) {
                             if (const auto& hook = output_hook()) hook(file.path());
                             return file.write_all(bytes);
                           });
}

// An empty function turns the hook off, since the write tests it before calling.
void set_background_output_hook(BackgroundOutputHook hook) { output_hook() = std::move(hook); }

}  // namespace velko
