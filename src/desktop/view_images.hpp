#pragma once
// Image files read for the interface's viewer and for the model: fitted into
// 1600 x 1600 and handed back as base64.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

#include "common/image/image.hpp"
#include "common/json.hpp"

namespace velko {

inline constexpr std::uint32_t view_image_box = 1600;

struct ViewImage {
  std::string data;
  std::string mime;  // "image/png" or "image/jpeg"
};
inline Record to_json_record(const ViewImage& v) { return Record::array({v.data, v.mime}); }

struct ModelImage {
  std::string data;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};
inline Record to_json_record(const ModelImage& m) { return Record::array({Record(m.data), m.width, m.height}); }

// Decoded and fitted into the 1600 box (area averaging), in its own colour
// type; "No pude abrir la imagen: {}" when it cannot be read.
std::expected<Image, std::string> load_fitted_image(const std::filesystem::path& path);

// PNG when some pixel is transparent, else JPEG at quality 88.
std::expected<ViewImage, std::string> image_for_view(const std::filesystem::path& path);
// JPEG at quality 85 with alpha dropped, and its size.
std::expected<ModelImage, std::string> image_for_claude(const std::filesystem::path& path);

}  // namespace velko
