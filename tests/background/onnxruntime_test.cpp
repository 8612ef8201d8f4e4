// Background removal with ONNX Runtime 1.22.0 (the library of the npm
// package onnxruntime-node) on models the tests write: the last output is
// the mask, sizes and pixel formats of the input, a mask of the wrong size,
// a model that is no model, and the task with its output names.

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>

#include "background/background_removal.hpp"
#include "files/file_task.hpp"
#include "files/other_user.hpp"
#include "files/remove_background.hpp"
#include "files/temp_home.hpp"
#include "onnx_test_model.hpp"
#include "platform/linux/process_runner_linux.hpp"
#include "tools/tool_download.hpp"
#include "tools/verified_tools.hpp"

namespace velko {
namespace {

namespace fs = std::filesystem;

// Counts what the remover asks of its sources.
struct CountingLoader final : LibraryLoader {
  std::shared_ptr<LibraryLoader> inner = make_library_loader();
  std::atomic<int> loads{0};
  std::expected<std::unique_ptr<LoadedLibrary>, std::string> load(const fs::path& path) override {
    ++loads;
    return inner->load(path);
  }
};

class OnnxRuntime : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string pattern = (fs::temp_directory_path() / "velko-onnxruntime-XXXXXX").string();
    root_ = new fs::path(::mkdtemp(pattern.data()));
    std::ofstream(*root_ / "neg_identity.onnx", std::ios::binary) << testing::neg_identity_model();
    std::ofstream(*root_ / "max_pool.onnx", std::ios::binary) << testing::max_pool_model();
    std::ofstream(*root_ / "junk.onnx", std::ios::binary) << "esto no es un modelo";
  }
  static void TearDownTestSuite() { fs::remove_all(*root_); }

  // One remover per model for the whole run: the library's environment is
  // made once per process and never given back.
  struct Setup {
    BackgroundRemover remover;
    std::shared_ptr<CountingLoader> loader = std::make_shared<CountingLoader>();
    std::atomic<int> engine_asked{0};
    std::atomic<int> model_asked{0};
    BackgroundSources sources;
  };
  static Setup& setup_for(const std::string& model) {
    static auto* setups = new std::map<std::string, Setup>();
    auto [it, made] = setups->try_emplace(model);
    Setup& setup = it->second;
    if (made) {
      setup.sources.engine = [&setup]() -> std::expected<fs::path, std::string> {
        ++setup.engine_asked;
        return fs::path(VELKO_ONNXRUNTIME_LIBRARY);
      };
      setup.sources.model = [&setup, model]() -> std::expected<fs::path, std::string> {
        ++setup.model_asked;
        return *root_ / model;
      };
      setup.sources.loader = setup.loader;
    }
    return setup;
  }

  static fs::path picture(const std::string& name, const Image& image) {
    const fs::path path = *root_ / name;
    auto encoded = encode_png(image);
    EXPECT_TRUE(encoded);
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(encoded->data()), static_cast<std::streamsize>(encoded->size()));
    return path;
  }
  static Image uniform(std::uint32_t width, std::uint32_t height, ColorType type, std::vector<std::uint8_t> pixel) {
    Image image{width, height, type, {}};
    image.pixels.reserve(std::size_t{width} * height * pixel.size());
    for (std::size_t i = 0; i < std::size_t{width} * height; ++i)
      image.pixels.insert(image.pixels.end(), pixel.begin(), pixel.end());
    return image;
  }
  static void expect_every_pixel(const Image& image, std::vector<std::uint8_t> pixel) {
    ASSERT_EQ(image.type, ColorType::rgba8);
    for (std::size_t i = 0; i < image.pixels.size(); i += 4) {
      ASSERT_EQ(std::vector<std::uint8_t>(&image.pixels[i], &image.pixels[i] + 4), pixel) << i / 4;
    }
  }

  // The engine and the identity model where the task looks for them.
  static void install_tools(testing::TempHome& home) {
    home.app().platform().libraries = make_library_loader();
    const fs::path tools = *home.app().paths().local_data_dir / "herramientas";
    fs::create_directories(tools);
    fs::create_symlink(VELKO_ONNXRUNTIME_LIBRARY, tools / "onnxruntime-1.22.0-linux-x64.so");
    fs::copy_file(*root_ / "neg_identity.onnx", tools / "birefnet-lite-1024.onnx");
    home.app().states().manage(std::make_shared<VerifiedTools>(std::map<std::string, std::string, std::less<>>{
        {"onnxruntime", verify_tool_digest(VELKO_ONNXRUNTIME_LIBRARY).value()},
        {"fondo", verify_tool_digest(tools / "birefnet-lite-1024.onnx").value()}}));
  }

  static fs::path* root_;
};
fs::path* OnnxRuntime::root_ = nullptr;

