// The anime look: the mask that guards ink, glints and blush through the
// palette fit, and the skin smoothing that goes with it.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "detail.hpp"

namespace vemra::detail {

namespace {

bool skin(double r, double g, double b) {
  return r > 115 && r > g + 6 && g >= b - 5 && r - b < 130;
}

double luminance(double r, double g, double b) { return (3 * r + 6 * g + b) / 10; }

}  // namespace

std::vector<std::uint8_t> animeMask(Working& work) {
  const int n = work.n;
  const Each& each = work.each;
  std::vector<float>& buffer = work.buffer;
  // Every test reads the picture as it was; only the smoothing writes.
  const std::vector<float> before(buffer.begin(), buffer.begin() + 4 * static_cast<std::size_t>(n));
  const auto seen = [&](int i) { return before[4 * i + 3] >= visibleAlpha; };
  std::vector<std::uint8_t> mask(n, 0);
  for (int i = 0; i < n; ++i) {
    if (!seen(i)) continue;
    const double r = before[4 * i], g = before[4 * i + 1], b = before[4 * i + 2];
    const bool skinned = skin(r, g, b);
    const double lum = luminance(r, g, b);
    double edge = 0, sumR = 0, sumG = 0, sumB = 0;
    int face = 0, gathered = 0;
    each(i, [&](int j) {
      if (!seen(j)) return;
      const double rj = before[4 * j], gj = before[4 * j + 1], bj = before[4 * j + 2];
      edge = std::max(edge, std::abs(lum - luminance(rj, gj, bj)));
      if (!skin(rj, gj, bj)) return;
      ++face;
      // Only close skin tones smooth a skin cell: never across an edge, never
      // with a pink accent.
      if (skinned && std::abs(r - rj) + std::abs(g - gj) + std::abs(b - bj) <= 42) {
        sumR += rj, sumG += gj, sumB += bj;
        ++gathered;
      }
    });
    const bool blush = face > 0 && r > 165 && r - g > 32 && b > g + 6;
    if (blush || (edge > 62 && (lum < 95 || lum > 222))) {
      mask[i] = 1;
    } else if (gathered >= 2) {
      buffer[4 * i] = static_cast<float>(0.65 * r + 0.35 * (sumR / gathered));
      buffer[4 * i + 1] = static_cast<float>(0.65 * g + 0.35 * (sumG / gathered));
      buffer[4 * i + 2] = static_cast<float>(0.65 * b + 0.35 * (sumB / gathered));
    }
  }
  return mask;
}

}  // namespace vemra::detail
