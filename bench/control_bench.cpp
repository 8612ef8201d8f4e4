// Capture encoding and model-image preparation, side by side with
// ImageMagick's convert on the same pictures. Prints milliseconds per run
// (median of several) and the ratio ours / theirs.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <vector>

#include <fmt/format.h>

#include "median_time.hpp"

#include "common/image/codecs.hpp"
#include "desktop/screen_capture.hpp"
#include "desktop/view_images.hpp"

namespace fs = std::filesystem;
using namespace velko;
using bench::median_ms;

namespace {

// Something like a desktop: gradients, sharp edges and a little noise.
Image desktop_frame(std::uint32_t w, std::uint32_t h) {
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

void run(const std::string& command) {
  if (std::system(command.c_str()) != 0) {
    std::fprintf(stderr, "failed: %s\n", command.c_str());
    std::exit(1);
  }
}

}  // namespace

int main() {
  if (std::system("command -v convert >/dev/null") != 0) {
    std::fprintf(stderr, "ImageMagick's convert is missing (scripts/install-deps installs it)\n");
    return 1;
  }
  const fs::path dir = fs::temp_directory_path() / fmt::format("velko-control-bench-{}", getpid());
  fs::create_directories(dir);
  std::printf("%-28s %10s %10s %8s\n", "case", "ours ms", "convert ms", "ratio");
  for (auto [w, h] : {std::pair{1920u, 1080u}, std::pair{2560u, 1440u}, std::pair{3840u, 2160u}}) {
    const Image frame = desktop_frame(w, h);
    const fs::path raw = dir / fmt::format("frame-{}x{}.rgba", w, h);
    std::ofstream(raw, std::ios::binary)
        .write(reinterpret_cast<const char*>(frame.pixels.data()), static_cast<std::streamsize>(frame.pixels.size()));
    const double ours = median_ms(9, [&] {
      auto encoded = encode_capture(frame);
      if (!encoded) std::exit(1);
    });
    const std::string command = fmt::format("convert -size {}x{} -depth 8 rgba:{} -resize 1280 -quality 70 {}", w, h,
                                            raw.string(), (dir / "out.jpg").string());
    const double theirs = median_ms(5, [&] { run(command); });
    std::printf("%-28s %10.2f %10.2f %8.3f\n", fmt::format("capture {}x{}", w, h).c_str(), ours, theirs, ours / theirs);
  }
  {
    auto photo = encode_jpeg(desktop_frame(4000, 3000), 92);
    const fs::path path = dir / "photo.jpg";
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(photo->data()), static_cast<std::streamsize>(photo->size()));
    const double ours = median_ms(7, [&] {
      auto model = image_for_claude(path);
      if (!model) std::exit(1);
    });
    const std::string command =
        fmt::format("convert {} -resize 1600x1600 -quality 85 {}", path.string(), (dir / "out.jpg").string());
    const double theirs = median_ms(5, [&] { run(command); });
    std::printf("%-28s %10.2f %10.2f %8.3f\n", "image_for_claude 4000x3000", ours, theirs, ours / theirs);
  }
  fs::remove_all(dir);
  return 0;
}
