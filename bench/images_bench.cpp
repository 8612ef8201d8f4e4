// The capture and the model's images as whole processes beside the outside
// tools, in one run:
// - capture_screens through velko-call against one ImageMagick
//   `import -window root -resize 1280x -quality 70 jpg:-` on the X display;
// - image_for_claude of 4000 x 3000 JPEGs against `vipsthumbnail -s 1600`,
//   through velko-call and inside the process, where the whole decode that
//   the reduced one replaced runs beside it; and how far the reduced
//   decode's pixels are from the whole decode's (mean absolute error per
//   channel, in 8-bit levels, and the largest difference).
// Each figure is the median of paired runs (every program in turn, so a
// change of the machine's load weighs on all alike). With --before, a second
// velko-call (another build) runs beside this one. Extra JPEGs (photos) are
// measured as well.
//
//   tests/support/with-xvfb --screen 2560x1440x24 -- build/dev/bench/images_bench
//       build/dev/tools/velko-call/velko-call [--before <velko-call>] [--runs N] [photo.jpg ...]
//
// vipsthumbnail is Debian's libvips-tools and import is ImageMagick's
// (scripts/install-deps installs both). Without a display the capture row
// is left out.

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench_pictures.hpp"
#include "child_run.hpp"
#include "median_time.hpp"

#include "common/image/codecs.hpp"
#include "desktop/view_images.hpp"

namespace fs = std::filesystem;
using namespace velko;

