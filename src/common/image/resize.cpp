// Separable resampling: weights are computed once per output column and row,
// then a horizontal pass and a vertical pass apply them. 8-bit images use
// fixed-point weights; deeper samples use floats.

#include <algorithm>
#include <cmath>
#include <cstring>

#include "common/image/codecs.hpp"
#include "common/image/image.hpp"

namespace velko {
namespace {

constexpr int fixed_bits = 14;
constexpr std::int32_t fixed_one = 1 << fixed_bits;

struct Taps {
  std::vector<std::uint32_t> first;   // first source index of each output
  std::vector<std::uint32_t> count;   // number of taps of each output
  std::vector<float> weights;         // `stride` weights per output
  std::vector<std::int32_t> fixed;    // the same in fixed point, summing to fixed_one
  std::size_t stride = 0;
};

enum class Filter { triangle, area };

Taps make_taps(std::uint32_t in_size, std::uint32_t out_size, Filter filter) {
  Taps taps;
  const double scale = static_cast<double>(in_size) / out_size;
  const double filter_scale = std::max(scale, 1.0);
  const double support = filter == Filter::triangle ? filter_scale : std::max(scale, 1.0) * 0.5 + 0.5;
  taps.stride = static_cast<std::size_t>(std::ceil(support * 2.0)) + 2;
  taps.first.resize(out_size);
  taps.count.resize(out_size);
  taps.weights.assign(taps.stride * out_size, 0.0f);
  taps.fixed.assign(taps.stride * out_size, 0);
  std::vector<double> w(taps.stride);
  for (std::uint32_t i = 0; i < out_size; ++i) {
    const double center = (i + 0.5) * scale;
    const double low = std::max(0.0, std::floor(center - support));
    const double high = std::min(static_cast<double>(in_size), std::ceil(center + support));
    auto left = static_cast<std::uint32_t>(low);
    auto right = std::max(left + 1, static_cast<std::uint32_t>(high));
    right = std::min<std::uint32_t>(right, left + static_cast<std::uint32_t>(taps.stride));
    double sum = 0.0;
    for (std::uint32_t j = left; j < right; ++j) {
      double weight = 0.0;
      if (filter == Filter::triangle) {
        const double x = (j + 0.5 - center) / filter_scale;
        weight = std::max(0.0, 1.0 - std::abs(x));
      } else {
        // Overlap of source pixel [j, j + 1) with the target's footprint.
        const double start = i * scale, end = (i + 1) * scale;
        weight = std::max(0.0, std::min<double>(j + 1, end) - std::max<double>(j, start));
      }
      w[j - left] = weight;
      sum += weight;
    }
    if (sum <= 0.0) {  // a degenerate footprint: take the nearest pixel
      std::fill(w.begin(), w.end(), 0.0);
      left = std::min(static_cast<std::uint32_t>(center), in_size - 1);
      right = left + 1;
      w[0] = 1.0;
      sum = 1.0;
    }
    taps.first[i] = left;
    taps.count[i] = right - left;
    std::int32_t fixed_sum = 0;
    std::size_t largest = 0;
    for (std::uint32_t k = 0; k < right - left; ++k) {
      const double normalised = w[k] / sum;
      taps.weights[i * taps.stride + k] = static_cast<float>(normalised);
      const auto f = static_cast<std::int32_t>(std::lround(normalised * fixed_one));
      taps.fixed[i * taps.stride + k] = f;
      fixed_sum += f;
      if (w[k] > w[largest]) largest = k;
    }
    taps.fixed[i * taps.stride + largest] += fixed_one - fixed_sum;
  }
  return taps;
}

inline std::uint8_t clamp_fixed(std::int32_t acc) {
  const std::int32_t v = (acc + (1 << (fixed_bits - 1))) >> fixed_bits;
  return static_cast<std::uint8_t>(std::clamp(v, 0, 255));
}

template <std::size_t N>
void horizontal8(const std::uint8_t* src, std::uint32_t src_width, std::uint8_t* dst, std::uint32_t dst_width,
                 std::uint32_t rows, const Taps& taps) {
  for (std::uint32_t y = 0; y < rows; ++y) {
    const std::uint8_t* row = src + static_cast<std::size_t>(y) * src_width * N;
    std::uint8_t* out = dst + static_cast<std::size_t>(y) * dst_width * N;
    for (std::uint32_t x = 0; x < dst_width; ++x) {
      std::int32_t acc[N] = {};
      const std::int32_t* w = taps.fixed.data() + x * taps.stride;
      const std::uint8_t* p = row + static_cast<std::size_t>(taps.first[x]) * N;
      const std::uint32_t count = taps.count[x];
      for (std::uint32_t k = 0; k < count; ++k) {
        for (std::size_t c = 0; c < N; ++c) acc[c] += p[k * N + c] * w[k];
      }
      for (std::size_t c = 0; c < N; ++c) out[static_cast<std::size_t>(x) * N + c] = clamp_fixed(acc[c]);
    }
  }
}

void vertical8(const std::uint8_t* src, std::size_t row_bytes, std::uint8_t* dst, std::uint32_t dst_height,
               const Taps& taps) {
  std::vector<std::int32_t> acc(row_bytes);
  for (std::uint32_t y = 0; y < dst_height; ++y) {
    std::fill(acc.begin(), acc.end(), 0);
    const std::int32_t* w = taps.fixed.data() + y * taps.stride;
    for (std::uint32_t k = 0; k < taps.count[y]; ++k) {
      const std::uint8_t* row = src + (static_cast<std::size_t>(taps.first[y]) + k) * row_bytes;
      const std::int32_t weight = w[k];
      for (std::size_t i = 0; i < row_bytes; ++i) acc[i] += row[i] * weight;
    }
    std::uint8_t* out = dst + static_cast<std::size_t>(y) * row_bytes;
    for (std::size_t i = 0; i < row_bytes; ++i) out[i] = clamp_fixed(acc[i]);
  }
}

Image resize8(const Image& image, std::uint32_t width, std::uint32_t height, Filter filter) {
  const std::size_t n = channel_count(image.type);
  const Taps horizontal = make_taps(image.width, width, filter);
  const Taps vertical = make_taps(image.height, height, filter);
  std::vector<std::uint8_t> middle(static_cast<std::size_t>(width) * n * image.height);
  const auto* src = image.pixels.data();
  switch (n) {
    case 1: horizontal8<1>(src, image.width, middle.data(), width, image.height, horizontal); break;
    case 2: horizontal8<2>(src, image.width, middle.data(), width, image.height, horizontal); break;
    case 3: horizontal8<3>(src, image.width, middle.data(), width, image.height, horizontal); break;
    default: horizontal8<4>(src, image.width, middle.data(), width, image.height, horizontal); break;
  }
  Image out = image_detail::make_image(width, height, image.type);
  vertical8(middle.data(), static_cast<std::size_t>(width) * n, out.pixels.data(), height, vertical);
  return out;
}

// Deeper samples: through floats, back to the image's own depth.
std::vector<float> to_floats(const Image& image) {
  const std::size_t samples = static_cast<std::size_t>(image.width) * image.height * channel_count(image.type);
  std::vector<float> out(samples);
  if (bytes_per_sample(image.type) == 2) {
    for (std::size_t i = 0; i < samples; ++i) {
      std::uint16_t v;
      std::memcpy(&v, image.pixels.data() + i * 2, 2);
      out[i] = v;
    }
  } else {
    std::memcpy(out.data(), image.pixels.data(), samples * 4);
  }
  return out;
}

Image resize_deep(const Image& image, std::uint32_t width, std::uint32_t height, Filter filter) {
  const std::size_t n = channel_count(image.type);
  const Taps horizontal = make_taps(image.width, width, filter);
  const Taps vertical = make_taps(image.height, height, filter);
  const std::vector<float> src = to_floats(image);
  std::vector<float> middle(static_cast<std::size_t>(width) * n * image.height, 0.0f);
  for (std::uint32_t y = 0; y < image.height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      for (std::uint32_t k = 0; k < horizontal.count[x]; ++k) {
        const float w = horizontal.weights[x * horizontal.stride + k];
        const std::size_t from = (static_cast<std::size_t>(y) * image.width + horizontal.first[x] + k) * n;
        const std::size_t to = (static_cast<std::size_t>(y) * width + x) * n;
        for (std::size_t c = 0; c < n; ++c) middle[to + c] += src[from + c] * w;
      }
    }
  }
  Image out = image_detail::make_image(width, height, image.type);
  const std::size_t row = static_cast<std::size_t>(width) * n;
  std::vector<float> acc(row);
  const bool sixteen = bytes_per_sample(image.type) == 2;
  for (std::uint32_t y = 0; y < height; ++y) {
    std::fill(acc.begin(), acc.end(), 0.0f);
    for (std::uint32_t k = 0; k < vertical.count[y]; ++k) {
      const float w = vertical.weights[y * vertical.stride + k];
      const float* line = middle.data() + (static_cast<std::size_t>(vertical.first[y]) + k) * row;
      for (std::size_t i = 0; i < row; ++i) acc[i] += line[i] * w;
    }
    for (std::size_t i = 0; i < row; ++i) {
      const std::size_t index = static_cast<std::size_t>(y) * row + i;
      if (sixteen) {
        const auto v = static_cast<std::uint16_t>(std::clamp(std::lround(acc[i]), 0L, 65535L));
        std::memcpy(out.pixels.data() + index * 2, &v, 2);
      } else {
        std::memcpy(out.pixels.data() + index * 4, &acc[i], 4);
      }
    }
  }
  return out;
}

Image resize(const Image& image, std::uint32_t width, std::uint32_t height, Filter filter) {
  width = std::max<std::uint32_t>(width, 1);
  height = std::max<std::uint32_t>(height, 1);
  if (width == image.width && height == image.height) return image;
  if (image.width == 0 || image.height == 0) return image_detail::make_image(width, height, image.type);
  if (bytes_per_sample(image.type) == 1) return resize8(image, width, height, filter);
  return resize_deep(image, width, height, filter);
}

}  // namespace

Image resize_triangle(const Image& image, std::uint32_t width, std::uint32_t height) {
  return resize(image, width, height, Filter::triangle);
}

Image resize_area(const Image& image, std::uint32_t width, std::uint32_t height) {
  return resize(image, width, height, Filter::area);
}

}  // namespace velko
