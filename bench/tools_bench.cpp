// The downloadable tools and background removal, side by side with the
// outside tools on the same data in one run. Prints milliseconds per run
// (median of several) and the ratio ours / theirs:
//   - ensure_tool of 256 MiB from the tools host fake (download, flush,
//     digest, rename) against `curl -s -o f URL && sync f && sha256sum f`;
//   - background removal without the inference on a 4000 x 3000 JPEG
//     (decode, the model's input, the mask back to full size, the alpha,
//     the PNG) against ImageMagick's convert doing the same two resizes,
//     the alpha composite and the PNG write;
//   - the number of progress events of the 256 MiB download.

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
#include <sodium.h>

#include "background/background_removal.hpp"
#include "common/file_io.hpp"
#include "common/image/codecs.hpp"
#include "fakes/tools_host/tools_host.hpp"
#include "platform/clock.hpp"
#include "tools/tool_download.hpp"

namespace fs = std::filesystem;
using namespace velko;

namespace {

double median_ms(int runs, const std::function<void()>& prepare, const std::function<void()>& body) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    prepare();
    const auto start = std::chrono::steady_clock::now();
    body();
    times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

void run(const std::string& command) {
  if (std::system(command.c_str()) != 0) {
    std::fprintf(stderr, "failed: %s\n", command.c_str());
    std::exit(1);
  }
}

std::string random_bytes(std::size_t size) {
  std::string out(size, '\0');
  randombytes_buf(out.data(), out.size());
  return out;
}

// Something like a photograph: smooth gradients, edges and some noise.
Image photo(std::uint32_t w, std::uint32_t h) {
  Image image = image_detail::make_image(w, h, ColorType::rgb8);
  std::uint32_t seed = 99;
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      seed = seed * 1103515245u + 12345u;
      auto* p = &image.pixels[(std::size_t{y} * w + x) * 3];
      const bool subject =
          (x - w / 2.0) * (x - w / 2.0) / (w * w / 9.0) + (y - h / 2.0) * (y - h / 2.0) / (h * h / 5.0) < 1;
      p[0] = static_cast<std::uint8_t>(subject ? 180 + ((seed >> 28) & 7) : x * 200 / w);
      p[1] = static_cast<std::uint8_t>(subject ? 120 : y * 200 / h + ((seed >> 26) & 15));
      p[2] = static_cast<std::uint8_t>(subject ? 90 : 160 + ((seed >> 27) & 15));
    }
  }
  return image;
}

}  // namespace

int main() {
  if (sodium_init() < 0) return 1;
  for (const char* tool : {"curl", "sha256sum", "convert"}) {
    if (std::system(fmt::format("command -v {} >/dev/null", tool).c_str()) != 0) {
      std::fprintf(stderr, "%s is missing (scripts/install-deps installs it)\n", tool);
      return 1;
    }
  }
  const fs::path dir = fs::temp_directory_path() / fmt::format("velko-tools-bench-{}", getpid());
  fs::create_directories(dir);
  std::printf("%-34s %10s %10s %8s\n", "case", "ours ms", "theirs ms", "ratio");

  {
    constexpr std::size_t kSize = 256u << 20;
    const std::string body = random_bytes(kSize);
    std::uint8_t digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(body.data()), body.size());
    const std::string hex = hex_lower(digest);
    testing::ToolsHost host;
    ToolEntry tool{"ffmpeg", "ffmpeg-8.1-lgpl-linux-x64.bin", hex, "audio y video", "", true};
    host.answer("/herramientas/" + std::string(tool.file), testing::ToolsHost::Answer{.body = body});
    ToolsContext context;
    context.local_data_dir = dir / "local";
    context.base_url = host.base();
    context.clock = std::make_shared<SystemClock>();
    std::size_t events = 0;
    context.on_progress = [&](const ToolProgress&) { ++events; };
    const fs::path tool_path = dir / "local" / "herramientas" / tool.file;
    const double ours = median_ms(
        5,
        [&] {
          fs::remove(tool_path);
          events = 0;
        },
        [&] {
          if (!ensure_tool(context, tool, false)) std::exit(1);
        });
    const fs::path copy = dir / "curl.bin";
    const std::string command =
        fmt::format("curl -s -o {0} {1}/herramientas/{2} && sync {0} && sha256sum {0} >/dev/null", copy.string(),
                    host.base(), tool.file);
    const double theirs = median_ms(
        5, [&] { fs::remove(copy); }, [&] { run(command); });
    std::printf("%-34s %10.1f %10.1f %8.3f\n", "ensure_tool 256 MiB", ours, theirs, ours / theirs);
    const double megabytes = static_cast<double>(kSize) / 1e6;
    std::printf("%-34s %10zu %10.0f %8s\n", "progress events (limit MB + 2)", events, megabytes + 2,
                static_cast<double>(events) <= megabytes + 2 ? "ok" : "OVER");
    fs::remove(tool_path);
    fs::remove(copy);
  }

  {
    const fs::path input = dir / "foto.jpg";
    auto jpeg = encode_jpeg(photo(4000, 3000), 90);
    std::ofstream(input, std::ios::binary)
        .write(reinterpret_cast<const char*>(jpeg->data()), static_cast<std::streamsize>(jpeg->size()));
    const fs::path output = dir / "foto (sin fondo).png";
    // The inference stands aside: its logits are the red plane of the input.
    const double ours = median_ms(
        5, [] {},
        [&] {
          auto decoded = decode_image_file(input);
          if (!decoded) std::exit(1);
          const std::vector<float> tensor = model_input(*decoded);
          const auto mask = mask_from_logits(std::span<const float>(tensor.data(), kMaskValues));
          auto png = encode_png(apply_mask(*decoded, mask));
          if (!png || !replace_file_atomically(
                          output, std::string_view(reinterpret_cast<const char*>(png->data()), png->size())))
            std::exit(1);
        });
    const std::string command = fmt::format(
        "convert {0} \\( +clone -filter Triangle -resize 1024x1024! -channel R -separate +channel "
        "-filter Triangle -resize 4000x3000! \\) -alpha off -compose CopyOpacity -composite {1}",
        input.string(), (dir / "magick.png").string());
    const double theirs = median_ms(
        5, [] {}, [&] { run(command); });
    std::printf("%-34s %10.1f %10.1f %8.3f\n", "remove_bg minus inference 4000x3000", ours, theirs, ours / theirs);
  }
  fs::remove_all(dir);
  return 0;
}
