#include "desktop/view_images.hpp"

#include <fmt/format.h>

#include "common/read_budget.hpp"
#include "common/text.hpp"

namespace velko {

std::expected<Image, std::string> load_fitted_image(const std::filesystem::path& path) {
  // Both answers are 8-bit pictures: deeper samples are reduced as they decode.
  auto image = decode_image_file(path, DecodeDepth::eight_bits);
  if (!image) {
    if (image.error() == kReadBudgetText) return std::unexpected(std::move(image.error()));
    return std::unexpected(fmt::format("No pude abrir la imagen: {}", image.error()));
  }
  const auto [width, height] = fit_into_box(image->width, image->height, view_image_box);
  if (width == image->width && height == image->height) return image;
  return resize_area(*image, width, height);
}

std::expected<ViewImage, std::string> image_for_view(const std::filesystem::path& path) {
  ReadBudget budget;
  ReadBudgetScope scope(budget);
  auto image = load_fitted_image(path);
  if (!image) return std::unexpected(image.error());
  if (has_transparent_pixel(*image)) {
    auto png = encode_png(*image);
    if (!png) return std::unexpected(png.error());
    return ViewImage{base64_encode(std::span<const std::uint8_t>(*png)), "image/png"};
  }
  auto jpeg = encode_jpeg(to_rgb8(*image), 88);
  if (!jpeg) return std::unexpected(jpeg.error());
  return ViewImage{base64_encode(std::span<const std::uint8_t>(*jpeg)), "image/jpeg"};
}

std::expected<ModelImage, std::string> image_for_claude(const std::filesystem::path& path) {
  ReadBudget budget;
  ReadBudgetScope scope(budget);
  auto image = load_fitted_image(path);
  if (!image) return std::unexpected(image.error());
  // An RGB picture is encoded as it is: to_rgb8 would only copy it.
  auto jpeg = image->type == ColorType::rgb8 ? encode_jpeg(*image, 85) : encode_jpeg(to_rgb8(*image), 85);
  if (!jpeg) return std::unexpected(jpeg.error());
  return ModelImage{base64_encode(std::span<const std::uint8_t>(*jpeg)), image->width, image->height};
}

}  // namespace velko
