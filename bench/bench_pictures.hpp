#pragma once
// Pictures the image benchmarks work on.

#include <cstdint>

#include "common/image/codecs.hpp"

namespace velko::bench {

// Something like a desktop: gradients, sharp edges and a little noise.
inline Image desktop_frame(std::uint32_t w, std::uint32_t h) {
  Image image = image_detail::make_image(w, h, ColorType::rgba8);
  std::uint32_t seed = 12345;
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      seed = seed * 1103515245u + 12345u;
      auto* p = &image.pixels[(std::size_t{y} * w + x) * 4];
      const bool window = (x / 300 + y / 200) % 3 == 0;
      p[0] = static_cast<std::uint8_t>(window ? 240 : x * 255 / w);
      p[1] = static_cast<std::uint8_t>(window ? 240 : y * 255 / h);
      p[2] = static_cast<std::uint8_t>(((x ^ y) & 0x3f) + ((seed >> 24) & 0x0f));
      p[3] = 255;
    }
  }
  return image;
}

}  // namespace velko::bench
