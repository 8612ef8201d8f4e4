// The SSE2 and AVX2 loops of the 8-bit triangle filter. Samples are widened
// to 16 bits and multiplied by 16-bit weights in pairs (pmaddwd), whose
// 32-bit sums are exact: a sample is at most 255 and a weight at most a
// little over 2^14. The AVX2 functions carry their own target attribute and
// are called only when the processor has AVX2; the rest of the program
// stays at the base instruction set.

#include "common/image/resize_kernels.hpp"

#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace velko::image_detail {
namespace {

constexpr int fixed_bits = 14;
constexpr std::int32_t fixed_half = 1 << (fixed_bits - 1);

// Samples from `from` on, one at a time, for the bytes a whole vector does
// not cover.
void vertical_tail(const std::uint8_t* const* rows, const std::int16_t* weights, std::size_t count, std::uint8_t* out,
                   std::size_t from, std::size_t bytes) {
  for (std::size_t i = from; i < bytes; ++i) {
    std::int32_t acc = fixed_half;
    for (std::size_t k = 0; k < count; ++k) acc += rows[k][i] * weights[k];
    const std::int32_t v = acc >> fixed_bits;
    out[i] = static_cast<std::uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
  }
}

#if defined(__x86_64__)

// Two neighbouring 16-bit weights as one 32-bit lane, the first low.
inline std::int32_t weight_pair(const std::int16_t* w) {
  std::int32_t pair;
  std::memcpy(&pair, w, sizeof pair);
  return pair;
}

inline void store32(std::uint8_t* to, std::int32_t value) { std::memcpy(to, &value, sizeof value); }

#endif

}  // namespace

#if defined(__x86_64__)

void horizontal4_sse2(const std::uint8_t* row, std::uint8_t* out, std::size_t out_width, const VectorTaps& taps) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i half = _mm_set1_epi32(fixed_half);
  const std::size_t count = taps.count;
  for (std::size_t x = 0; x < out_width; ++x) {
    const std::uint8_t* p = row + std::size_t{taps.first[x]} * 4;
    const std::int16_t* w = taps.weights.data() + x * count;
    __m128i acc = half;
    for (std::size_t k = 0; k < count; k += 2) {
      // Pixels k and k + 1 as r0 r1 g0 g1 b0 b1 a0 a1 in 16 bits, so each
      // pair of lanes meets the pair of weights.
      const __m128i two = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + k * 4));
      const __m128i lanes = _mm_unpacklo_epi8(_mm_unpacklo_epi8(two, _mm_srli_si128(two, 4)), zero);
      acc = _mm_add_epi32(acc, _mm_madd_epi16(lanes, _mm_set1_epi32(weight_pair(w + k))));
    }
    const __m128i v = _mm_srai_epi32(acc, fixed_bits);
    store32(out + x * 4, _mm_cvtsi128_si32(_mm_packus_epi16(_mm_packs_epi32(v, v), zero)));
  }
}

void vertical_sse2(const std::uint8_t* const* rows, const std::int16_t* weights, std::size_t count, std::uint8_t* out,
                   std::size_t bytes) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i half = _mm_set1_epi32(fixed_half);
  std::size_t i = 0;
  for (; i + 16 <= bytes; i += 16) {
    __m128i a0 = half, a1 = half, a2 = half, a3 = half;
    for (std::size_t k = 0; k < count; k += 2) {
      const __m128i top = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[k] + i));
      const __m128i bottom = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[k + 1] + i));
      const __m128i w = _mm_set1_epi32(weight_pair(weights + k));
      // Each sample beside the one below it, so a lane pair meets the
      // weight pair.
      const __m128i lo = _mm_unpacklo_epi8(top, bottom), hi = _mm_unpackhi_epi8(top, bottom);
      a0 = _mm_add_epi32(a0, _mm_madd_epi16(_mm_unpacklo_epi8(lo, zero), w));
      a1 = _mm_add_epi32(a1, _mm_madd_epi16(_mm_unpackhi_epi8(lo, zero), w));
      a2 = _mm_add_epi32(a2, _mm_madd_epi16(_mm_unpacklo_epi8(hi, zero), w));
      a3 = _mm_add_epi32(a3, _mm_madd_epi16(_mm_unpackhi_epi8(hi, zero), w));
    }
    const __m128i low = _mm_packs_epi32(_mm_srai_epi32(a0, fixed_bits), _mm_srai_epi32(a1, fixed_bits));
    const __m128i high = _mm_packs_epi32(_mm_srai_epi32(a2, fixed_bits), _mm_srai_epi32(a3, fixed_bits));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(low, high));
  }
  vertical_tail(rows, weights, count, out, i, bytes);
}

namespace {

// Lambdas would not inherit the target attribute, so the AVX2 helpers are
// functions of their own.
//
// Four pixels transposed to r0 r1 r2 r3 g0 .. a3, widened to 16 bits, meet
// the four weights repeated: the sums come out as r01 r23 g01 g23 b01 b23
// a01 a23, and one horizontal add finishes two outputs.
__attribute__((target("avx2"))) __m256i pixel_sums_avx2(const std::uint8_t* row, const VectorTaps& taps,
                                                        std::size_t x) {
  const __m128i transpose = _mm_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15);
  const std::size_t count = taps.count;
  const std::uint8_t* p = row + std::size_t{taps.first[x]} * 4;
  const std::int16_t* w = taps.weights.data() + x * count;
  __m256i acc = _mm256_setzero_si256();
  for (std::size_t k = 0; k < count; k += 4) {
    const __m128i four = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + k * 4));
    const __m256i lanes = _mm256_cvtepu8_epi16(_mm_shuffle_epi8(four, transpose));
    long long weights4;
    std::memcpy(&weights4, w + k, sizeof weights4);
    acc = _mm256_add_epi32(acc, _mm256_madd_epi16(lanes, _mm256_set1_epi64x(weights4)));
  }
  return acc;
}

