// Generated pictures and palettes for the engine's tests and benchmarks: the
// same seed gives the same picture on every machine.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "vemra/engine.hpp"

namespace pictures {

// A small fixed generator (xorshift32): no library distribution, so the
// numbers never depend on the standard library.
struct Random {
  std::uint32_t state;
  explicit Random(std::uint32_t seed) : state(seed * 2654435761u + 1) {}
  std::uint32_t next() {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
  }
  int below(int n) { return static_cast<int>(next() % static_cast<std::uint32_t>(n)); }
  double unit() { return next() / 4294967296.0; }
};

struct Picture {
  int w = 0, h = 0;
  std::vector<std::uint8_t> data;  // RGBA per cell
};

inline std::uint8_t channel(double v) {
  return static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L));
}

// Smooth colour fields with grain, a few soft blobs and a transparent margin
// at the left: many distinct colours, as a photo has.
inline Picture photo(int w, int h, std::uint32_t seed) {
  Random random(seed);
  Picture p{w, h, std::vector<std::uint8_t>(4 * static_cast<std::size_t>(w) * h)};
  double phase[9];
  for (double& f : phase) f = random.unit() * 6.283;
  struct Blob {
    double x, y, radius, r, g, b;
  };
  std::vector<Blob> blobs;
  for (int k = 0; k < 6; ++k) {
    blobs.push_back({random.unit() * w, random.unit() * h, (0.08 + 0.15 * random.unit()) * w,
                     random.unit() * 255, random.unit() * 255, random.unit() * 255});
  }
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const double u = static_cast<double>(x) / w, v = static_cast<double>(y) / h;
      double r = 128 + 90 * std::sin(3 * u + phase[0]) * std::cos(2 * v + phase[1]);
      double g = 128 + 80 * std::sin(2 * u + 4 * v + phase[2]);
      double b = 128 + 100 * std::cos(5 * v + phase[3]) * std::sin(u + phase[4]);
      for (const Blob& blob : blobs) {
        const double d = std::hypot(x - blob.x, y - blob.y) / blob.radius;
        const double t = std::exp(-d * d);
        r += t * (blob.r - r), g += t * (blob.g - g), b += t * (blob.b - b);
      }
      const double grain = 12;
      const std::size_t i = 4 * (static_cast<std::size_t>(y) * w + x);
      p.data[i] = channel(r + grain * (random.unit() - 0.5));
      p.data[i + 1] = channel(g + grain * (random.unit() - 0.5));
      p.data[i + 2] = channel(b + grain * (random.unit() - 0.5));
      p.data[i + 3] = x < w / 20 ? 0 : 255;
    }
  }
  return p;
}

// Flat regions of a dozen colours with dark outlines, a skin-toned face
// with blush and glints, and a transparent corner: a drawing.
inline Picture cartoon(int w, int h, std::uint32_t seed) {
  Random random(seed);
  Picture p{w, h, std::vector<std::uint8_t>(4 * static_cast<std::size_t>(w) * h)};
  const std::uint8_t colours[12][3] = {{250, 248, 240}, {235, 190, 160}, {240, 150, 160},
                                       {90, 140, 220},  {60, 60, 90},    {250, 220, 80},
                                       {120, 200, 120}, {200, 60, 60},   {180, 180, 190},
                                       {140, 90, 60},   {255, 255, 255}, {30, 30, 35}};
  struct Seed {
    int x, y, colour;
  };
  std::vector<Seed> seeds;
  for (int k = 0; k < 24; ++k)
    seeds.push_back({random.below(w), random.below(h), random.below(12)});
  std::vector<int> region(static_cast<std::size_t>(w) * h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      int nearest = 0;
      long least = -1;
      for (int k = 0; k < static_cast<int>(seeds.size()); ++k) {
        const long dx = x - seeds[k].x, dy = y - seeds[k].y;
        const long d = dx * dx + dy * dy;
        if (least < 0 || d < least) least = d, nearest = k;
      }
      region[static_cast<std::size_t>(y) * w + x] = nearest;
    }
  }
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const std::size_t at = static_cast<std::size_t>(y) * w + x;
      const bool edge = (x + 1 < w && region[at + 1] != region[at]) ||
                        (y + 1 < h && region[at + w] != region[at]);
      const std::uint8_t* c = edge ? colours[11] : colours[seeds[region[at]].colour];
      // A face: skin with a blush patch and a light glint.
      const double fx = (x - 0.5 * w) / (0.2 * w), fy = (y - 0.45 * h) / (0.25 * h);
      std::uint8_t face[3] = {c[0], c[1], c[2]};
      if (fx * fx + fy * fy < 1) {
        const std::uint8_t skin[3] = {238, 196, 170}, blush[3] = {235, 150, 170},
                           glint[3] = {255, 255, 250};
        const std::uint8_t* f = skin;
        if (std::abs(fy - 0.3) < 0.08 && std::abs(std::abs(fx) - 0.5) < 0.12) f = blush;
        if (std::abs(fy + 0.2) < 0.05 && std::abs(std::abs(fx) - 0.35) < 0.05) f = glint;
        std::copy(f, f + 3, face);
        // A little shading so the skin is not one flat tone.
        face[0] = channel(face[0] - 8 * fy), face[1] = channel(face[1] - 8 * fy);
      }
      p.data[4 * at] = face[0];
      p.data[4 * at + 1] = face[1];
      p.data[4 * at + 2] = face[2];
      p.data[4 * at + 3] = (x < w / 8 && y < h / 8) ? 0 : 255;
    }
  }
  return p;
}

// count colours spread over the whole cube, darker and lighter tones and
// greys included, like a bead brand's range.
inline std::vector<vemra::Rgb> spreadPalette(int count, std::uint32_t seed) {
  Random random(seed);
  std::vector<vemra::Rgb> palette;
  for (int k = 0; k < count; ++k) {
    if (k % 9 == 0) {
      const auto v = static_cast<std::uint8_t>(random.below(256));
      palette.push_back({v, v, v});
    } else {
      palette.push_back({static_cast<std::uint8_t>(random.below(256)),
                         static_cast<std::uint8_t>(random.below(256)),
                         static_cast<std::uint8_t>(random.below(256))});
    }
  }
  return palette;
}

// A palette file of data/palettes (code, tab, #RRGGBB per line; # starts a
// comment line); empty when it cannot be read.
inline std::vector<vemra::Rgb> paletteFile(const std::string& path) {
  std::vector<vemra::Rgb> palette;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    const auto tab = line.find('\t');
    if (tab == std::string::npos || line.size() < tab + 8) continue;
    const auto hex = [&](std::size_t at) {
      return static_cast<std::uint8_t>(std::stoi(line.substr(at, 2), nullptr, 16));
    };
    palette.push_back({hex(tab + 2), hex(tab + 4), hex(tab + 6)});
  }
  return palette;
}

}  // namespace pictures
