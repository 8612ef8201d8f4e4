#pragma once
// The inner loops of the 8-bit triangle filter, in plain C++ and with SSE2
// and AVX2, and the way to pick them. Every version computes the same
// integer sums of 8-bit samples times 14-bit weights, so they agree to the
// bit; the vector ones only do several samples at once.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/image/image.hpp"
#include "common/pieces.hpp"

namespace velko::image_detail {

enum class ResizeKernels : std::uint8_t { best, scalar, sse2, avx2 };

// Whether this processor (and this build) can run them; `best` and
// `scalar` always can.
bool resize_kernels_supported(ResizeKernels kernels);
// `best` made concrete: AVX2 where the processor has it, else SSE2 on
// x86-64, else the plain loops.
ResizeKernels chosen_resize_kernels(ResizeKernels kernels);

// resize_triangle with the named kernels: tests hold the versions to one
// another through it.
Image resize_triangle_with(const Image& image, std::uint32_t width, std::uint32_t height, ResizeKernels kernels,
                           const HelperStart& helpers = {});

// Horizontal taps of four-channel pixels for the vector kernels: every
// output pixel has the same number of taps, `count`, a multiple of four,
// its window moved left where it would pass the row's end (the extra taps
// weigh 0), so reads never leave the row. Needs a row of at least 4 pixels.
struct VectorTaps {
  std::size_t count = 0;
  std::vector<std::uint32_t> first;   // first source pixel of each output
  std::vector<std::int16_t> weights;  // `count` per output
};

// One row of four-channel pixels filtered horizontally into `out_width`.
void horizontal4_sse2(const std::uint8_t* row, std::uint8_t* out, std::size_t out_width, const VectorTaps& taps);
void horizontal4_avx2(const std::uint8_t* row, std::uint8_t* out, std::size_t out_width, const VectorTaps& taps);

// One output row as the weighted sum of `count` rows of `bytes` samples;
// `count` is even (a last row of weight 0 pads an odd one).
void vertical_sse2(const std::uint8_t* const* rows, const std::int16_t* weights, std::size_t count, std::uint8_t* out,
                   std::size_t bytes);
void vertical_avx2(const std::uint8_t* const* rows, const std::int16_t* weights, std::size_t count, std::uint8_t* out,
                   std::size_t bytes);

}  // namespace velko::image_detail
