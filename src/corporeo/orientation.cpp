/*
 * Decides on which side of a line a point lies, and builds the ring test on that answer. A rounded
 * determinant is tried first; when it is too close to zero for its sign to be sure, the same
 * determinant is summed again from doubles paired with their rounding errors. The ring test adds
 * up edge crossings and stops at the first edge that holds the point. The exact part needs strict
 * IEEE double arithmetic: a build that lets the compiler reorder sums would cancel the error
 * terms.
 */
#include "corporeo/orientation.hpp"

#include <array>
#include <cmath>
#include <cstddef>

namespace velko {
namespace {

// Error-free transformations (Dekker, Knuth): the rounded result and the
// exact rounding error, so that a + b == sum + error exactly.
struct Pair {
  double high;
  double low;
};

Pair two_sum(double a, double b) {
  const double sum = a + b;
  const double b_virtual = sum - a;
  const double a_virtual = sum - b_virtual;
  return {sum, (a - a_virtual) + (b - b_virtual)};
}

Pair two_diff(double a, double b) {
  const double diff = a - b;
  const double b_virtual = a - diff;
  const double a_virtual = diff + b_virtual;
  return {diff, (a - a_virtual) + (b_virtual - b)};
}

// Cuts a into two halves short enough that products of halves are exact, which two_product relies
// on.
Pair split(double a) {
  constexpr double kSplitter = 134217729.0;  // 2^27 + 1
  const double c = kSplitter * a;
  const double big = c - a;
  const double high = c - big;
  return {high, a - high};
}

Pair two_product(double a, double b) {
  const double product = a * b;
  const Pair sa = split(a);
  const Pair sb = split(b);
  const double err1 = product - sa.high * sb.high;
  const double err2 = err1 - sa.low * sb.high;
  const double err3 = err2 - sa.high * sb.low;
  return {product, sa.low * sb.low - err3};
}

// A growing sum of non-overlapping components in increasing magnitude; the
// last non-zero component carries the sign of the whole sum.
class Expansion {
 public:
  void add(double b) {
    double q = b;
    std::size_t kept = 0;
    for (std::size_t i = 0; i < size_; ++i) {
      const Pair s = two_sum(q, parts_[i]);
      // Writing in place is sound: kept never passes i, and parts_[i] has already been read. Zeros
      // are dropped, so 1 followed by -1 leaves size_ at 0, which sign() reads as zero.
      if (s.low != 0) parts_[kept++] = s.low;
      q = s.high;
    }
    if (q != 0) parts_[kept++] = q;
    size_ = kept;
  }
  int sign() const {
    if (size_ == 0) return 0;
    return parts_[size_ - 1] > 0 ? 1 : -1;
  }

 private:
  // Sixteen inputs of which each adds at most one component.
  std::array<double, 17> parts_{};
  std::size_t size_ = 0;
};

int exact_orient(Point a, Point b, Point c) {
  const Pair acx = two_diff(a.x, c.x);
  const Pair bcy = two_diff(b.y, c.y);
  const Pair acy = two_diff(a.y, c.y);
  const Pair bcx = two_diff(b.x, c.x);
  Expansion sum;
  const auto add_product = [&](double p, double q, bool negate) {
    const Pair product = two_product(p, q);
    sum.add(negate ? -product.low : product.low);
    sum.add(negate ? -product.high : product.high);
  };
  // Each difference is a high and a low part, so each side expands to four products of two
  // components: the sixteen inputs the array is sized for.
  for (const double x : {acx.low, acx.high}) {
    for (const double y : {bcy.low, bcy.high}) add_product(x, y, false);
  }
  for (const double y : {acy.low, acy.high}) {
    for (const double x : {bcx.low, bcx.high}) add_product(y, x, true);
  }
  return sum.sign();
}

}  // namespace

int orient2d(Point a, Point b, Point c) {
  const double left = (a.x - c.x) * (b.y - c.y);
  const double right = (a.y - c.y) * (b.x - c.x);
  const double det = left - right;
  // Shewchuk's bound for this evaluation: (3 + 16 eps) eps |left| + |right|.
  constexpr double kEpsilon = 0x1p-53;
  constexpr double kBound = (3.0 + 16.0 * kEpsilon) * kEpsilon;
  const double bound = kBound * (std::abs(left) + std::abs(right));
  // For a (0,0), b (1,0), c (0,1), det is 1 against a bound near 3e-16, so the answer is 1 at
  // once.
  if (det > bound) return 1;
  if (-det > bound) return -1;
  return exact_orient(a, b, c);
}

int winding_step(Point a, Point b, Point p, bool& boundary) {
  const bool between_x = (a.x <= p.x && p.x <= b.x) || (b.x <= p.x && p.x <= a.x);
  if (a.y <= p.y && p.y <= b.y) {
    const int o = orient2d(a, b, p);
    if (o == 0) {
      // On a level edge every p at that height is collinear, so x decides.
      boundary = between_x;
      return 0;
    }
    // Edges count their lower end but not their upper one, so a vertex between two rising edges is
    // counted once.
    return o > 0 && p.y != b.y ? 1 : 0;
  }
  if (b.y <= p.y && p.y < a.y) {
    const int o = orient2d(a, b, p);
    if (o == 0) {
      boundary = between_x;
      return 0;
    }
    return o < 0 ? -1 : 0;
  }
  return 0;
}

Containment point_in_contour(Point p, const Contour& contour) {
  if (contour.empty()) return Containment::outside;
  if (contour.size() == 1) return contour.front() == p ? Containment::boundary : Containment::outside;
  int winding = 0;
  // Only consecutive points are joined, so the ring must repeat its first point. Around (1,1), the
  // square from (0,0) to (2,2) gets +1 from its right side alone.
  for (std::size_t i = 0; i + 1 < contour.size(); ++i) {
    bool boundary = false;
    winding += winding_step(contour[i], contour[i + 1], p, boundary);
    if (boundary) return Containment::boundary;
  }
  return winding != 0 ? Containment::inside : Containment::outside;
}

}  // namespace velko