TEST_F(OnnxRuntime, TheLastOutputIsTheMask) {
  // (200 / 255 - 0.485) / 0.229 = 1.307 gives 201; the negated plane, the
  // first output, would give 54. Transparency of the input is dropped.
  Setup& setup = setup_for("neg_identity.onnx");
  auto removed = setup.remover.remove(
      setup.sources, picture("cuadrada.png", uniform(1024, 1024, ColorType::rgba8, {200, 10, 10, 50})));
  ASSERT_TRUE(removed) << removed.error();
  EXPECT_EQ(removed->width, 1024u);
  EXPECT_EQ(removed->height, 1024u);
  expect_every_pixel(*removed, {200, 10, 10, 201});
}

TEST_F(OnnxRuntime, AWidePictureKeepsItsSizeAndGreyBecomesColour) {
  Setup& setup = setup_for("neg_identity.onnx");
  auto wide =
      setup.remover.remove(setup.sources, picture("ancha.png", uniform(3000, 1000, ColorType::rgb8, {200, 10, 10})));
  ASSERT_TRUE(wide) << wide.error();
  EXPECT_EQ(wide->width, 3000u);
  EXPECT_EQ(wide->height, 1000u);
  expect_every_pixel(*wide, {200, 10, 10, 201});

  // 16-bit grey: seen by the model as 8-bit grey in all three planes.
  Image grey = uniform(300, 200, ColorType::grey16, {0, 0});
  for (std::size_t i = 0; i < grey.pixels.size(); i += 2) {
    const std::uint16_t sample = 40000;
    std::memcpy(grey.pixels.data() + i, &sample, 2);
  }
  auto removed = setup.remover.remove(setup.sources, picture("gris.png", grey));
  ASSERT_TRUE(removed) << removed.error();
  const std::uint8_t eight = 156;  // 40000 of 65535, in 8 bits
  const std::uint8_t alpha = mask_from_logits(std::vector<float>{(eight / 255.0f + -0.485f) / 0.229f})[0];
  expect_every_pixel(*removed, {eight, eight, eight, alpha});
}

TEST_F(OnnxRuntime, ASecondRemovalLoadsNothing) {
  Setup& setup = setup_for("neg_identity.onnx");
  const fs::path input = picture("chica.png", uniform(10, 10, ColorType::rgb8, {200, 10, 10}));
  ASSERT_TRUE(setup.remover.remove(setup.sources, input));
  const int engine = setup.engine_asked, model = setup.model_asked, loads = setup.loader->loads;
  EXPECT_EQ(loads, 1);
  ASSERT_TRUE(setup.remover.remove(setup.sources, input));
  EXPECT_EQ(setup.engine_asked, engine);
  EXPECT_EQ(setup.model_asked, model);
  EXPECT_EQ(setup.loader->loads, loads);
}

TEST_F(OnnxRuntime, AMaskOfTheWrongSizeAndAModelThatIsNone) {
  const fs::path input = picture("otra.png", uniform(8, 8, ColorType::rgb8, {1, 2, 3}));
  Setup& pooled = setup_for("max_pool.onnx");
  EXPECT_EQ(pooled.remover.remove(pooled.sources, input).error(), "La máscara salió con otro tamaño");
  Setup& junk = setup_for("junk.onnx");
  auto failed = junk.remover.remove(junk.sources, input);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().starts_with("No pude cargar el modelo para quitar fondos: ")) << failed.error();
  // A failed start-up is tried again on the next removal.
  const int asked = junk.model_asked;
  EXPECT_FALSE(junk.remover.remove(junk.sources, input));
  EXPECT_EQ(junk.model_asked, asked + 1);
}

