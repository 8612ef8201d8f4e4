#pragma once
// The image file tasks: a lighter JPEG copy (img_shrink), another format
// (img_convert) and a crop given in fractions of the image (img_crop), each
// writing one new file beside its input through one shared encoder.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "common/image/image.hpp"
#include "common/json.hpp"
#include "files/task_inputs.hpp"

namespace velko {

struct ShrinkOptions {
  std::uint32_t max = 1920;
  std::uint8_t quality = 80;
};

// `max` and `calidad` of img_shrink, read once for the whole list: the
// number or its default, held first to at least 0 (30 for calidad), then to
// at most 4294967295 (95), then the fraction dropped.
ShrinkOptions read_shrink_options(const Json& options);

// `formato` of img_convert lower-cased (full Unicode); "png" by default.
std::string read_convert_format(const Json& options);

// The image fitted into a `max` x `max` square with Lanczos3, never
// enlarged, written as "<stem> (liviana).jpg" at `quality`.
std::expected<std::filesystem::path, std::string> task_img_shrink(const std::filesystem::path& path, std::uint32_t max,
                                                                  std::uint8_t quality);

// The image written again as "<stem>.<format>" (JPEG at quality 90).
std::expected<std::filesystem::path, std::string> task_img_convert(const std::filesystem::path& path,
                                                                   std::string_view format);

// The rectangle at (x, y) of `width_fraction` x `height_fraction`, all
// fractions of the image's sides held to 0..1, written as
// "<stem> (recortada)" in png, bmp or webp when the input is one, else JPEG
// at quality 92.
std::expected<std::filesystem::path, std::string> task_img_crop(const std::filesystem::path& path, double x, double y,
                                                                double width_fraction, double height_fraction);

// img_crop for one path: the numbers "x" and "y" (default 0) and "ancho" and
// "alto" (default 1) as they are, then `task_img_crop`.
std::expected<std::filesystem::path, std::string> img_crop_with_options(const std::filesystem::path& path,
                                                                        const Json& options);

// The same tasks on an input the guard opened: only its descriptor is
// read; the paths above are opened first as `open_unguarded_input` does.
std::expected<std::filesystem::path, std::string> task_img_shrink(const TaskInput& input, std::uint32_t max,
                                                                  std::uint8_t quality);
std::expected<std::filesystem::path, std::string> task_img_convert(const TaskInput& input, std::string_view format);
std::expected<std::filesystem::path, std::string> task_img_crop(const TaskInput& input, double x, double y,
                                                                double width_fraction, double height_fraction);
std::expected<std::filesystem::path, std::string> img_crop_with_options(const TaskInput& input, const Json& options);

// The image an input holds, decoded as its extension says; the error names
// its path ("No pude abrir {}: {}").
std::expected<Image, std::string> decode_task_image(const TaskInput& input);

// Encodes the image for `ext` ("jpg" or "jpeg": 8-bit RGB JPEG at `quality`;
// "png" as decoded; "webp": lossless; "bmp") and writes it as a new file
// "<stem>.<ext>" in `folder` under a free name, answering its path. Any
// other extension answers "No sé guardar imágenes en {}" before a name is
// taken; an encoder's refusal (an empty image, say) leaves no file either.
std::expected<std::filesystem::path, std::string> save_image_as(const Image& image, const std::filesystem::path& folder,
                                                                std::string_view stem, std::string_view ext,
                                                                std::uint8_t quality);

// The text of an image codec's error, as the codec wrote it.
std::string image_error_text(std::string codec_error);

}  // namespace velko
