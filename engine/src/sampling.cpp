// Source sampling: the exact area average of a picture per cell, its dark
// coverage, and the thin dark strokes that point samples miss.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include "vemra/engine.hpp"

namespace vemra {

namespace {

// A value stored into a sample grid: clamped to 0..255 and rounded to the
// nearest whole number, halves to the even neighbour (as a canvas stores it).
std::uint8_t sampleByte(double v) {
  if (!(v > 0)) return 0;
  if (v >= 255) return 255;
  const double low = std::floor(v);
  const double rest = v - low;
  if (rest > 0.5) return static_cast<std::uint8_t>(low + 1);
  if (rest < 0.5) return static_cast<std::uint8_t>(low);
  return static_cast<std::uint8_t>(std::fmod(low, 2) == 0 ? low : low + 1);
}

// The pixels one cell's side touches: [first, last) and the real interval.
struct Reach {
  int first = 0, last = 0;
  double from = 0, to = 0;

  double covered(int p) const { return std::min(p + 1.0, to) - std::max(double(p), from); }
};

std::vector<Reach> reaches(int pixels, int cells) {
  const double step = double(pixels) / cells;
  std::vector<Reach> out(cells);
  for (int k = 0; k < cells; ++k) {
    Reach& r = out[k];
    r.from = k * step;
    r.to = std::min((k + 1) * step, double(pixels));
    r.first = std::clamp(int(std::floor(r.from)), 0, pixels);
    r.last = std::clamp(int(std::ceil(r.to)), r.first, pixels);
  }
  return out;
}

bool dark(const std::uint8_t* p) { return 3 * p[0] + 6 * p[1] + p[2] < 780; }

double lightness(std::span<const std::uint8_t> means, int i) {
  return (3.0 * means[4 * i] + 6.0 * means[4 * i + 1] + means[4 * i + 2]) / 10;
}

}  // namespace

std::vector<std::uint8_t> areaGrid(std::span<const std::uint8_t> data, int width, int height, int w,
                                   int h, std::span<std::uint8_t> strokes) {
  const auto within = [](int side, int most) { return side > 0 && side <= most; };
  if (!within(width, maxPictureSide) || !within(height, maxPictureSide) || !within(w, maxSide) ||
      !within(h, maxSide))
    return {};
  const std::size_t n = std::size_t(w) * std::size_t(h);
  // 64-bit: a picture of 2^15 x 2^15 pixels has 2^32 bytes.
  if (data.size() < std::uint64_t(width) * std::uint64_t(height) * 4) return {};
  const bool mapped = !strokes.empty();
  if (mapped && strokes.size() != n) return {};

  const double dx = double(width) / w, dy = double(height) / h;
  const std::vector<Reach> columns = reaches(width, w), rows = reaches(height, h);
  std::vector<std::uint8_t> out(4 * n, 0);
  if (mapped) std::fill(strokes.begin(), strokes.end(), 0);

  for (int y = 0; y < h; ++y) {
    const Reach& row = rows[y];
    for (int x = 0; x < w; ++x) {
      const Reach& column = columns[x];
      double sum = 0, red = 0, green = 0, blue = 0, shade = 0;
      for (int py = row.first; py < row.last; ++py) {
        const double fy = row.covered(py);
        const std::uint8_t* line = data.data() + std::size_t(py) * width * 4;
        for (int px = column.first; px < column.last; ++px) {
          const std::uint8_t* p = line + std::size_t(px) * 4;
          // Weighting by alpha keeps transparent pixels from tinting the cell.
          const double weight = p[3] * column.covered(px) * fy;
          if (weight == 0) continue;
          sum += weight;
          red += weight * p[0];
          green += weight * p[1];
          blue += weight * p[2];
          if (mapped && dark(p)) shade += weight;
        }
      }
      if (sum == 0) continue;
      const std::size_t i = std::size_t(y) * w + x;
      out[4 * i] = sampleByte(red / sum);
      out[4 * i + 1] = sampleByte(green / sum);
      out[4 * i + 2] = sampleByte(blue / sum);
      out[4 * i + 3] = sampleByte(sum / (dx * dy));
      if (mapped) strokes[i] = std::uint8_t(std::min(255.0, std::floor(255 * shade / sum + 0.5)));
    }
  }
  return out;
}

void sampleStrokes(std::span<std::uint8_t> out, std::span<const std::uint8_t> means,
                   std::span<std::uint8_t> strokes, int w, int h) {
  if (w <= 0 || h <= 0 || w > maxSide || h > maxSide) return;
  const int n = w * h;  // at most 250,000
  if (out.size() < 4 * std::size_t(n) || means.size() < 4 * std::size_t(n) ||
      strokes.size() < std::size_t(n)) {
    return;
  }
  const std::vector<std::uint8_t> raw(strokes.begin(), strokes.begin() + n);
  std::fill(strokes.begin(), strokes.begin() + n, 0);

  // A thin line: more coverage than the cells beside it, those two together
  // not much more than it, clean light cells two away on both sides.
  std::vector<std::uint8_t> candidate(n, 0);
  for (int y = 2; y < h - 2; ++y) {
    for (int x = 2; x < w - 2; ++x) {
      const int i = y * w + x;
      const int c = raw[i];
      if (means[4 * i + 3] < 180 || c < 13 || c > 150) continue;
      const double own = lightness(means, i);
      const auto across = [&](int s) {
        const int before = raw[i - s], after = raw[i + s];
        if (!(c > before && c >= after) || before + after > c + 5) return false;
        if (raw[i - 2 * s] > 12 || raw[i + 2 * s] > 12) return false;
        const double l1 = lightness(means, i - 2 * s), l2 = lightness(means, i + 2 * s);
        return std::abs(l1 - l2) <= 42 && std::min(l1, l2) - own >= 11;
      };
      candidate[i] = across(1) || across(w);
    }
  }

  // 8-connected runs in cell order; short runs are noise, not strokes.
  std::vector<std::uint8_t> seen(n, 0);
  std::vector<int> run, stack;
  for (int start = 0; start < n; ++start) {
    if (!candidate[start] || seen[start]) continue;
    run.clear();
    stack.assign(1, start);
    seen[start] = 1;
    while (!stack.empty()) {
      const int j = stack.back();
      stack.pop_back();
      run.push_back(j);
      const int jx = j % w, jy = j / w;
      for (int ny = std::max(0, jy - 1); ny <= std::min(h - 1, jy + 1); ++ny) {
        for (int nx = std::max(0, jx - 1); nx <= std::min(w - 1, jx + 1); ++nx) {
          const int k = ny * w + nx;
          if (candidate[k] && !seen[k]) {
            seen[k] = 1;
            stack.push_back(k);
          }
        }
      }
    }
    if (run.size() < 5) continue;
    for (const int j : run) {
      strokes[j] = 1;
      for (int c = 0; c < 3; ++c) {
        const double cap = 0.40 * means[4 * j + c];
        if (out[4 * j + c] > cap) out[4 * j + c] = sampleByte(cap);
      }
    }
  }
}

}  // namespace vemra
