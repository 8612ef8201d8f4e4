#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "common/image/codecs.hpp"
#include "common/image/resize_kernels.hpp"

namespace velko {
namespace {

using image_detail::ResizeKernels;

Image noise(std::uint32_t w, std::uint32_t h, ColorType type, std::uint32_t seed) {
  Image image = image_detail::make_image(w, h, type);
  for (auto& sample : image.pixels) {
    seed = seed * 1103515245u + 12345u;
    sample = static_cast<std::uint8_t>(seed >> 24);
  }
  return image;
}

TEST(TriangleKernels, VectorLoopsAndBandsMatchThePlainLoops) {
  std::vector<ResizeKernels> vector_kernels;
  for (const auto k : {ResizeKernels::sse2, ResizeKernels::avx2}) {
    if (image_detail::resize_kernels_supported(k)) vector_kernels.push_back(k);
  }
#if defined(__x86_64__)
  ASSERT_FALSE(vector_kernels.empty());
#endif
  if (vector_kernels.empty()) GTEST_SKIP() << "no vector loops on this processor";
  // The automatic choice is one of the vector loops, never the plain one.
  EXPECT_NE(image_detail::chosen_resize_kernels(ResizeKernels::best), ResizeKernels::scalar);

  // Helpers on threads of their own, and a start that never runs its task,
  // like a pool whose threads are all busy: the caller does every band.
  std::vector<std::thread> threads;
  const HelperStart on_threads = [&](std::function<void()> task) { threads.emplace_back(std::move(task)); };
  const HelperStart never = [](std::function<void()>) {};
  struct Row {
    std::uint32_t w, h, out_w, out_h;
    ColorType type;
  };
  // Odd sizes on both sides of every vector width, rows shorter than four
  // pixels, strips, enlargements, and a capture large enough for bands.
  for (const Row& row : std::vector<Row>{{2561, 1441, 1280, 720, ColorType::rgba8},
                                         {1023, 767, 1001, 333, ColorType::rgba8},
                                         {37, 29, 13, 11, ColorType::rgba8},
                                         {3, 5, 2, 3, ColorType::rgba8},
                                         {5, 3, 9, 7, ColorType::rgba8},
                                         {4, 1, 1, 1, ColorType::rgba8},
                                         {3001, 3, 1280, 1, ColorType::rgba8},
                                         {1, 2001, 1, 999, ColorType::rgba8},
                                         {777, 555, 333, 222, ColorType::rgb8},
                                         {101, 99, 47, 31, ColorType::grey8},
                                         {63, 65, 31, 33, ColorType::grey_alpha8}}) {
    const Image in = noise(row.w, row.h, row.type, row.w * 31 + row.h);
    const Image plain = image_detail::resize_triangle_with(in, row.out_w, row.out_h, ResizeKernels::scalar);
    ASSERT_EQ(plain.width, row.out_w);
    ASSERT_EQ(plain.height, row.out_h);
    for (const auto kernels : vector_kernels) {
      for (const HelperStart* helpers : {&on_threads, &never}) {
        const Image vector = image_detail::resize_triangle_with(in, row.out_w, row.out_h, kernels, *helpers);
        for (auto& thread : threads) thread.join();
        threads.clear();
        EXPECT_EQ(vector.pixels, plain.pixels) << row.w << "x" << row.h << " -> " << row.out_w << "x" << row.out_h
                                               << " with kernels " << static_cast<int>(kernels);
      }
    }
  }
}

}  // namespace
}  // namespace velko