__attribute__((target("avx2"))) __m128i rounded_avx2(__m128i sums) {
  return _mm_srai_epi32(_mm_add_epi32(sums, _mm_set1_epi32(fixed_half)), fixed_bits);
}

}  // namespace

__attribute__((target("avx2"))) void horizontal4_avx2(const std::uint8_t* row, std::uint8_t* out, std::size_t out_width,
                                                      const VectorTaps& taps) {
  const __m128i zero = _mm_setzero_si128();
  std::size_t x = 0;
  for (; x + 2 <= out_width; x += 2) {
    // Lanes r g r' g' | b a b' a' for outputs x and x + 1.
    const __m256i both = _mm256_hadd_epi32(pixel_sums_avx2(row, taps, x), pixel_sums_avx2(row, taps, x + 1));
    const __m128i rg = _mm256_castsi256_si128(both), ba = _mm256_extracti128_si256(both, 1);
    const __m128i first = rounded_avx2(_mm_unpacklo_epi64(rg, ba));
    const __m128i second = rounded_avx2(_mm_unpackhi_epi64(rg, ba));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + x * 4), _mm_packus_epi16(_mm_packs_epi32(first, second), zero));
  }
  if (x < out_width) {
    const __m256i sums = pixel_sums_avx2(row, taps, x);
    const __m256i one = _mm256_hadd_epi32(sums, sums);
    const __m128i v = rounded_avx2(_mm_unpacklo_epi64(_mm256_castsi256_si128(one), _mm256_extracti128_si256(one, 1)));
    store32(out + x * 4, _mm_cvtsi128_si32(_mm_packus_epi16(_mm_packs_epi32(v, v), zero)));
  }
}

__attribute__((target("avx2"))) void vertical_avx2(const std::uint8_t* const* rows, const std::int16_t* weights,
                                                   std::size_t count, std::uint8_t* out, std::size_t bytes) {
  // The SSE2 scheme on 32 bytes: unpacking and packing both work within
  // each 128-bit half, so the bytes come back in their order.
  const __m256i zero = _mm256_setzero_si256();
  const __m256i half = _mm256_set1_epi32(fixed_half);
  std::size_t i = 0;
  for (; i + 32 <= bytes; i += 32) {
    __m256i a0 = half, a1 = half, a2 = half, a3 = half;
    for (std::size_t k = 0; k < count; k += 2) {
      const __m256i top = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[k] + i));
      const __m256i bottom = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[k + 1] + i));
      const __m256i w = _mm256_set1_epi32(weight_pair(weights + k));
      const __m256i lo = _mm256_unpacklo_epi8(top, bottom), hi = _mm256_unpackhi_epi8(top, bottom);
      a0 = _mm256_add_epi32(a0, _mm256_madd_epi16(_mm256_unpacklo_epi8(lo, zero), w));
      a1 = _mm256_add_epi32(a1, _mm256_madd_epi16(_mm256_unpackhi_epi8(lo, zero), w));
      a2 = _mm256_add_epi32(a2, _mm256_madd_epi16(_mm256_unpacklo_epi8(hi, zero), w));
      a3 = _mm256_add_epi32(a3, _mm256_madd_epi16(_mm256_unpackhi_epi8(hi, zero), w));
    }
    const __m256i low = _mm256_packs_epi32(_mm256_srai_epi32(a0, fixed_bits), _mm256_srai_epi32(a1, fixed_bits));
    const __m256i high = _mm256_packs_epi32(_mm256_srai_epi32(a2, fixed_bits), _mm256_srai_epi32(a3, fixed_bits));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), _mm256_packus_epi16(low, high));
  }
  vertical_tail(rows, weights, count, out, i, bytes);
}

bool resize_kernels_supported(ResizeKernels kernels) {
  return kernels != ResizeKernels::avx2 || __builtin_cpu_supports("avx2");
}

ResizeKernels chosen_resize_kernels(ResizeKernels kernels) {
  if (kernels != ResizeKernels::best) return kernels;
  return __builtin_cpu_supports("avx2") ? ResizeKernels::avx2 : ResizeKernels::sse2;
}

#else

// Other processors run the plain loops; these are never chosen there.
void horizontal4_sse2(const std::uint8_t*, std::uint8_t*, std::size_t, const VectorTaps&) {}
void horizontal4_avx2(const std::uint8_t*, std::uint8_t*, std::size_t, const VectorTaps&) {}
void vertical_sse2(const std::uint8_t* const* rows, const std::int16_t* weights, std::size_t count, std::uint8_t* out,
                   std::size_t bytes) {
  vertical_tail(rows, weights, count, out, 0, bytes);
}
void vertical_avx2(const std::uint8_t* const* rows, const std::int16_t* weights, std::size_t count, std::uint8_t* out,
                   std::size_t bytes) {
  vertical_tail(rows, weights, count, out, 0, bytes);
}

bool resize_kernels_supported(ResizeKernels kernels) {
  return kernels == ResizeKernels::best || kernels == ResizeKernels::scalar;
}

ResizeKernels chosen_resize_kernels(ResizeKernels) { return ResizeKernels::scalar; }

#endif

}  // namespace velko::image_detail
