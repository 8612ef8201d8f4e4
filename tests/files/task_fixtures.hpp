#pragma once
// Inputs of the image and PDF task tests, made with our own encoders, and
// what reads their outputs back.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/image/image.hpp"

namespace velko::testing {

// Every sample a different function of its place, so a crop or a
// reordering shows.
inline Image gradient(std::uint32_t width, std::uint32_t height, ColorType type = ColorType::rgb8) {
  Image image{width, height, type, {}};
  const std::size_t n = channel_count(type);
  image.pixels.resize(image.row_bytes() * height);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      for (std::size_t c = 0; c < n; ++c) {
        image.pixels[(std::size_t{y} * width + x) * n + c] = static_cast<std::uint8_t>(x * 3 + y * 7 + c * 50);
      }
    }
  }
  return image;
}

inline Image solid_rgba(std::uint32_t width, std::uint32_t height, std::array<std::uint8_t, 4> rgba) {
  Image image{width, height, ColorType::rgba8, {}};
  image.pixels.resize(image.row_bytes() * height);
  for (std::size_t i = 0; i < image.pixels.size(); ++i) image.pixels[i] = rgba[i % 4];
  return image;
}

inline std::filesystem::path write_file(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return path;
}

inline std::filesystem::path write_png(const std::filesystem::path& path, const Image& image) {
  return write_file(path, encode_png(image).value());
}

inline std::filesystem::path write_jpeg(const std::filesystem::path& path, const Image& image) {
  return write_file(path, encode_jpeg(image, 90).value());
}

// The decoded image, or a failed expectation and an empty image.
inline Image read_image(const std::filesystem::path& path) {
  auto image = decode_image_file(path);
  EXPECT_TRUE(image.has_value()) << path << ": " << image.error();
  return image.value_or(Image{});
}

}  // namespace velko::testing
