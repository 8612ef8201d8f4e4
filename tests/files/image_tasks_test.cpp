/*
 * Runs the shrink, convert and crop tasks on real image files in a temporary home, then decodes
 * what they wrote to check names, sizes, colour types and pixels. Inputs are drawn with known
 * dimensions, so the expected numbers can be worked out by hand. Options travel as JSON; those of
 * shrink and convert are also read on their own, and the encoders are called directly for the
 * empty image. Outputs stay beside their inputs until the test ends, so the file counts depend on
 * the runs before them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "files/file_task.hpp"
#include "files/image_tasks.hpp"
#include "files/task_fixtures.hpp"
#include "files/temp_home.hpp"

namespace velko {
namespace {

namespace fs = std::filesystem;
using testing::gradient;
using testing::read_image;
using testing::TempHome;
using testing::write_jpeg;
using testing::write_png;

// Names only, without descending into subfolders; the set makes two listings comparable whatever
// order the directory gives.
std::set<fs::path> listing(const fs::path& folder) {
  std::set<fs::path> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename());
  return names;
}

class ImageTasks : public ::testing::Test {
 protected:
  FileTaskResult run(std::string_view task, const std::vector<fs::path>& paths, const Json& options = Json()) {
    return file_task(t.app(), task, paths, options);
  }
  // The one output of a task over one path, or a failed assertion.
  fs::path run_one(std::string_view task, const fs::path& path, const Json& options = Json()) {
    auto made = run(task, {path}, options);
    EXPECT_TRUE(made.has_value()) << made.error();
    // A fatal assertion cannot be used in a function that returns a value, so a failure hands back
    // an empty path and the test goes on with it.
    if (!made || made->size() != 1) return {};
    return made->front();
  }
  TempHome t;
  fs::path dir = t.folder("fotos");
};

TEST(ImageTaskOptions, ShrinkAndConvertOptionsAreHeldAndTruncated) {
  struct Row {
    Json options;
    std::uint32_t max;
    unsigned quality;
  };
  // Quality is held to 30..95 and fractions are cut, so 79.99 gives 79. A max of -5 becomes 0 and
  // 1e12 the largest 32-bit value. 150 passes unchanged, since the floor of 200 belongs to the
  // task and not to this reader. A string or a boolean counts as absent and leaves the default.
  for (const Row& row : std::vector<Row>{{Json(), 1920, 80},
                                         {Json{{"max", -5}, {"calidad", 10}}, 0, 30},
                                         {Json{{"max", 150}, {"calidad", 100}}, 150, 95},
                                         {Json{{"max", 1e12}, {"calidad", 79.99}}, 4294967295u, 79},
                                         {Json{{"max", 1500.9}}, 1500, 80},
                                         {Json{{"max", "800"}, {"calidad", true}}, 1920, 80}}) {
    const ShrinkOptions read = read_shrink_options(row.options);
    EXPECT_EQ(read.max, row.max) << row.options.dump();
    EXPECT_EQ(read.quality, row.quality) << row.options.dump();
  }
  // Lowercasing reaches past ASCII, and an unknown format is returned as it is: refusing it is
  // left to the task.
  EXPECT_EQ(read_convert_format(Json{{"formato", "WebP"}}), "webp");
  EXPECT_EQ(read_convert_format(Json{{"formato", "ÉPS"}}), "éps");
  EXPECT_EQ(read_convert_format(Json{{"formato", 5}}), "png");
  EXPECT_EQ(read_convert_format(Json()), "png");
}

TEST_F(ImageTasks, ShrinkFitsEachImageIntoTheBoxAsJpeg) {
  const std::vector<fs::path> inputs{
      write_jpeg(dir / "grande.jpg", gradient(4000, 3000)),
      write_png(dir / "chica.png", gradient(1000, 500)),
      // Transparent pixels show the colour stored in them.
      write_png(dir / "FOTO.PNG", testing::solid_rgba(300, 200, {200, 100, 50, 0})),
  };
  auto made = run("img_shrink", inputs);
  ASSERT_TRUE(made.has_value()) << made.error();
  ASSERT_EQ(*made, (std::vector<fs::path>{dir / "grande (liviana).jpg", dir / "chica (liviana).jpg",
                                          dir / "FOTO (liviana).jpg"}));
  // The longer side sets the scale: 1920 / 4000 = 0.48, and 3000 * 0.48 = 1440. The 1000x500
  // picture already fits and is not enlarged.
  const Image big = read_image(made->at(0));
  EXPECT_EQ(std::pair(big.width, big.height), std::pair(1920u, 1440u));
  EXPECT_EQ(big.type, ColorType::rgb8);
  const Image small = read_image(made->at(1));
  EXPECT_EQ(std::pair(small.width, small.height), std::pair(1000u, 500u));
  const Image flat = read_image(made->at(2));
  ASSERT_EQ(flat.type, ColorType::rgb8);
  // JPEG is lossy, so the stored colour comes back only approximately.
  for (std::size_t c = 0; c < 3; ++c) EXPECT_NEAR(flat.pixels[c], (std::array{200, 100, 50})[c], 3);

  // Any max up to 200 acts as 200.
  const fs::path wide = write_png(dir / "ancha.png", gradient(3000, 1000));
  // With a box of 200 the height is 1000 * 200 / 3000 = 66.67, which is rounded to 67, not cut to
  // 66.
  for (const double max : {100.0, 0.0}) {
    const Image shrunk = read_image(run_one("img_shrink", wide, Json{{"max", max}}));
    EXPECT_EQ(std::pair(shrunk.width, shrunk.height), std::pair(200u, 67u)) << max;
  }
}

TEST_F(ImageTasks, InputsThatCannotBeDecodedStopTheTask) {
  // Valid PNG bytes under a .jpg name are refused, as they are without an extension: the name
  // picks the decoder, not the content.
  const fs::path png_named_jpg = write_png(dir / "mentira.jpg", gradient(4, 4));
  const fs::path bare = write_png(dir / "sin extension", gradient(4, 4));
  const fs::path text = t.file("fotos/nota.png", "hola");
  for (const auto& path : {png_named_jpg, bare, text, dir / "falta.png"}) {
    for (const char* task : {"img_shrink", "img_convert", "img_crop"}) {
      auto made = run(task, {path});
      ASSERT_FALSE(made.has_value()) << task << " " << path;
      EXPECT_TRUE(made.error().starts_with(fmt::format("No pude abrir {}: ", path.string()))) << made.error();
      // The fixed words around the path take 16 characters, 14 before it and 2 after, so anything
      // longer carries a reason.
      EXPECT_GT(made.error().size(), path.string().size() + 16) << made.error();  // the codec's text follows
    }
  }
  EXPECT_EQ(listing(dir).size(), 3u);

  // The first output stays, the second input's error answers, the third is
  // never tried.
  const fs::path first = write_png(dir / "uno.png", gradient(8, 8));
  const fs::path third = write_png(dir / "tres.png", gradient(8, 8));
  auto made = run("img_crop", {first, text, third});
  ASSERT_FALSE(made.has_value());
  EXPECT_TRUE(made.error().starts_with("No pude abrir " + text.string()));
  EXPECT_TRUE(fs::exists(dir / "uno (recortada).png"));
  EXPECT_FALSE(fs::exists(dir / "tres (recortada).png"));
}

TEST_F(ImageTasks, ConvertWritesEachKnownFormatBesideTheInput) {
  Image original = gradient(9, 7, ColorType::rgba8);
  // Four bytes a pixel with alpha last: starting at 3 in steps of 8 clears the alpha of every
  // second pixel and keeps its colour.
  for (std::size_t i = 3; i < original.pixels.size(); i += 8) original.pixels[i] = 0;  // colour under transparency
  const fs::path input = write_png(dir / "foto.png", original);
  struct Row {
    const char* format;
    const char* name;
    ColorType read_back;
  };
  // The input already holds the name foto.png, so the PNG copy takes the next free one. The first
  // three formats must return identical pixels, hidden colours included; JPEG drops alpha and is
  // checked by type only.
  for (const Row& row : std::vector<Row>{{"png", "foto 2.png", ColorType::rgba8},
                                         {"webp", "foto.webp", ColorType::rgba8},
                                         {"bmp", "foto.bmp", ColorType::rgba8},
                                         {"jpeg", "foto.jpeg", ColorType::rgb8}}) {
    const fs::path made = run_one("img_convert", input, Json{{"formato", row.format}});
    EXPECT_EQ(made, dir / row.name);
    const Image back = read_image(made);
    EXPECT_EQ(back.type, row.read_back) << row.format;
    if (row.read_back == ColorType::rgba8) {
      EXPECT_EQ(back.pixels, original.pixels) << row.format;
    }
  }
  // A grey image becomes a three-component JPEG.
  const fs::path grey = write_png(dir / "gris.png", gradient(16, 16, ColorType::grey8));
  EXPECT_EQ(read_image(run_one("img_convert", grey, Json{{"formato", "JPG"}})).type, ColorType::rgb8);

  const std::set<fs::path> before = listing(dir);
  // A format containing a slash or dots could lead out of the folder, so the level above is
  // compared too.
  const std::set<fs::path> parent_before = listing(t.root());
  for (const char* format : {"tiff", "../x", "x/png", ""}) {
    auto made = run("img_convert", {input}, Json{{"formato", format}});
    ASSERT_FALSE(made.has_value());
    EXPECT_EQ(made.error(), fmt::format("No sé guardar imágenes en {}", format));
  }
  EXPECT_EQ(listing(dir), before);
  EXPECT_EQ(listing(t.root()), parent_before);
}

TEST_F(ImageTasks, CropTakesFractionsHeldToTheImage) {
  const Image original = gradient(1000, 800);
  const fs::path input = write_png(dir / "logo.png", original);
  struct Row {
    Json options;
    std::uint32_t left, top, width, height;
  };
  // Fractions are of the 1000x800 image: x 0.1 is column 100, y 0.25 is row 200. With x 0.9 a
  // width of 0.5 would end at 1400, so it is cut to the 100 columns left. Negative x becomes 0, a
  // zero height still gives one row, and text is ignored.
  for (const Row& row : std::vector<Row>{
           {Json{{"x", 0.1}, {"y", 0.25}, {"ancho", 0.5}, {"alto", 0.5}}, 100, 200, 500, 400},
           {Json{{"x", 0.9}, {"ancho", 0.5}}, 900, 0, 100, 800},
           {Json{{"x", "0.25"}}, 0, 0, 1000, 800},
           {Json{{"ancho", 2}}, 0, 0, 1000, 800},
           {Json{{"x", -3}, {"alto", 0}}, 0, 0, 1000, 1},
           {Json(), 0, 0, 1000, 800},
       }) {
    const Image cropped = read_image(run_one("img_crop", input, row.options));
    ASSERT_EQ(std::pair(cropped.width, cropped.height), std::pair(row.width, row.height)) << row.options.dump();
    ASSERT_EQ(cropped.type, ColorType::rgb8);
    // Two opposite corners pin the offset and the extent: in the second row, cropped pixel (99,
    // 799) must equal original (999, 799).
    for (const auto& [x, y] : {std::pair(0u, 0u), std::pair(row.width - 1, row.height - 1)}) {
      const std::size_t at = (std::size_t{y} * row.width + x) * 3;
      const std::size_t from = (std::size_t{row.top + y} * 1000 + row.left + x) * 3;
      EXPECT_TRUE(std::equal(&cropped.pixels[at], &cropped.pixels[at + 3], &original.pixels[from]))
          << row.options.dump() << " at " << x << "," << y;
    }
  }
  // The input and six crops, none of which replaced an earlier one.
  EXPECT_EQ(listing(dir).size(), 7u);

  // The format follows the input; a box past the edge holds nothing, which
  // the encoder refuses, and no file is made.
  const fs::path photo = write_jpeg(dir / "foto.jpeg", gradient(40, 30));
  EXPECT_EQ(run_one("img_crop", photo), dir / "foto (recortada).jpg");
  // At x 1 the box starts at column 40 of 40 and has no width left. The tasks' own messages
  // checked in these tests begin with No, so another beginning points to the encoder.
  for (const auto& [path, options] : {std::pair(photo, Json{{"x", 1}}), std::pair(input, Json{{"x", 2}})}) {
    auto made = run("img_crop", {path}, options);
    ASSERT_FALSE(made.has_value());
    EXPECT_FALSE(made.error().starts_with("No")) << made.error();
  }
  EXPECT_EQ(listing(dir).size(), 9u);
}

TEST(SaveImageAs, EveryEncoderRefusesAnEmptyImageWithoutMakingAFile) {
  TempHome t;
  const fs::path dir = t.folder("vacio");
  // Zero width with a nonzero height: one empty side is enough to be refused.
  const Image empty{0, 5, ColorType::rgba8, {}};
  for (const char* ext : {"jpg", "jpeg", "png", "webp", "bmp"}) {
    auto saved = save_image_as(empty, dir, "nada", ext, 90);
    ASSERT_FALSE(saved.has_value()) << ext;
    EXPECT_FALSE(saved.error().empty());
  }
  EXPECT_TRUE(fs::is_empty(dir));
}

}  // namespace
}  // namespace velko
