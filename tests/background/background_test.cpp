// Background removal without ONNX Runtime: the mask from the logits, the
// model's input, the mask applied, and every way loading the engine fails.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>

#include "background/background_removal.hpp"
#include "platform/linux/process_runner_linux.hpp"

namespace velko {
namespace {

namespace fs = std::filesystem;

// Each logit x becomes 255 / (1 + e^-x), rounded to nearest: 0 gives 127.5 and so 128, -1 gives
// 68.6 and so 69. NaN has no place on the curve and must come out as 0, fully transparent.
TEST(MaskFromLogits, TheLogisticFunctionToBytes) {
  const float inf = std::numeric_limits<float>::infinity();
  const std::vector<float> logits{0.0f, std::nanf(""), inf, -inf, 1.0f, -1.0f, 10.0f, -10.0f, 1.30705f};
  EXPECT_EQ(mask_from_logits(logits), (std::vector<std::uint8_t>{128, 0, 255, 0, 186, 69, 255, 0, 201}));
}

TEST(ModelInput, IsThePictureStretchedAndNormalisedPerPlane) {
  Image picture{3, 2, ColorType::rgb8, {}};
  // One colour everywhere, so stretching 3 x 2 to the model's square cannot change a value,
  // whatever the interpolation.
  for (int i = 0; i < 6; ++i) picture.pixels.insert(picture.pixels.end(), {200, 10, 10});
  const std::vector<float> input = model_input(picture);
  ASSERT_EQ(input.size(), 3 * kMaskValues);
  // The comparison below is exact, so these expressions must keep the same float operations in the
  // same order as model_input.
  const float red = (200.0f / 255.0f + -0.485f) / 0.229f;
  const float green = (10.0f / 255.0f + -0.456f) / 0.224f;
  const float blue = (10.0f / 255.0f + -0.406f) / 0.225f;
  // 4099 is four rows of 1024 plus three, so the samples move across the columns as they go down
  // each plane.
  for (std::size_t i = 0; i < kMaskValues; i += 4099) {
    ASSERT_EQ(input[i], red);
    ASSERT_EQ(input[kMaskValues + i], green);
    ASSERT_EQ(input[2 * kMaskValues + i], blue);
  }
}

TEST(ApplyMask, TheMaskIsTheAlphaAndTheColoursStay) {
  const std::vector<std::uint8_t> mask(kMaskValues, 77);
  // Transparency of the input is dropped; the size is the input's.
  Image rgba{2, 1, ColorType::rgba8, {1, 2, 3, 0, 4, 5, 6, 255}};
  EXPECT_EQ(apply_mask(rgba, mask).pixels, (std::vector<std::uint8_t>{1, 2, 3, 77, 4, 5, 6, 77}));
  // 16-bit grey becomes 8-bit RGBA with the grey in all three colours.
  Image grey{1, 2, ColorType::grey16, std::vector<std::uint8_t>(4)};
  // The samples are copied in the machine's own byte order; 65535 must come out as 255.
  const std::uint16_t samples[2] = {65535, 0};
  std::memcpy(grey.pixels.data(), samples, 4);
  const Image out = apply_mask(grey, mask);
  EXPECT_EQ(out.type, ColorType::rgba8);
  EXPECT_EQ(out.pixels, (std::vector<std::uint8_t>{255, 255, 255, 77, 0, 0, 0, 77}));
  // A 1024 x 1024 picture takes the mask as it is.
  std::vector<std::uint8_t> varied(kMaskValues);
  // Neighbours differ by 4 or 5 (0, 4, 8, 13), so a mask shifted by one pixel or smoothed by
  // resampling would show.
  for (std::size_t i = 0; i < kMaskValues; ++i) varied[i] = static_cast<std::uint8_t>(i * 31 / 7);
  Image square{kMaskSide, kMaskSide, ColorType::rgb8, std::vector<std::uint8_t>(3 * kMaskValues, 9)};
  const Image masked = apply_mask(square, varied);
  for (std::size_t i = 0; i < kMaskValues; ++i) ASSERT_EQ(masked.pixels[i * 4 + 3], varied[i]);
}

// Gives each test its own temporary folder with a junk library and a "picture" that is no image.
// The expected errors are all about the engine or the model, so they must arise before the
// picture's content matters.
class EngineLoading : public ::testing::Test {
 protected:
  EngineLoading() {
    // mkdtemp writes the final name over the X's, so it needs a string it can modify.
    std::string pattern = (fs::temp_directory_path() / "velko-background-XXXXXX").string();
    root_ = ::mkdtemp(pattern.data());
    std::ofstream(root_ / "junk.so") << "not a library at all";
    std::ofstream(root_ / "foto.png") << "x";
  }
  ~EngineLoading() override { fs::remove_all(root_); }