TEST_F(OnnxRuntime, TheTaskWritesBesideEachPictureUnderAFreeName) {
  testing::TempHome home;
  install_tools(home);
  const fs::path photo = home.home() / "foto.png";
  fs::copy_file(picture("foto.png", uniform(64, 48, ColorType::rgb8, {200, 10, 10})), photo);
  home.file("home/ana/foto (sin fondo).png", "taken");
  home.file("home/ana/no es imagen.txt", "text");

  auto made = file_task(home.app(), "remove_bg", {photo}, Json());
  ASSERT_TRUE(made) << made.error();
  ASSERT_EQ(*made, std::vector<fs::path>{home.home() / "foto (sin fondo) 2.png"});
  auto written = decode_image_file(made->front());
  ASSERT_TRUE(written);
  EXPECT_EQ(written->width, 64u);
  expect_every_pixel(*written, {200, 10, 10, 201});

  // The second of three fails: the first output stays, the third is not made.
  auto failed = file_task(home.app(), "remove_bg", {photo, home.home() / "no es imagen.txt", photo}, Json());
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().starts_with("No pude abrir " + (home.home() / "no es imagen.txt").string() + ": "))
      << failed.error();
  EXPECT_TRUE(fs::exists(home.home() / "foto (sin fondo) 3.png"));
  EXPECT_FALSE(fs::exists(home.home() / "foto (sin fondo) 4.png"));
}

// A picture in a folder the other user owns, in a folder both share: once
// the output is made they swap their folder for a link to a folder of the
// user's holding a file of the output's name, and the write then fails (the
// file-size limit). The output made goes; the user's file, empty or not,
// stays.
TEST_F(OnnxRuntime, AFailedOutputGoesFromTheFolderItWasMadeIn) {
  testing::TempHome home;
  install_tools(home);
  for (const fs::path& folder : {home.root(), home.root() / "home", home.home()}) ::chmod(folder.c_str(), 0755);
  const fs::path shared = home.folder("home/ana/compartida");
  ::chmod(shared.c_str(), 0777);
  const fs::path pictures = home.folder("home/ana/Pictures");
  const fs::path photo = picture("foto.png", uniform(16, 12, ColorType::rgb8, {200, 10, 10}));
  int n = 0;
  for (const std::string mine : {"", "mía"}) {
    SCOPED_TRACE(mine.empty() ? "empty" : "with bytes");
    std::ofstream(pictures / "foto (sin fondo).png", std::ios::binary) << mine;
    const std::string drop_name = fmt::format("drop{}", n++);
    const fs::path drop = home.folder("home/ana/compartida/" + drop_name);
    fs::copy_file(photo, drop / "foto.png");
    ASSERT_EQ(::chown(drop.c_str(), testing::kOtherUid, testing::kOtherGid), 0);
    const fs::path moved = shared / (drop_name + ".old");
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    bool swapped = false;
    set_background_output_hook([&](const fs::path&) {
      swapped = testing::as_other_user(
          [&] { return ::rename(drop.c_str(), moved.c_str()) == 0 && ::symlink(pictures.c_str(), drop.c_str()) == 0; });
      rlimit small = saved;
      small.rlim_cur = 1;
      ::setrlimit(RLIMIT_FSIZE, &small);
    });
    const auto answer =
        invoke_file_task(home.app(), "remove_bg", {fmt::format("compartida/{}/foto.png", drop_name)}, std::nullopt);
    set_background_output_hook({});
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);
    EXPECT_TRUE(swapped) << "the other user swapped the folder";
    EXPECT_FALSE(answer) << "made " << answer->front();
    EXPECT_TRUE(fs::exists(pictures / "foto (sin fondo).png")) << "the user's file stays";
    EXPECT_EQ(testing::read_all(pictures / "foto (sin fondo).png"), mine);
    EXPECT_EQ(std::distance(fs::directory_iterator(moved), fs::directory_iterator()), 1) << "only the picture stays";
    EXPECT_TRUE(fs::exists(moved / "foto.png"));
  }
}

}  // namespace
}  // namespace velko
