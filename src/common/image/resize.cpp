// Separable resampling: weights are computed once per output column and row,
// then a horizontal pass and a vertical pass apply them. 8-bit images use
// fixed-point weights; deeper samples use floats. 8-bit area averaging is
// computed exactly in integers instead (see area8 below), and 8-bit Lanczos
// keeps float sums between its passes (see lanczos8). The 8-bit triangle
// filter runs in bands of output rows that helper threads may share (see
// resize_triangle8), with the SSE2 or AVX2 loops of resize_kernels.cpp where
// the processor has them.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>
#include <numeric>
#include <thread>
#include <type_traits>
#include <vector>

#include "common/image/codecs.hpp"
#include "common/image/image.hpp"
#include "common/image/resize_kernels.hpp"
#include "common/pieces.hpp"

namespace velko {
namespace {

constexpr int fixed_bits = 14;
constexpr std::int32_t fixed_one = 1 << fixed_bits;

struct Taps {
  std::vector<std::uint32_t> first;  // first source index of each output
  std::vector<std::uint32_t> count;  // number of taps of each output
  std::vector<float> weights;        // `stride` weights per output
  std::vector<std::int32_t> fixed;   // the same in fixed point, summing to fixed_one
  std::size_t stride = 0;
};

enum class Filter { triangle, area, lanczos3 };

double sinc(double x) {
  if (x == 0.0) return 1.0;
  const double px = std::numbers::pi * x;
  return std::sin(px) / px;
}

// The Lanczos kernel of radius 3: sinc windowed by a sinc three times wider.
double lanczos3(double x) {
  x = std::abs(x);
  return x < 3.0 ? sinc(x) * sinc(x / 3.0) : 0.0;
}

Taps make_taps(std::uint32_t in_size, std::uint32_t out_size, Filter filter) {
  Taps taps;
  const double scale = static_cast<double>(in_size) / out_size;
  const double filter_scale = std::max(scale, 1.0);
  double support = filter_scale * 0.5 + 0.5;
  if (filter == Filter::triangle) support = filter_scale;
  if (filter == Filter::lanczos3) support = 3.0 * filter_scale;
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
      } else if (filter == Filter::lanczos3) {
        weight = lanczos3((j + 0.5 - center) / filter_scale);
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

// One row of N-channel pixels filtered horizontally.
template <std::size_t N>
void horizontal8(const std::uint8_t* row, std::uint8_t* out, std::uint32_t dst_width, const Taps& taps) {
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

void horizontal8_any(std::size_t channels, const std::uint8_t* row, std::uint8_t* out, std::uint32_t dst_width,
                     const Taps& taps) {
  switch (channels) {
    case 1:
      return horizontal8<1>(row, out, dst_width, taps);
    case 2:
      return horizontal8<2>(row, out, dst_width, taps);
    case 3:
      return horizontal8<3>(row, out, dst_width, taps);
    default:
      return horizontal8<4>(row, out, dst_width, taps);
  }
}

// One output row from `count` filtered rows; `acc` holds a sum per sample.
void vertical8(const std::uint8_t* const* rows, const std::int32_t* w, std::size_t count, std::uint8_t* out,
               std::size_t row_bytes, std::vector<std::int32_t>& acc) {
  std::fill(acc.begin(), acc.end(), 0);
  for (std::size_t k = 0; k < count; ++k) {
    const std::uint8_t* row = rows[k];
    const std::int32_t weight = w[k];
    for (std::size_t i = 0; i < row_bytes; ++i) acc[i] += row[i] * weight;
  }
  for (std::size_t i = 0; i < row_bytes; ++i) out[i] = clamp_fixed(acc[i]);
}

using image_detail::ResizeKernels;
using image_detail::VectorTaps;

VectorTaps vector_taps(const Taps& taps, std::uint32_t in_size) {
  VectorTaps out;
  const std::size_t outputs = taps.first.size();
  std::size_t most = 1;
  for (const std::uint32_t count : taps.count) most = std::max<std::size_t>(most, count);
  out.count = (most + 3) / 4 * 4;
  out.first.resize(outputs);
  out.weights.assign(out.count * outputs, 0);
  for (std::size_t x = 0; x < outputs; ++x) {
    const std::uint32_t first = std::min<std::uint32_t>(taps.first[x], in_size - static_cast<std::uint32_t>(out.count));
    out.first[x] = first;
    for (std::uint32_t k = 0; k < taps.count[x]; ++k) {
      out.weights[x * out.count + (taps.first[x] - first) + k] =
          static_cast<std::int16_t>(taps.fixed[x * taps.stride + k]);
    }
  }
  return out;
}

// Output rows are cut into bands, each filtered on its own with a ring of
// the horizontally filtered source rows it needs; neighbouring bands both
// filter the few rows they share. Every sample comes out as the same
// integer sum whichever band or kernel computes it.
Image resize_triangle8(const Image& image, std::uint32_t width, std::uint32_t height, ResizeKernels chosen,
                       const HelperStart& helpers) {
  const std::size_t n = channel_count(image.type);
  const ResizeKernels kernels = image_detail::chosen_resize_kernels(chosen);
  const Taps horizontal = make_taps(image.width, width, Filter::triangle);
  const Taps vertical = make_taps(image.height, height, Filter::triangle);
  const bool vector_rows = kernels != ResizeKernels::scalar && n == 4 && image.width >= 4;
  const VectorTaps horizontal4 = vector_rows ? vector_taps(horizontal, image.width) : VectorTaps{};
  const auto filter_row = [&](const std::uint8_t* row, std::uint8_t* out) {
    if (!vector_rows) return horizontal8_any(n, row, out, width, horizontal);
    if (kernels == ResizeKernels::avx2) return image_detail::horizontal4_avx2(row, out, width, horizontal4);
    image_detail::horizontal4_sse2(row, out, width, horizontal4);
  };

  Image out = image_detail::make_image(width, height, image.type);
  const std::size_t row_bytes = std::size_t{width} * n;
  const std::size_t in_row = std::size_t{image.width} * n;
  const std::size_t ring_rows = vertical.stride;
  // Small images are not worth a hand-over; large ones get a few bands per
  // thread, so a helper that starts late still finds work.
  constexpr std::size_t band_samples = std::size_t{1} << 18;
  const std::size_t bands =
      std::clamp<std::size_t>(row_bytes * height / band_samples, 1, std::min<std::size_t>(height, 32));
  const std::size_t threads = std::max(1u, std::thread::hardware_concurrency());
  run_pieces(bands, std::min<std::size_t>(threads - 1, 7), helpers, [&](std::size_t band) {
    const auto y0 = static_cast<std::uint32_t>(band * height / bands);
    const auto y1 = static_cast<std::uint32_t>((band + 1) * height / bands);
    std::vector<std::uint8_t> ring(ring_rows * row_bytes);
    std::vector<std::uint32_t> held(ring_rows, UINT32_MAX);  // the source row in each slot
    std::vector<const std::uint8_t*> rows(ring_rows + 1);
    std::vector<std::int16_t> weights(ring_rows + 1);
    std::vector<std::int32_t> acc(kernels == ResizeKernels::scalar ? row_bytes : 0);
    for (std::uint32_t y = y0; y < y1; ++y) {
      const std::size_t count = vertical.count[y];
      const std::int32_t* w = vertical.fixed.data() + y * vertical.stride;
      for (std::size_t k = 0; k < count; ++k) {
        const std::uint32_t source = vertical.first[y] + static_cast<std::uint32_t>(k);
        const std::size_t slot = source % ring_rows;
        std::uint8_t* filtered = ring.data() + slot * row_bytes;
        if (held[slot] != source) {
          filter_row(image.pixels.data() + source * in_row, filtered);
          held[slot] = source;
        }
        rows[k] = filtered;
        weights[k] = static_cast<std::int16_t>(w[k]);
      }
      std::uint8_t* target = out.pixels.data() + std::size_t{y} * row_bytes;
      if (kernels == ResizeKernels::scalar) {
        vertical8(rows.data(), w, count, target, row_bytes, acc);
        continue;
      }
      std::size_t even = count;
      if (even % 2 != 0) {  // a last row of weight 0 makes the pairs whole
        rows[even] = rows[even - 1];
        weights[even] = 0;
        ++even;
      }
      if (kernels == ResizeKernels::avx2) {
        image_detail::vertical_avx2(rows.data(), weights.data(), even, target, row_bytes);
      } else {
        image_detail::vertical_sse2(rows.data(), weights.data(), even, target, row_bytes);
      }
    }
  });
  return out;
}

// 8-bit Lanczos. Its negative lobes overshoot, so rounding and clamping to 8
// bits between the passes would lose detail at hard edges: each output row
// is first summed vertically in floats from the source rows it needs, then
// filtered horizontally from those sums and rounded once. The row of sums is
// the only buffer besides the output. Three-channel sums are spread to four
// lanes before the horizontal pass, so each tap is one vector operation.
template <std::size_t N>
void lanczos8(const Image& image, Image& out, const Taps& horizontal, const Taps& vertical) {
  constexpr std::size_t lanes = N == 3 ? 4 : N;
  const std::size_t in_row = std::size_t{image.width} * N;
  std::vector<float> column(in_row);
  std::vector<float> spread(lanes == N ? 0 : std::size_t{image.width} * lanes, 0.0f);
  for (std::uint32_t y = 0; y < out.height; ++y) {
    std::fill(column.begin(), column.end(), 0.0f);
    const float* wy = vertical.weights.data() + y * vertical.stride;
    for (std::uint32_t k = 0; k < vertical.count[y]; ++k) {
      const std::uint8_t* row = image.pixels.data() + (std::size_t{vertical.first[y]} + k) * in_row;
      const float weight = wy[k];
      for (std::size_t i = 0; i < in_row; ++i) column[i] += weight * static_cast<float>(row[i]);
    }
    const float* sums = column.data();
    if constexpr (lanes != N) {
      for (std::size_t x = 0; x < image.width; ++x) {
        for (std::size_t c = 0; c < N; ++c) spread[x * lanes + c] = column[x * N + c];
      }
      sums = spread.data();
    }
    std::uint8_t* o = out.pixels.data() + std::size_t{y} * out.width * N;
    for (std::uint32_t x = 0; x < out.width; ++x) {
      const float* wx = horizontal.weights.data() + x * horizontal.stride;
      const float* p = sums + std::size_t{horizontal.first[x]} * lanes;
      float acc[lanes] = {};
      for (std::uint32_t k = 0; k < horizontal.count[x]; ++k) {
        for (std::size_t c = 0; c < lanes; ++c) acc[c] += wx[k] * p[k * lanes + c];
      }
      for (std::size_t c = 0; c < N; ++c) {
        o[std::size_t{x} * N + c] = static_cast<std::uint8_t>(std::clamp(acc[c], 0.0f, 255.0f) + 0.5f);
      }
    }
  }
}

Image resize_lanczos8(const Image& image, std::uint32_t width, std::uint32_t height) {
  const Taps horizontal = make_taps(image.width, width, Filter::lanczos3);
  const Taps vertical = make_taps(image.height, height, Filter::lanczos3);
  Image out = image_detail::make_image(width, height, image.type);
  switch (channel_count(image.type)) {
    case 1:
      lanczos8<1>(image, out, horizontal, vertical);
      break;
    case 2:
      lanczos8<2>(image, out, horizontal, vertical);
      break;
    case 3:
      lanczos8<3>(image, out, horizontal, vertical);
      break;
    default:
      lanczos8<4>(image, out, horizontal, vertical);
      break;
  }
  return out;
}

// Exact area averaging of 8-bit images.
//
// Along an axis of `in` source pixels and `out` target pixels, measure
// positions in units of 1/B source pixel, with g = gcd(in, out), A = in / g
// and B = out / g: target i then spans [i*A, (i+1)*A) and every target
// covers exactly A units, so the integer weights of a target pixel sum to A
// and those of a 2-D target pixel to D = A_x * A_y. The output is the sum of
// samples times weights, divided by D and rounded half up, with no
// intermediate rounding.
//
// The vertical pass runs first, on the running integral S(p) of the rows up
// to position p: a target row is S(end) - S(start). S is kept as one row of
// column sums, updated with each source row, so each source row is read once
// and the horizontal pass (integer tap weights) runs only on the out_h
// differences. The integrals wrap
// in unsigned arithmetic, which leaves every difference exact as long as the
// largest true sum (255 * D) fits the accumulator type; the narrowest type
// that holds it is used, since the vertical pass is bound by its width.
struct AreaAxis {
  std::uint64_t a = 1;  // units per target pixel
  std::uint64_t b = 1;  // units per source pixel
  // For each of the out + 1 target edges: the source pixel it falls in, and
  // how many units into that pixel.
  std::vector<std::uint32_t> index;
  std::vector<std::uint32_t> frac;
};

AreaAxis make_area_axis(std::uint32_t in_size, std::uint32_t out_size) {
  AreaAxis axis;
  const std::uint64_t g = std::gcd(std::uint64_t{in_size}, std::uint64_t{out_size});
  axis.a = in_size / g;
  axis.b = out_size / g;
  axis.index.resize(std::size_t{out_size} + 1);
  axis.frac.resize(std::size_t{out_size} + 1);
  for (std::uint32_t i = 0; i <= out_size; ++i) {
    const std::uint64_t edge = i * axis.a;
    axis.index[i] = static_cast<std::uint32_t>(edge / axis.b);
    axis.frac[i] = static_cast<std::uint32_t>(edge % axis.b);
  }
  return axis;
}

__extension__ typedef unsigned __int128 uint128;

// Arithmetic on 16-bit sums is done in 32 bits (unsigned, so products
// cannot overflow into undefined behaviour) and truncated back.
template <typename T>
using Wide = std::conditional_t<(sizeof(T) < 4), std::uint32_t, T>;

// Rounded division by the fixed D, by a multiply with a reciprocal where the
// sums allow it:
// - 16-bit sums (D <= 256): m = floor(2^32 / D) + 1 and q = n * m >> 32. m
//   exceeds 2^32 / D by at most 1, so the error is below n / 2^32 < 2^-16,
//   no more than 1/D, and never carries the quotient to the next integer.
// - 32-bit sums (D > 256): m = floor(2^64 / D) + 1 and q = n * m >> 64,
//   exact for every 32-bit n and D >= 2 (Lemire, Kaser and Kurz, "Faster
//   remainder by direct computation").
// - 64-bit sums: a division.
template <typename T>
class RoundedDivider {
 public:
  explicit RoundedDivider(Wide<T> divisor) : divisor_(divisor), half_(divisor / 2) {
    if constexpr (sizeof(T) == 2) reciprocal_ = (std::uint64_t{1} << 32) / divisor + 1;
    if constexpr (sizeof(T) == 4) reciprocal_ = UINT64_MAX / divisor + 1;
  }
  std::uint8_t operator()(T sum) const {
    const Wide<T> n = Wide<T>{sum} + half_;
    if constexpr (sizeof(T) == 2) return static_cast<std::uint8_t>((n * reciprocal_) >> 32);
    if constexpr (sizeof(T) == 4) return static_cast<std::uint8_t>((uint128{reciprocal_} * n) >> 64);
    if constexpr (sizeof(T) == 8) return static_cast<std::uint8_t>(n / divisor_);
  }

 private:
  Wide<T> divisor_;
  Wide<T> half_;
  std::uint64_t reciprocal_ = 0;
};

// The horizontal weights of every target column: the same number of taps
// each (the most any column needs, zeros where it needs fewer, the window
// kept inside the row), so the inner loop has a fixed length.
struct AreaTaps {
  std::size_t count = 0;
  std::vector<std::uint32_t> first;
  std::vector<std::uint32_t> weights;  // `count` per column
};

AreaTaps make_area_taps(const AreaAxis& axis, std::uint32_t in_size, std::uint32_t out_size) {
  AreaTaps taps;
  const auto last_pixel = [&](std::uint32_t i) {  // the last source pixel target i overlaps
    return axis.frac[i + 1] != 0 ? axis.index[i + 1] : axis.index[i + 1] - 1;
  };
  for (std::uint32_t i = 0; i < out_size; ++i) {
    taps.count = std::max<std::size_t>(taps.count, last_pixel(i) - axis.index[i] + 1);
  }
  taps.first.resize(out_size);
  taps.weights.assign(taps.count * out_size, 0);
  for (std::uint32_t i = 0; i < out_size; ++i) {
    const std::uint32_t first =
        std::min<std::uint32_t>(axis.index[i], in_size - static_cast<std::uint32_t>(taps.count));
    taps.first[i] = first;
    const std::uint64_t start = i * axis.a, end = start + axis.a;
    for (std::uint32_t j = axis.index[i]; j <= last_pixel(i); ++j) {
      const std::uint64_t overlap =
          std::min<std::uint64_t>((j + 1) * axis.b, end) - std::max<std::uint64_t>(j * axis.b, start);
      taps.weights[i * taps.count + (j - first)] = static_cast<std::uint32_t>(overlap);
    }
  }
  return taps;
}

// One output row from a row of vertical sums (`column`, N samples a pixel).
template <typename T, std::size_t N, std::size_t K>
void area_row8(const T* column, const AreaTaps& taps, const RoundedDivider<T>& shared_divide, std::uint8_t* out,
               std::size_t width) {
  using W = Wide<T>;
  // A local copy: the byte stores below could otherwise alias its fields
  // and force a reload for every sample.
  const RoundedDivider<T> divide = shared_divide;
  const std::size_t count = K != 0 ? K : taps.count;
  for (std::size_t x = 0; x < width; ++x) {
    const T* p = column + std::size_t{taps.first[x]} * N;
    const std::uint32_t* w = taps.weights.data() + x * count;
    W acc[N] = {};
    for (std::size_t k = 0; k < count; ++k) {
      for (std::size_t c = 0; c < N; ++c) acc[c] += W{p[k * N + c]} * W{w[k]};
    }
    for (std::size_t c = 0; c < N; ++c) out[c] = divide(static_cast<T>(acc[c]));
    out += N;
  }
}

template <typename T, std::size_t N>
void area_row8_any(const T* column, const AreaTaps& taps, const RoundedDivider<T>& divide, std::uint8_t* out,
                   std::size_t width) {
  switch (taps.count) {
    case 1:
      return area_row8<T, N, 1>(column, taps, divide, out, width);
    case 2:
      return area_row8<T, N, 2>(column, taps, divide, out, width);
    case 3:
      return area_row8<T, N, 3>(column, taps, divide, out, width);
    case 4:
      return area_row8<T, N, 4>(column, taps, divide, out, width);
    case 5:
      return area_row8<T, N, 5>(column, taps, divide, out, width);
    default:
      return area_row8<T, N, 0>(column, taps, divide, out, width);
  }
}

template <typename T, std::size_t N>
void area8(const Image& image, Image& out) {
  const AreaAxis xs = make_area_axis(image.width, out.width);
  const AreaAxis ys = make_area_axis(image.height, out.height);
  const AreaTaps columns = make_area_taps(xs, image.width, out.width);
  using W = Wide<T>;
  const RoundedDivider<T> divide(static_cast<W>(xs.a * ys.a));
  const W by = static_cast<W>(ys.b);

  const std::size_t in_row = std::size_t{image.width} * N;
  const std::size_t out_row = std::size_t{out.width} * N;
  std::vector<T> sums(in_row, 0);  // column sums of the source rows above
  std::vector<T> edge(in_row), previous(in_row), column(in_row);
  std::uint32_t y = 0;  // the next target edge
  // The integral at target edge y, whose source row is `row` (null past the
  // last row, where the fraction is 0); from the second edge on, the target
  // row between the two edges is written.
  const auto close_edge = [&](const std::uint8_t* row) {
    const W frac = ys.frac[y];
    if (row != nullptr && frac != 0) {
      for (std::size_t i = 0; i < in_row; ++i) edge[i] = static_cast<T>(W{sums[i]} * by + W{row[i]} * frac);
    } else {
      for (std::size_t i = 0; i < in_row; ++i) edge[i] = static_cast<T>(W{sums[i]} * by);
    }
    if (y > 0) {
      for (std::size_t i = 0; i < in_row; ++i) column[i] = static_cast<T>(W{edge[i]} - W{previous[i]});
      area_row8_any<T, N>(column.data(), columns, divide, out.pixels.data() + std::size_t{y - 1} * out_row, out.width);
    }
    std::swap(edge, previous);
    ++y;
  };
  for (std::uint32_t r = 0; r < image.height; ++r) {
    const std::uint8_t* row = image.pixels.data() + std::size_t{r} * in_row;
    while (y <= out.height && ys.index[y] == r) close_edge(row);
    for (std::size_t i = 0; i < in_row; ++i) sums[i] = static_cast<T>(W{sums[i]} + W{row[i]});
  }
  while (y <= out.height) close_edge(nullptr);
}

template <std::size_t N>
Image area8_channels(const Image& image, std::uint32_t width, std::uint32_t height) {
  Image out = image_detail::make_image(width, height, image.type);
  const std::uint64_t divisor =
      (image.width / std::gcd(image.width, width)) * std::uint64_t{image.height / std::gcd(image.height, height)};
  // A type is wide enough when 255 * D plus the rounding half fits; the
  // 32-bit divider relies on D > 256 as well.
  if (divisor <= (std::uint64_t{1} << 8)) {
    area8<std::uint16_t, N>(image, out);
  } else if (divisor <= (std::uint64_t{1} << 24)) {
    area8<std::uint32_t, N>(image, out);
  } else {
    area8<std::uint64_t, N>(image, out);
  }
  return out;
}

Image resize_area8(const Image& image, std::uint32_t width, std::uint32_t height) {
  switch (channel_count(image.type)) {
    case 1:
      return area8_channels<1>(image, width, height);
    case 2:
      return area8_channels<2>(image, width, height);
    case 3:
      return area8_channels<3>(image, width, height);
    default:
      return area8_channels<4>(image, width, height);
  }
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

Image resize(const Image& image, std::uint32_t width, std::uint32_t height, Filter filter,
             ResizeKernels kernels = ResizeKernels::best, const HelperStart& helpers = {}) {
  width = std::max<std::uint32_t>(width, 1);
  height = std::max<std::uint32_t>(height, 1);
  if (width == image.width && height == image.height) return image;
  if (image.width == 0 || image.height == 0) return image_detail::make_image(width, height, image.type);
  if (bytes_per_sample(image.type) == 1) {
    if (filter == Filter::area) return resize_area8(image, width, height);
    if (filter == Filter::lanczos3) return resize_lanczos8(image, width, height);
    return resize_triangle8(image, width, height, kernels, helpers);
  }
  return resize_deep(image, width, height, filter);
}

}  // namespace

Image resize_triangle(const Image& image, std::uint32_t width, std::uint32_t height) {
  return resize(image, width, height, Filter::triangle);
}

Image resize_triangle(const Image& image, std::uint32_t width, std::uint32_t height, const HelperStart& helpers) {
  return resize(image, width, height, Filter::triangle, ResizeKernels::best, helpers);
}

Image image_detail::resize_triangle_with(const Image& image, std::uint32_t width, std::uint32_t height,
                                         ResizeKernels kernels, const HelperStart& helpers) {
  return resize(image, width, height, Filter::triangle, kernels, helpers);
}

Image resize_area(const Image& image, std::uint32_t width, std::uint32_t height) {
  return resize(image, width, height, Filter::area);
}

Image resize_lanczos3(const Image& image, std::uint32_t width, std::uint32_t height) {
  return resize(image, width, height, Filter::lanczos3);
}

}  // namespace velko
