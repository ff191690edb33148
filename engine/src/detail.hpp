// What the engine's steps share: the neighbour walk, brightness and
// contrast, the working values of one conversion and the steps' entries.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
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
// A cheaper labOfChannels for channels in [0, 255], for choices that an
// error below radius (Euclidean, in Oklab) cannot change.
struct LabEstimate {
  Lab lab;
  double radius;
};
LabEstimate estimateLab(double r, double g, double b);
// The estimates of two colours a and b (channels r, g, b) at once.
std::array<LabEstimate, 2> estimateLabs(const double a[3], const double b[3]);
// Their real cube root, and t to the power 2.4 for t > 0.
double cubeRoot(double v);
double power24(double t);

inline Lab labOf(const Rgb& c) { return lab(c.r, c.g, c.b); }

// An adjusted colour, unrounded: red, green, blue.
using Tone = std::array<double, 3>;

// The working values of one conversion, made from its input by prepare.
// They point into the input, which outlives them. Steps that only read
// them take a const Working&; the preparation, the fit and the direct
// path's diffusion write the working buffer.
struct Working {
  int w = 0, h = 0, n = 0;
  Each each;
  Adj adj;
  std::array<double, 256> toned{};  // adj of every whole channel value
  std::span<const Rgb> rgb;         // every palette entry's channels
  std::vector<Lab> labs;            // lab of every palette entry
  std::vector<float> buffer;        // RGBA per cell, working copy of the samples
  std::vector<int> allow;           // candidates (narrowed for a neutral drawing)
  Bytes data;                       // the samples, never changed
  Bytes source;                     // coverage when given, else data: unfiltered
  Bytes strokes;                    // the thin-stroke mask; empty when absent

  // The adjusted source colour of cell i.
  Tone tone(int i) const {
    const std::uint8_t* s = &source[4 * static_cast<std::size_t>(i)];
    return {toned[s[0]], toned[s[1]], toned[s[2]]};
  }
  bool stroke(int i) const { return !strokes.empty() && strokes[i] != 0; }
};

// The working values of a checked input.
Working prepare(const ConvertInput& in);

// The easy branch's measures, in adjusted RGB (no Oklab).
// |ΔR| + |ΔG| + |ΔB| of a colour and a swatch.
inline double channelDistance(const Tone& v, const Rgb& c) {
  return std::abs(v[0] - c.r) + std::abs(v[1] - c.g) + std::abs(v[2] - c.b);
}
inline int channelDistance(const Rgb& p, const Rgb& q) {
  return std::abs(p.r - q.r) + std::abs(p.g - q.g) + std::abs(p.b - q.b);
}
// How much worse v is shown by swatch `to` than by `from`, over its channels.
inline double channelChange(const Tone& v, const Rgb& from, const Rgb& to) {
  return (std::abs(v[0] - to.r) - std::abs(v[0] - from.r)) +
         (std::abs(v[1] - to.g) - std::abs(v[1] - from.g)) +
         (std::abs(v[2] - to.b) - std::abs(v[2] - from.b));
}
// Their mean channel difference.
inline double meanDifference(const Tone& v, const Rgb& c) { return channelDistance(v, c) / 3; }
inline double meanDifference(const Rgb& p, const Rgb& q) { return channelDistance(p, q) / 3.0; }
// Largest channel minus smallest.
inline int spreadOf(const Rgb& c) { return std::max({c.r, c.g, c.b}) - std::min({c.r, c.g, c.b}); }
// A swatch's lightness, weighed as the stroke map weighs the source.
inline double lumaOf(const Rgb& c) { return 0.3 * c.r + 0.6 * c.g + 0.1 * c.b; }

// The 8 neighbours of a cell in ring order, as column and row steps:
// up-left, up, up-right, right, down-right, down, down-left, left.
inline constexpr int ringX[8] = {-1, 0, 1, 1, 1, 0, -1, -1};
inline constexpr int ringY[8] = {-1, -1, -1, 0, 1, 1, 1, 0};

// Per cell, the source lightness (0.3 R + 0.6 G + 0.1 B, adjusted) and how
// much darker than both sides along some axis a non-empty cell is: 0, or
// 32 to 255 (anime_cleanup.cpp).
struct StrokeMap {
  std::vector<float> light;
  std::vector<std::uint8_t> ridge;
};
StrokeMap strokeMap(const Grid& grid, const Working& work);

// The path choice (convert.cpp).
bool takesFitPath(const ConvertInput& in);

// Preparation shared by both paths (backdrop.cpp).
void floodBackdrop(Working& work, double tolerance);
void filterProfile(Working& work, Profile profile);

// The direct path (direct.cpp).
struct Kernel {
  struct Tap {
    int dx, dy;
    double share;
  };
  std::vector<Tap> taps;
};
Kernel kernelFor(Dither dither);
// Puts entries of a distance (upper half) over a place (lower half) in their
// order as integers; those of one distance must already be in order.
void sortPacked(std::span<std::uint64_t> entries);
Grid nearestColours(Working& work, Method method, const Kernel& kernel);
void strayVote(Grid& grid, const Working& work, bool protect);
void snapFringes(Grid& grid, const Working& work, Method method, bool protect);
void mergePairs(Grid& grid, const Working& work, int maxColors, double threshold);
Grid directPath(Working& work, const ConvertInput& input);

// The fit path (fit_path.cpp): the neutral test of a grey-scale drawing,
// which narrows allow to its neutral swatches when they reach from
// black-like to white-like; the palette fit; the easy branch.
bool narrowToNeutral(Working& work);
Grid fitPath(Working& work, const ConvertInput& input);

// The palette fit (fit.cpp).
struct FitOptions {
  Method method = Method::none;
  bool anime = false;
  Difficulty difficulty = Difficulty::middle;
  int maxColors = 0;  // 0: no cap
  double strength = 0;
  bool protect = false;
  bool clean = false;
};
FitOptions fitOptions(const ConvertInput& in);
// A new grid; the anime mask's skin smoothing writes the working buffer.
Grid fitPalette(Working& work, const FitOptions& options);
// Loss of showing colour (r, g, b) with Oklab (l, a, c) by the swatch of
// channels `swatch` and Oklab v.
double sourceLoss(double r, double g, double b, double l, double a, double c, const Rgb& swatch,
                  const Lab& v);
// Marks small high-contrast ink, glints and blush; smooths skin in the
// working buffer.
std::vector<std::uint8_t> animeMask(Working& work);
// Merges small islands in place; error(cell, swatch) is the per-cell loss;
// mask may be empty.
void simplifyIslands(Grid& grid, const Each& each, const std::function<double(int, int)>& error,
                     Bytes mask);

// The easy branch: ink drawings. Each reports whether it took the grid.
bool paperInk(Grid& grid, const Working& work);
bool denseInk(Grid& grid, const Working& work, int limit, bool protect);

// The easy branch: anime clean-up.
void joinInk(Grid& grid, const Working& work, bool protect);
void settleIslands(Grid& grid, const Working& work, bool protect);
void trimNeutralShades(Grid& grid, const Working& work);

// The easy branch: anime finishing.
void finishAnime(Grid& grid, const Working& work, bool protect);
void consolidate(Grid& grid, const Working& work);
void refit(Grid& grid, const Working& work);

}  // namespace vemra::detail
