// What the engine's steps share: the neighbour walk, brightness and
// contrast, the working values of one conversion and the steps' entries.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "vemra/engine.hpp"

namespace vemra::detail {

using Lab = std::array<double, 3>;
using Bytes = std::span<const std::uint8_t>;

// A sample or cell with alpha below this is empty.
inline constexpr double visibleAlpha = 110;

// The neighbour walk: the cells left, right, above and below cell i that lie
// inside the grid, in that order. Every neighbour rule of the engine walks
// this order, and a tie among neighbours goes to the one met first.
struct Each {
  int w = 0, h = 0;

  template <class Visit>
  void operator()(int i, Visit&& visit) const {
    at(i, i % w, visit);
  }

  // The same walk for a cell whose column x is known.
  template <class Visit>
  void at(int i, int x, Visit&& visit) const {
    if (x > 0) visit(i - 1);
    if (x + 1 < w) visit(i + 1);
    if (i >= w) visit(i - w);
    if (i + w < w * h) visit(i + w);
  }
};

// Brightness and contrast of one channel value, clamped to 0..255, unrounded.
struct Adj {
  double factor = 1;  // 1 + contrast / 100
  double bright = 0;

  Adj() = default;
  Adj(double contrast, double brightness) : factor(1 + contrast / 100), bright(brightness) {}

  double operator()(double x) const {
    return std::min(255.0, std::max(0.0, (x - 128) * factor + 128 + bright));
  }
};

// Squared Euclidean distance in Oklab.
inline double distance(const Lab& p, const Lab& q) {
  const double dl = p[0] - q[0], da = p[1] - q[1], db = p[2] - q[2];
  return dl * dl + da * da + db * db;
}

// The two halves of lab (oklab.cpp): one channel's sRGB decoding, and
// linear light to Oklab. lab(r, g, b) is labOfLinear of the three decodings.
double linearLight(double channel);
Lab labOfLinear(double lr, double lg, double lb);
// lab(r, g, b) itself, with whole channel values decoded from a table.
Lab labOfChannels(double r, double g, double b);
// Their real cube root, and t to the power 2.4 for t > 0.
double cubeRoot(double v);
double power24(double t);

inline Lab labOf(const Rgb& c) { return lab(c.r, c.g, c.b); }

// The working values of one conversion.
struct Working {
  int w = 0, h = 0, n = 0;
  Each each;
  Adj adj;
  std::span<const Rgb> rgb;    // every palette entry's channels
  std::vector<Lab> labs;       // lab of every palette entry
  std::vector<float> buffer;   // RGBA per cell, working copy of the samples
  std::vector<int> allow;      // candidates (narrowed for a neutral drawing)
  Bytes data;                  // the samples, never changed
  Bytes source;                // coverage when given, else data: unfiltered
};

// A step that this build does not have yet names itself here instead of
// making up a grid; convert answers with that name as its error.
void missing(const char* step);

// The path choice and the neutral test of a grey-scale drawing, which
// narrows allow to its neutral swatches when they reach from black-like to
// white-like (convert.cpp).
bool takesFitPath(const ConvertInput& in);
bool narrowToNeutral(Working& work);

// Preparation shared by both paths (backdrop.cpp).
void floodBackdrop(std::span<float> buffer, Bytes data, int w, int h, const Each& each, double tolerance);
void filterProfile(std::span<float> buffer, Bytes data, int n, const Each& each, Profile profile);

// The direct path (direct.cpp).
struct Kernel {
  struct Tap {
    int dx, dy;
    double share;
  };
  std::vector<Tap> taps;
};
Kernel kernelFor(Dither dither);
Grid nearestColours(Working& work, Method method, const Kernel& kernel);
void strayVote(Grid& grid, const Each& each, std::span<const Lab> labs, bool protect);
void snapFringes(Grid& grid, const Each& each, std::span<const Lab> labs, Method method, bool protect);
void mergePairs(Grid& grid, std::span<const Lab> labs, int maxColors, double threshold);
Grid directPath(Working& work, const ConvertInput& input);

// The fit path's palette fit (fit.cpp).
Grid fitPalette(std::span<float> buffer, int w, int h, std::span<const Rgb> rgb, std::span<const Lab> labs,
                std::span<const int> allow, int maxColors, double strength, bool protect, bool clean,
                const Adj& adj, const Each& each, Method method, bool anime, Difficulty difficulty);
// Loss of showing colour (r, g, b) with Oklab (l, a, c) by the swatch of
// channels `swatch` and Oklab v.
double sourceLoss(double r, double g, double b, double l, double a, double c, const Rgb& swatch, const Lab& v);
// Marks small high-contrast ink, glints and blush; smooths skin in buffer.
std::vector<std::uint8_t> animeMask(std::span<float> buffer, int n, const Each& each);
// Merges small islands in place; error(cell, swatch) is the per-cell loss;
// mask may be empty.
void simplifyIslands(Grid& grid, const Each& each, const std::function<double(int, int)>& error, Bytes mask);

// The easy branch: ink drawings.
bool paperInk(Grid& grid, int w, int h, Bytes source, const Adj& adj, Bytes strokes, std::span<const Rgb> rgb,
              std::span<const int> allow, const Each& each);
bool denseInk(Grid& grid, int w, int h, Bytes source, const Adj& adj, Bytes strokes, std::span<const Rgb> rgb,
              std::span<const int> allow, int limit, const Each& each, bool protect);

// The easy branch: anime clean-up.
void joinInk(Grid& grid, int w, const Each& each, std::span<const Rgb> rgb, Bytes source, const Adj& adj,
             bool protect);
void settleIslands(Grid& grid, int w, const Each& each, std::span<const Rgb> rgb, Bytes source, const Adj& adj,
                   bool protect);
void trimNeutralShades(Grid& grid, const Each& each, std::span<const Rgb> rgb, Bytes source, const Adj& adj);

// The easy branch: anime finishing.
void finishAnime(Grid& grid, int w, int h, const Each& each, std::span<const Rgb> rgb, Bytes source,
                 const Adj& adj, bool protect, Bytes strokes);
void consolidate(Grid& grid, std::span<const Rgb> rgb, Bytes source, const Adj& adj, const Each& each,
                 Bytes strokes);
void refit(Grid& grid, std::span<const Rgb> rgb, std::span<const int> allow, Bytes source, const Adj& adj);

}  // namespace vemra::detail
