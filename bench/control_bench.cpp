// Capture encoding and model-image preparation inside the process, side by
// side with ImageMagick's convert on the same pictures, and capture_screens
// on the X display. Prints milliseconds per run (median of several) and the
// ratio ours / theirs.
//
//   tests/support/with-xvfb --screen 2560x1440x24 -- build/dev/bench/control_bench
//
// Without a display the capture_screens row is left out.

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

#include "bench_pictures.hpp"
#include "median_time.hpp"

#include "common/image/codecs.hpp"
#include "desktop/screen_capture.hpp"
#include "desktop/view_images.hpp"
#include "host/headless_app.hpp"
#include "platform/linux/desktop_x11.hpp"

namespace fs = std::filesystem;
using namespace velko;
using bench::desktop_frame;
using bench::median_ms;

namespace {

// The command goes through a shell, so redirections work and the shell's own start counts in the
// measured time. A nonzero status ends the process, so a failed conversion never enters a median
// as a fast run.
void run(const std::string& command) {
  if (std::system(command.c_str()) != 0) {
    std::fprintf(stderr, "failed: %s\n", command.c_str());
    std::exit(1);
  }
}

// A ratio below 1 means ours is faster: 5 ms against 20 ms prints 0.250.
void row(const std::string& name, double ours, double theirs) {
  std::printf("%-34s %10.2f %10.2f %8.3f\n", name.c_str(), ours, theirs, ours / theirs);
}

}  // namespace

int main() {
  // `command -v` is built into the shell, hence std::system; the check comes before any file is
  // written.
  if (std::system("command -v convert >/dev/null") != 0) {
    std::fprintf(stderr, "ImageMagick's convert is missing (scripts/install-deps installs it)\n");
    return 1;
  }
  // The process id keeps two benchmarks running at once out of each other's files.
  const fs::path dir = fs::temp_directory_path() / fmt::format("velko-control-bench-{}", getpid());
  fs::create_directories(dir);
  // The application's pool, as capture_screens uses it.
  HeadlessApp app;
  // Holds app by reference, so it must not be called once app is gone.
  const HelperStart pool = [&](std::function<void()> task) { app.blocking_pool().submit(std::move(task)); };
  std::printf("%-34s %10s %10s %8s\n", "case", "ours ms", "convert ms", "ratio");
  for (auto [w, h] : {std::pair{1920u, 1080u}, std::pair{2560u, 1440u}, std::pair{3840u, 2160u}}) {
    const Image frame = desktop_frame(w, h);
    const fs::path raw = dir / fmt::format("frame-{}x{}.rgba", w, h);
    // The temporary stream closes at the end of this statement, so the file is complete on disk
    // before convert opens it.
    std::ofstream(raw, std::ios::binary)
        .write(reinterpret_cast<const char*>(frame.pixels.data()), static_cast<std::streamsize>(frame.pixels.size()));
    // Takes the helpers as a parameter so that the same frame is timed with an empty HelperStart
    // and then with the pool.
    const auto encode = [&](const HelperStart& helpers) {
      return median_ms(9, [&] {
        auto encoded = encode_capture(frame, helpers);
        if (!encoded) std::exit(1);
      });
    };
    const double alone = encode({});
    const double shared = encode(pool);
    // Raw RGBA has no header, so -size and -depth must describe the frame. A lone 1280 sets the
    // width and keeps the proportions: 2560x1440 becomes 1280x720.
    const std::string command = fmt::format("convert -size {}x{} -depth 8 rgba:{} -resize 1280 -quality 70 {}", w, h,
                                            raw.string(), (dir / "out.jpg").string());
    const double theirs = median_ms(5, [&] { run(command); });
    // Both rows are set against the same convert figure, which is measured once per size.
    row(fmt::format("capture {}x{}, one thread", w, h), alone, theirs);
    row(fmt::format("capture {}x{}, pool", w, h), shared, theirs);
  }
  // An empty DISPLAY counts as no display.
  if (const char* display = std::getenv("DISPLAY"); display != nullptr && *display != '\0') {
    // The whole command on the X server: copy, conversion, filter, JPEG.
    const DesktopChoice desktop = open_x11_desktop(display);
    if (!desktop) {
      std::fprintf(stderr, "%s\n", desktop.error().c_str());
      return 1;
    }
    app.memory_windows().set_cursor(PhysicalPoint{1, 1});
    std::uint32_t width = 0, height = 0;
    const double ours = median_ms(15, [&] {
      auto captures = capture_screens(app, desktop);
      if (!captures || captures->empty()) std::exit(1);
      // Scales the picture back to the size it covers on the overlay, for the row's label. Adding
      // 0.5 rounds instead of truncating: a factor of 2.0 and a width of 1280 give 2560. Each run
      // overwrites the values, and the last one is printed.
      width = static_cast<std::uint32_t>((*captures)[0].image_to_overlay * (*captures)[0].width + 0.5);
      height = static_cast<std::uint32_t>((*captures)[0].image_to_overlay * (*captures)[0].height + 0.5);
    });
    const std::string command = "import -window root -resize 1280x -quality 70 jpg:- >/dev/null";
    const double theirs = median_ms(7, [&] { run(command); });
    // The 15 ms target is only printed; missing it does not change the exit status.
    std::printf("%-34s %10.2f %10.2f %8.3f  (import, target: ours <= 15 ms)\n",
                fmt::format("capture_screens {}x{}", width, height).c_str(), ours, theirs, ours / theirs);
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
    // The box limits the longer side, so 4000x3000 comes out as 1600x1200.
    const std::string command =
        fmt::format("convert {} -resize 1600x1600 -quality 85 {}", path.string(), (dir / "out.jpg").string());
    const double theirs = median_ms(5, [&] { run(command); });
    row("image_for_claude 4000x3000", ours, theirs);
  }
  fs::remove_all(dir);
  return 0;
}