  // Returns the error text, or "(removed)" on success, so an unexpected success fails the caller's
  // comparison instead of reading a missing error.
  std::string remove_with(const fs::path& engine) {
    BackgroundRemover remover;  // a fresh one: nothing loaded yet
    BackgroundSources sources;
    sources.engine = [&]() -> std::expected<fs::path, std::string> { return engine; };
    sources.model = [&]() -> std::expected<fs::path, std::string> { return root_ / "modelo.onnx"; };
    sources.loader = make_library_loader();
    auto removed = remover.remove(sources, root_ / "foto.png");
    return removed ? std::string("(removed)") : removed.error();
  }

  fs::path root_;
};

// Four ways to fail: an API too old, no OrtGetApiBase symbol, a file that is no library, and no
// file. Only the first text is compared whole; the others are checked for the prefix and the
// symbol or file name, since the rest may come from the system's loader.
TEST_F(EngineLoading, AnyLibraryButTheRightOneAnswersTheEngineText) {
  const std::string prefix = "No pude cargar el motor para quitar fondos: ";
  EXPECT_EQ(remove_with(VELKO_FAKE_ORT_OLD),
            prefix + "la biblioteca es la versión 1.16.0 y hace falta la 1.17 o una posterior");
  const std::string no_entry = remove_with(VELKO_FAKE_NO_ENTRY);
  EXPECT_TRUE(no_entry.starts_with(prefix) && no_entry.find("OrtGetApiBase") != std::string::npos) << no_entry;
  const std::string junk = remove_with(root_ / "junk.so");
  EXPECT_TRUE(junk.starts_with(prefix) && junk.find("junk.so") != std::string::npos) << junk;
  const std::string missing = remove_with(root_ / "missing.so");
  EXPECT_TRUE(missing.starts_with(prefix) && missing.find("missing.so") != std::string::npos) << missing;
}

// The sources' own errors come back unchanged, without the engine prefix.
TEST_F(EngineLoading, AToolThatCannotBeHadAnswersItsOwnText) {
  BackgroundRemover remover;
  int model_asked = 0;
  BackgroundSources sources;
  sources.engine = []() -> std::expected<fs::path, std::string> {
    return std::unexpected(std::string("No pude bajar lo necesario para quitar fondos: sin red"));
  };
  sources.model = [&]() -> std::expected<fs::path, std::string> {
    ++model_asked;
    return root_ / "modelo.onnx";
  };
  sources.loader = make_library_loader();
  EXPECT_EQ(remover.remove(sources, root_ / "foto.png").error(),
            "No pude bajar lo necesario para quitar fondos: sin red");
  // The engine is asked for first, and its failure ends the removal before the model is requested.
  EXPECT_EQ(model_asked, 0);
  // The same remover asks again, so the earlier failure was not kept. The engine is now junk, yet
  // the model's error is the answer: both paths are obtained before the library is loaded.
  sources.engine = [&]() -> std::expected<fs::path, std::string> { return root_ / "junk.so"; };
  sources.model = []() -> std::expected<fs::path, std::string> {
    return std::unexpected(std::string("Lo que bajé para quitar fondos vino dañado. Probá de nuevo."));
  };
  EXPECT_EQ(remover.remove(sources, root_ / "foto.png").error(),
            "Lo que bajé para quitar fondos vino dañado. Probá de nuevo.");
}

}  // namespace
}  // namespace velko
