// The triangle filter through float32: a vertical pass, then a horizontal
// pass, the intermediate image never rounded; every sample is clamped to
// its type's range and rounded (halves away from zero) only at the end.
// The weights follow the filter's definition in float32 as well, so results
// match the reference arithmetic rather than a fixed-point approximation.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <vector>

#include "common/image/codecs.hpp"
#include "common/image/image.hpp"

namespace velko {
namespace {

// Resizes an image along each axis separately, using one weight table per axis.
// resize_triangle_float settles the target size and the cases that need no filtering, then picks
// the sample type by its byte width. The vertical pass turns the source bytes into floats with the
// target height but still the source width, and the horizontal pass reads those floats and writes
// the finished samples. A table holds, for each target index, the first source index, the number
// of taps and a row of normalised weights starting at index times `stride`.
struct Weights {
  std::vector<std::uint32_t> first;
  std::vector<std::uint32_t> count;
  std::vector<float> weight;  // `stride` per target index
  std::size_t stride = 0;
};

// Both sizes must be at least 1: a zero source would invert the clamp bounds below, and a zero
// target would divide by zero. For 4 to 2, ratio and scale are 2 and stride is 6; target 0 has
// centre 1, so its window is source 0 to 2 with raw weights 0.75, 0.75 and 0.25, each then divided
// by 1.75.
Weights triangle_weights(std::uint32_t source, std::uint32_t target) {
  Weights out;
  const float ratio = static_cast<float>(source) / static_cast<float>(target);
  // When enlarging, the ratio is below 1, but the filter keeps a radius of one source pixel so
  // that it still interpolates between neighbours.
  const float scale = std::max(ratio, 1.0f);
  out.stride = static_cast<std::size_t>(std::ceil(scale)) * 2 + 2;
  out.first.resize(target);
  out.count.resize(target);
  out.weight.assign(out.stride * target, 0.0f);
  const auto last = static_cast<std::int64_t>(source);
  for (std::uint32_t o = 0; o < target; ++o) {
    const float centre = (static_cast<float>(o) + 0.5f) * ratio;
    const std::int64_t left =
        std::clamp<std::int64_t>(static_cast<std::int64_t>(std::floor(centre - scale)), 0, last - 1);
    const std::int64_t right =
        std::clamp<std::int64_t>(static_cast<std::int64_t>(std::ceil(centre + scale)), left + 1, last);
    const std::size_t taps = std::min<std::size_t>(static_cast<std::size_t>(right - left), out.stride);
    float* w = out.weight.data() + o * out.stride;
    float sum = 0.0f;
    for (std::size_t k = 0; k < taps; ++k) {
      // Source sample i has its centre at i + 0.5, hence the half taken off `centre` before
      // measuring the distance.
      const float x = (static_cast<float>(left + static_cast<std::int64_t>(k)) - (centre - 0.5f)) / scale;
      w[k] = std::abs(x) < 1.0f ? 1.0f - std::abs(x) : 0.0f;
      sum += w[k];
    }
    // Dividing by the sum keeps flat areas unchanged, also at the borders where the window is cut
    // short.
    if (sum > 0.0f) {
      for (std::size_t k = 0; k < taps; ++k) w[k] /= sum;
    } else {
      w[0] = 1.0f;
    }
    out.first[o] = static_cast<std::uint32_t>(left);
    out.count[o] = static_cast<std::uint32_t>(taps);
  }
  return out;
}

template <typename T>
inline float load(const std::uint8_t* pixels, std::size_t index) {
  if constexpr (sizeof(T) == 1) {
    return static_cast<float>(pixels[index]);
  } else {
    T value;
    // `index` counts samples, not bytes; memcpy avoids any alignment demand on the byte buffer.
    std::memcpy(&value, pixels + index * sizeof(T), sizeof(T));
    return static_cast<float>(value);
  }
}

template <typename T>
inline void store(std::uint8_t* pixels, std::size_t index, float value) {
  if constexpr (std::is_floating_point_v<T>) {
    const float v = std::clamp(value, 0.0f, 1.0f);
    std::memcpy(pixels + index * sizeof(T), &v, sizeof(T));
  } else {
    constexpr float top = sizeof(T) == 1 ? 255.0f : 65535.0f;
    // The clamp has to precede the cast, since converting an out-of-range float to an integer is
    // undefined.
    const auto v = static_cast<T>(std::round(std::clamp(value, 0.0f, top)));
    if constexpr (sizeof(T) == 1) {
      pixels[index] = v;
    } else {
      std::memcpy(pixels + index * sizeof(T), &v, sizeof(T));
    }
  }
}

// Rows of the source to rows of the target, every column, into floats.
template <typename T>
std::vector<float> vertical_pass(const Image& image, std::uint32_t height) {
  const Weights weights = triangle_weights(image.height, height);
  const std::size_t samples = static_cast<std::size_t>(image.width) * channel_count(image.type);
  std::vector<float> out(samples * height, 0.0f);
  const std::uint8_t* pixels = image.pixels.data();
  for (std::uint32_t y = 0; y < height; ++y) {
    float* row = out.data() + samples * y;
    const float* w = weights.weight.data() + y * weights.stride;
    for (std::uint32_t k = 0; k < weights.count[y]; ++k) {
      const std::size_t from = samples * (weights.first[y] + k);
      const float weight = w[k];
      // Whole source rows are added in turn, so memory is read sequentially; `out` must start at
      // zero for this.
      for (std::size_t i = 0; i < samples; ++i) row[i] += load<T>(pixels, from + i) * weight;
    }
  }
  return out;
}

// `N` must equal the channel count used to build `middle`, as it sets the row length of both
// buffers.
template <typename T, std::size_t N>
void horizontal_pass(const std::vector<float>& middle, std::uint32_t source_width, Image& out) {
  const Weights weights = triangle_weights(source_width, out.width);
  std::uint8_t* pixels = out.pixels.data();
  for (std::uint32_t y = 0; y < out.height; ++y) {
    const float* row = middle.data() + static_cast<std::size_t>(source_width) * N * y;
    const std::size_t base = static_cast<std::size_t>(out.width) * N * y;
    for (std::uint32_t x = 0; x < out.width; ++x) {
      float acc[N] = {};
      const float* w = weights.weight.data() + x * weights.stride;
      const float* p = row + static_cast<std::size_t>(weights.first[x]) * N;
      for (std::uint32_t k = 0; k < weights.count[x]; ++k) {
        for (std::size_t c = 0; c < N; ++c) acc[c] += p[k * N + c] * w[k];
      }
      for (std::size_t c = 0; c < N; ++c) store<T>(pixels, base + x * N + c, acc[c]);
    }
  }
}

template <typename T>
Image resize_samples(const Image& image, std::uint32_t width, std::uint32_t height) {
  const std::vector<float> middle = vertical_pass<T>(image, height);
  Image out = image_detail::make_image(width, height, image.type);
  // Turns the runtime channel count into a template argument, giving the inner loops a fixed
  // length.
  switch (channel_count(image.type)) {
    case 1:
      horizontal_pass<T, 1>(middle, image.width, out);
      break;
    case 2:
      horizontal_pass<T, 2>(middle, image.width, out);
      break;
    case 3:
      horizontal_pass<T, 3>(middle, image.width, out);
      break;
    default:
      horizontal_pass<T, 4>(middle, image.width, out);
      break;
  }
  return out;
}

}  // namespace

Image resize_triangle_float(const Image& image, std::uint32_t width, std::uint32_t height) {
  width = std::max<std::uint32_t>(width, 1);
  height = std::max<std::uint32_t>(height, 1);
  if (width == image.width && height == image.height) return image;
  // Must come before any weights are computed, because an empty source has no sample to clamp to.
  if (image.width == 0 || image.height == 0) return image_detail::make_image(width, height, image.type);
  switch (bytes_per_sample(image.type)) {
    case 1:
      return resize_samples<std::uint8_t>(image, width, height);
    case 2:
      return resize_samples<std::uint16_t>(image, width, height);
    default:
      return resize_samples<float>(image, width, height);
  }
}

}  // namespace velko
