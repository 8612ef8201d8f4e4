#include "desktop/view_images.hpp"

#include <fmt/format.h>

#include "common/read_budget.hpp"
#include "common/text.hpp"

namespace velko {

namespace {

std::string open_error(std::string error) {
  if (error == kReadBudgetText) return error;
  return fmt::format("No pude abrir la imagen: {}", error);
}

// The fitted size follows from the file's own size; the decoded picture may
// already be smaller than that.
Image fitted(BoxedImage decoded) {
  const auto [width, height] = fit_into_box(decoded.width, decoded.height, view_image_box);
  if (width == decoded.image.width && height == decoded.image.height) return std::move(decoded.image);
  return resize_area(decoded.image, width, height);
}

}  // namespace

std::expected<Image, std::string> load_fitted_image(const std::filesystem::path& path) {
  // Both answers are 8-bit pictures: deeper samples are reduced as they decode.
  auto image = decode_image_file(path, DecodeDepth::eight_bits);
  if (!image) return std::unexpected(open_error(std::move(image.error())));
  const std::uint32_t width = image->width, height = image->height;
  return fitted(BoxedImage{std::move(*image), width, height});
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
  // A large JPEG is decoded at a reduced scale first. On photos the model's
  // copy stays within half a level per channel of a whole decode on
  // average; only grain finer than the fitted size moves it further.
  auto decoded = decode_image_file_for_box(path, view_image_box, DecodeDepth::eight_bits);
  if (!decoded) return std::unexpected(open_error(std::move(decoded.error())));
  const Image image = fitted(std::move(*decoded));
  // An RGB picture is encoded as it is: to_rgb8 would only copy it.
  auto jpeg = image.type == ColorType::rgb8 ? encode_jpeg(image, 85) : encode_jpeg(to_rgb8(image), 85);
  if (!jpeg) return std::unexpected(jpeg.error());
  return ModelImage{base64_encode(std::span<const std::uint8_t>(*jpeg)), image.width, image.height};
}

}  // namespace velko