namespace {

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Whole-process runs of each command line in turn, `runs` rounds; the
// median milliseconds of each.
std::vector<double> paired(const std::vector<std::vector<std::string>>& commands, int runs) {
  std::vector<std::vector<double>> times(commands.size());
  for (int round = 0; round < runs; ++round) {
    for (std::size_t i = 0; i < commands.size(); ++i) {
      const bench::Run run = bench::run_child(commands[i], true);
      if (!run.ok) {
        std::fprintf(stderr, "failed: %s %s\n", commands[i][0].c_str(), commands[i][1].c_str());
        std::exit(1);
      }
      times[i].push_back(run.ms);
    }
  }
  std::vector<double> out;
  for (auto& t : times) out.push_back(median(std::move(t)));
  return out;
}

void write_file(const fs::path& path, std::span<const std::uint8_t> bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void run(const std::string& command) {
  if (std::system(command.c_str()) != 0) {
    std::fprintf(stderr, "failed: %s\n", command.c_str());
    std::exit(1);
  }
}

// The model's picture as it was made before the reduced decode: the whole
// file decoded, fitted by area averaging, JPEG at quality 85.
void whole_decode_for_model(const fs::path& path) {
  auto image = load_fitted_image(path);
  if (!image || !encode_jpeg(to_rgb8(*image), 85)) std::exit(1);
}

struct Difference {
  std::vector<double> mean;  // per channel
  int largest = 0;
};

Difference reduced_against_whole(const fs::path& path) {
  const Image whole = load_fitted_image(path).value();
  BoxedImage boxed = decode_image_file_for_box(path, view_image_box, DecodeDepth::eight_bits).value();
  const auto [width, height] = fit_into_box(boxed.width, boxed.height, view_image_box);
  const Image reduced = boxed.image.width == width && boxed.image.height == height
                            ? std::move(boxed.image)
                            : resize_area(boxed.image, width, height);
  const std::size_t channels = channel_count(whole.type);
  Difference out{std::vector<double>(channels, 0.0), 0};
  for (std::size_t i = 0; i < whole.pixels.size(); ++i) {
    const int d = std::abs(int{whole.pixels[i]} - int{reduced.pixels[i]});
    out.mean[i % channels] += d;
    out.largest = std::max(out.largest, d);
  }
  for (double& m : out.mean) m /= static_cast<double>(whole.pixels.size() / channels);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: images_bench <velko-call> [--before <velko-call>] [--runs N] [photo.jpg ...]\n");
    return 2;
  }
  const std::string ours = argv[1];
  std::optional<std::string> before;
  int runs = 7;
  std::vector<fs::path> photos;
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--before" && i + 1 < argc) {
      before = argv[++i];
    } else if (arg == "--runs" && i + 1 < argc) {
      runs = std::max(1, std::atoi(argv[++i]));
    } else {
      photos.emplace_back(arg);
    }
  }
  for (const char* tool : {"vipsthumbnail", "import", "convert"}) {
    if (!bench::find_on_path(tool)) {
      std::fprintf(stderr, "%s is missing (scripts/install-deps installs it)\n", tool);
      return 1;
    }
  }
  const fs::path dir = fs::temp_directory_path() / fmt::format("velko-images-bench-{}", getpid());
  fs::create_directories(dir);

  const std::string header = before ? "before ms" : "";
  if (const char* display = std::getenv("DISPLAY"); display != nullptr && *display != '\0') {
    std::vector<std::vector<std::string>> commands = {
        {ours, "capture_screens", "{}"}, {"import", "-window", "root", "-resize", "1280x", "-quality", "70", "jpg:-"}};
    if (before) commands.push_back({*before, "capture_screens", "{}"});
    const auto t = paired(commands, runs);
    std::printf("%-44s %9s %9s %9s %7s\n", "whole process, median ms", "ours", header.c_str(), "import", "ratio");
    std::printf("%-44s %9.1f %9s %9.1f %7.3f\n", "capture_screens", t[0],
                before ? fmt::format("{:.1f}", t[2]).c_str() : "", t[1], t[0] / t[1]);
    const auto floor = paired({{ours, "get_settings", "{}"}}, runs);
    std::printf("%-44s %9.1f   (velko-call's own start and exit)\n", "  a command that does nothing", floor[0]);
    // Each further capture in one process: eleven in a sequence less one.
    std::vector<std::vector<std::string>> sequences;
    for (const auto& program : before ? std::vector{ours, *before} : std::vector{ours}) {
      std::vector<std::string> eleven = {program, "--sequence"};
      for (int i = 0; i < 11; ++i) eleven.insert(eleven.end(), {"capture_screens", "{}"});
      sequences.push_back({program, "--sequence", "capture_screens", "{}"});
      sequences.push_back(std::move(eleven));
    }
    const auto s = paired(sequences, runs);
    std::printf("%-44s %9.1f %9s %9.1f %7.3f\n", "  each further capture in the same process", (s[1] - s[0]) / 10,
                before ? fmt::format("{:.1f}", (s[3] - s[2]) / 10).c_str() : "", t[1], (s[1] - s[0]) / 10 / t[1]);
  }

  // The pictures: a desktop-like frame, a photo-like plasma, and the same
  // with grain, which keeps much detail finer than the fitted size.
  const fs::path desktop = dir / "desktop.jpg", plasma = dir / "plasma.jpg", grain = dir / "grain.jpg";
  write_file(desktop, encode_jpeg(bench::desktop_frame(4000, 3000), 92).value());
  run(fmt::format("convert -seed 7 -size 4000x3000 plasma:fractal -blur 0x2 -quality 92 '{}'", plasma.string()));
  run(fmt::format("convert '{}' -seed 7 -attenuate 0.6 +noise Gaussian -quality 92 '{}'", plasma.string(),
                  grain.string()));
  std::vector<std::pair<std::string, fs::path>> pictures = {
      {"desktop frame", desktop}, {"plasma", plasma}, {"plasma with grain", grain}};
  for (const auto& photo : photos) pictures.emplace_back(photo.filename().string(), photo);

  std::printf("\n%-44s %9s %9s %9s %7s\n", "image_for_claude, median ms", "ours", header.c_str(), "vips", "ratio");
  for (const auto& [name, path] : pictures) {
    const std::string arguments = fmt::format(R"({{"path":"{}"}})", path.string());
    std::vector<std::vector<std::string>> commands = {
        {ours, "image_for_claude", arguments},
        {"vipsthumbnail", path.string(), "-s", "1600", "-o", (dir / "vips.jpg[Q=85]").string()}};
    if (before) commands.push_back({*before, "image_for_claude", arguments});
    const auto t = paired(commands, runs);
    const double inside = bench::median_ms(runs, [&] {
      if (!image_for_claude(path)) std::exit(1);
    });
    const double whole = bench::median_ms(runs, [&] { whole_decode_for_model(path); });
    const Difference difference = reduced_against_whole(path);
    std::string mean;
    for (const double m : difference.mean) mean += fmt::format(" {:.2f}", m);
    std::printf("%-44s %9.1f %9s %9.1f %7.3f\n",
                fmt::format("{} ({:.1f} MB)", name, static_cast<double>(fs::file_size(path)) / 1e6).c_str(), t[0],
                before ? fmt::format("{:.1f}", t[2]).c_str() : "", t[1], t[0] / t[1]);
    std::printf("%-44s %9.1f %9.1f %9s %7.3f\n", "  inside the process (whole decode beside)", inside, whole, "",
                inside / t[1]);
    std::printf("  reduced against whole decode: mean error per channel%s, largest %d\n", mean.c_str(),
                difference.largest);
  }
  fs::remove_all(dir);
  return 0;
}
