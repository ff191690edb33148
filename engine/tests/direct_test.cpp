#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <random>

#include "detail.hpp"
#include "fixture.hpp"

using fixture::Art;
using vemra::ConvertInput;
using vemra::Dither;
using vemra::Method;
namespace detail = vemra::detail;

namespace {

// The direct path's nearest colour and diffusion done the plain way, cell
// by cell in rows: every allowed swatch tried in order, the first smallest
// kept. left, when given, gets the channels as the errors left them.
vemra::Grid plainNearest(const ConvertInput& in, std::vector<float>* left = nullptr) {
  const int n = in.w * in.h;
  std::vector<float> buffer(in.data.begin(), in.data.end());
  const detail::Adj adj(in.contrast, in.bright);
  const auto kernel = detail::kernelFor(in.dither);
  vemra::Grid grid(n, -1);
  for (int i = 0; i < n; ++i) {
    if (buffer[4 * i + 3] < 110 || in.allow.empty()) continue;
    const double c[3] = {adj(buffer[4 * i]), adj(buffer[4 * i + 1]), adj(buffer[4 * i + 2])};
    const auto p = vemra::lab(c[0], c[1], c[2]);
    double best = INFINITY;
    int chosen = -1;
    for (const int s : in.allow) {
      const auto& q = in.palette[s];
      double d = detail::distance(detail::labOf(q), p);
      if (in.method == Method::photo)
        d += 0.0001 * (std::abs(q.r - c[0]) + std::abs(q.g - c[1]) + std::abs(q.b - c[2]));
      if (d < best) {
        best = d;
        chosen = s;
      }
    }
    grid[i] = static_cast<std::int16_t>(chosen);
    const auto& q = in.palette[chosen];
    const double e[3] = {c[0] - q.r, c[1] - q.g, c[2] - q.b};
    for (const auto& tap : kernel.taps) {
      const int x = i % in.w + tap.dx, target = i + tap.dx + tap.dy * in.w;
      if (x < 0 || x >= in.w || target >= n) continue;
      for (int ch = 0; ch < 3; ++ch)
        buffer[4 * target + ch] = static_cast<float>(buffer[4 * target + ch] + tap.share * e[ch]);
    }
  }
  if (left) *left = buffer;
  return grid;
}

ConvertInput randomInput(std::mt19937& rng, int colours) {
  ConvertInput in;
  in.w = 1 + rng() % 40;
  in.h = 1 + rng() % 30;
  for (int k = 0; k < colours; ++k)
    in.palette.push_back({std::uint8_t(rng()), std::uint8_t(rng()), std::uint8_t(rng())});
  // Some duplicates, so that ties happen.
  for (int k = 0; k < colours / 8; ++k) in.palette[rng() % colours] = in.palette[rng() % colours];
  for (int s = 0; s < colours; ++s)
    if (rng() % 4) in.allow.push_back(s);
  // Shuffled so that the order in allow differs from the order of palette indices, which tells a
  // tie rule by position from one by index.
  std::shuffle(in.allow.begin(), in.allow.end(), rng);
  // Smooth runs with jumps, a few transparent cells.
  std::uint8_t run[3] = {128, 128, 128};
  for (int i = 0; i < in.w * in.h; ++i) {
    if (rng() % 7 == 0)
      for (auto& v : run) v = std::uint8_t(rng());
    for (const auto v : run)
      in.data.push_back(std::uint8_t(std::clamp(int(v) + int(rng() % 9) - 4, 0, 255)));
    // About one cell in twenty gets an alpha of 0 to 129, on both sides of the limit of 110.
    in.data.push_back(rng() % 20 ? 255 : std::uint8_t(rng() % 130));
  }
  in.contrast = double(int(rng() % 171) - 70);
  in.bright = double(int(rng() % 181) - 90);
  if (rng() % 3 == 0) in.contrast = in.bright = 0;
  return in;
}

TEST(Nearest, SameGridAsTryingEverySwatchInOrder) {
  std::mt19937 rng(7);
  const Method methods[] = {Method::raw, Method::photo};
  const Dither dithers[] = {Dither::none, Dither::fs, Dither::at};
  for (int round = 0; round < 300; ++round) {
    auto in = randomInput(rng, 1 + rng() % 291);
    in.method = methods[round % 2];
    in.dither = dithers[round % 3];
    if (round % 5 == 4) {
      // Runs of swatches' own colours: a diffused cell that a swatch matches
      // exactly passes no error on, so its neighbour repeats its colour.
      in.contrast = in.bright = 0;
      const auto& palette = in.palette;
      vemra::Rgb run = palette[0];
      for (std::size_t i = 0; i < in.data.size(); i += 4) {
        if (rng() % 9 == 0) run = palette[rng() % palette.size()];
        in.data[i] = run.r, in.data[i + 1] = run.g, in.data[i + 2] = run.b;
      }
    }
    // photo without dither goes down the fit path; the nearest colours are
    // the same either way, so ask for them directly.
    detail::Working work = detail::prepare(in);
    std::vector<float> left;
    ASSERT_EQ(detail::nearestColours(work, in.method, detail::kernelFor(in.dither)),
              plainNearest(in, &left))
        << "round " << round;
    // Every error is summed in the same order, so the channels it leaves
    // match to the bit.
    ASSERT_EQ(work.buffer.size(), left.size());
    ASSERT_EQ(0, std::memcmp(work.buffer.data(), left.data(), left.size() * sizeof(float)))
        << "round " << round;
  }
}

TEST(Nearest, PackedListsSortAsIntegers) {
  // Distances over places, as a swatch's list of the others is made: the
  // places in order, distances that share some of their bytes or all.
  std::mt19937 rng(3);
  for (int round = 0; round < 400; ++round) {
    const std::size_t size = 1 + rng() % 300;
    const int kinds = 1 + rng() % 40;
    std::vector<std::uint32_t> distances;
    for (int k = 0; k < kinds; ++k) {
      const std::uint32_t bits =
          std::bit_cast<std::uint32_t>(std::uniform_real_distribution<float>(0, 1.6f)(rng));
      // Nearby floats differ in the lower bytes alone; 0 is a swatch itself.
      distances.push_back(round % 4 == 0   ? bits & ~0xffu
                          : round % 4 == 1 ? bits & 0xffffff00u | rng() % 4
                          : rng() % 9      ? bits
                                           : 0);
    }
    std::vector<std::uint64_t> entries;
    for (std::size_t j = 0; j < size; ++j)
      entries.push_back(std::uint64_t{distances[rng() % kinds]} << 32 | j);
    auto sorted = entries;
    std::sort(sorted.begin(), sorted.end());
    detail::sortPacked(entries);
    ASSERT_EQ(entries, sorted) << "round " << round;
  }
}

// Both orders are needed: a rule by lowest or highest index would satisfy one expectation and fail
// the other.
TEST(Nearest, TieGoesToTheEarlierInAllow) {
  // Swatches 0 and 2 are the same red.
  const std::vector<fixture::Ink> palette = {
      {'r', {220, 30, 30}}, {'b', {30, 60, 200}}, {'R', {220, 30, 30}}};
  auto in = fixture::picture({"rb"}, palette);
  in.allow = {2, 1, 0};
  EXPECT_EQ(fixture::converted(in, palette), Art{"Rb"});
  in.allow = {0, 1, 2};
  EXPECT_EQ(fixture::converted(in, palette), Art{"rb"});
}

TEST(Nearest, ExactTieGoesToTheEarlierInAllowWhateverLiesNearerTheCube) {
  // A black cell, whose Oklab is 0, exactly 1/64 from two swatches; the
  // second lies nearer the middle of the cube of Oklab around black.
  const vemra::Rgb black[2] = {};
  for (const Dither dither : {Dither::none, Dither::fs})
    for (const auto& [allow, nearest] :
         {std::pair{std::vector{0, 1}, 0}, std::pair{std::vector{1, 0}, 1}}) {
      detail::Working work;
      work.w = work.h = work.n = 1;
      work.each = {1, 1};
      work.rgb = black;
      work.labs = {{0, 0, 1.0 / 64}, {0, 1.0 / 64, 0}};
      work.allow = allow;
      work.buffer = {0, 0, 0, 255};
      EXPECT_EQ(detail::nearestColours(work, Method::raw, detail::kernelFor(dither)),
                vemra::Grid{std::int16_t(nearest)})
          << "allow " << allow[0] << ", " << allow[1];
    }
}

TEST(Nearest, EmptyAllowOrNothingVisibleGivesAnEmptyGrid) {
  auto in = fixture::picture({".#", "r-"});
  in.allow.clear();
  EXPECT_EQ(fixture::converted(in), (Art{"--", "--"}));
  in = fixture::picture({"--", "--"});
  in.dither = Dither::fs;
  EXPECT_EQ(fixture::converted(in), (Art{"--", "--"}));
}

struct TapCase {
  Dither dither;
  int x, y;                                      // the one visible cell, in a 4 x 3 grid
  std::vector<std::pair<int, double>> receives;  // cell index, share of the error
};

// Shares that fall outside the grid are lost, not spread over the rest: fs at cell 3 passes on
// 3/16 + 5/16, half the error. Even with all taps inside, at passes on just 6/8 of it.
const TapCase taps[] = {
    {Dither::fs, 1, 0, {{2, 7.0 / 16}, {4, 3.0 / 16}, {5, 5.0 / 16}, {6, 1.0 / 16}}},
    {Dither::fs, 3, 0, {{6, 3.0 / 16}, {7, 5.0 / 16}}},  // nothing wraps to the next row
    {Dither::fs,
     0,
     1,
     {{5, 7.0 / 16}, {8, 5.0 / 16}, {9, 1.0 / 16}}},  // nor back to the row before
    {Dither::fs, 2, 2, {{11, 7.0 / 16}}},             // nothing below the last row
    {Dither::at, 1, 0, {{2, 0.125}, {3, 0.125}, {4, 0.125}, {5, 0.125}, {6, 0.125}, {9, 0.125}}},
    {Dither::at, 2, 0, {{3, 0.125}, {5, 0.125}, {6, 0.125}, {7, 0.125}, {10, 0.125}}},
    {Dither::at, 0, 1, {{5, 0.125}, {6, 0.125}, {8, 0.125}, {9, 0.125}}},
    {Dither::at, 1, 2, {{10, 0.125}, {11, 0.125}}},
    {Dither::other, 1, 1, {}},
    {Dither::none, 1, 1, {}},
};

TEST(Diffusion, PassesErrorOnlyToCellsInsideTheGrid) {
  for (const auto& c : taps) {
    // Grey 100 against a black-only palette: the error is 100 per channel.
    // The other cells are transparent: they receive error and ignore it.
    detail::Working work;
    work.w = 4;
    work.h = 3;
    work.n = 12;
    work.each = {4, 3};
    // work.rgb is a span and owns nothing, so black has to outlive the call.
    const vemra::Rgb black{0, 0, 0};
    work.rgb = std::span(&black, 1);
    work.labs = {detail::labOf(black)};
    work.allow = {0};
    work.buffer.assign(48, 50);
    for (int i = 0; i < 12; ++i) work.buffer[4 * i + 3] = 0;
    const int at = c.y * 4 + c.x;
    for (int ch = 0; ch < 3; ++ch) work.buffer[4 * at + ch] = 100;
    work.buffer[4 * at + 3] = 255;
    detail::nearestColours(work, Method::raw, detail::kernelFor(c.dither));
    for (int i = 0; i < 12; ++i) {
      double share = 0;
      for (const auto& [cell, part] : c.receives)
        if (cell == i) share = part;
      // The visible cell keeps its 100, as the call does not write the swatch's colour back. A
      // 7/16 receiver holds 50 + 43.75 = 93.75, and a cell not listed must stay at 50.
      const double expected = i == at ? 100 : 50 + share * 100;
      EXPECT_FLOAT_EQ(work.buffer[4 * i], static_cast<float>(expected))
          << "cell " << i << " from " << at;
      EXPECT_EQ(work.buffer[4 * i + 3], i == at ? 255 : 0);
    }
  }
}

TEST(Diffusion, ErrorIsMeasuredAdjustedAndAddedBeforeAdjustment) {
  // With contrast 100 a channel of 140 reads as 152; against black the
  // next cell gets 7/16 of 152 added, which it then reads doubled.
  for (const double contrast : {0.0, 100.0}) {
    detail::Working work;
    work.w = 2;
    work.h = 1;
    work.n = 2;
    work.each = {2, 1};
    work.adj = detail::Adj(contrast, 0);
    const vemra::Rgb black{0, 0, 0};
    work.rgb = std::span(&black, 1);
    work.labs = {detail::labOf(black)};
    work.allow = {0};
    work.buffer = {140, 140, 140, 255, 60, 60, 60, 255};
    detail::nearestColours(work, Method::raw, detail::kernelFor(Dither::fs));
    // The expected sums are 60 + 61.25 = 121.25 without contrast and 60 + 66.5 = 126.5 with it.
    // The stored sum is unadjusted, ready for the next read.
    const double error = contrast == 0 ? 140 : 152;
    EXPECT_FLOAT_EQ(work.buffer[4], static_cast<float>(60 + 7.0 / 16 * error));
  }
}

// Filled by position, so a case with another palette has to spell out each field before it.
struct TidyCase {
  const char* name;
  Art picture;
  Art grid;
  Method method = Method::raw;
  bool clean = false, protect = false;
  double strength = 0;
  int maxColors = 0;
  std::vector<fixture::Ink> palette = fixture::inks;
};

// Two reds 0.0002 apart in Oklab (squared), under every limit; mid grey,
// which lies on the line from white to black; a light grey 0.069 from
// white, between the fringe snap's limits with and without protect.
const std::vector<fixture::Ink> reds = {
    {'.', {255, 255, 255}}, {'r', {220, 30, 30}}, {'s', {212, 40, 36}},  {'#', {0, 0, 0}},
    {'o', {128, 128, 128}}, {'b', {30, 60, 200}}, {'m', {170, 170, 170}}};

// Several cases repeat a picture with one setting changed, to pin both sides of a limit. The pair
// of m cells, 0.069 from white, snaps under the limit of 0.11 and stays under the 0.045 that
// protect sets.
const TidyCase tidies[] = {
    {"clean empties a lone bead with three empty neighbours",
     {"---", "-#-", ".o."},
     {"---", "---", ".o."},
     Method::raw,
     true},
    {"protect keeps it", {"---", "-#-", ".o."}, {"---", "-#-", ".o."}, Method::raw, true, true},
    {"without clean the vote does not run", {"---", "-#-", ".o."}, {"---", "-#-", ".o."}},
    {"strong votes without clean", {"...", ".#.", "..."}, {"...", "...", "..."}, Method::strong},
    {"a speck held by three neighbours takes their colour",
     {".r.", "rsr", ".r."},
     {".r.", "rrr", ".r."},
     Method::raw,
     true,
     false,
     0,
     0,
     reds},
    {"with protect only a close colour takes over",
     {".r.", "rsr", ".r.", "...", ".b.", "..."},
     {".r.", "rrr", ".r.", "...", ".b.", "..."},
     Method::raw,
     true,
     true,
     0,
     0,
     reds},
    {"two of four is no majority", {".#.", ".b#", "..."}, {".#.", ".b#", "..."}, Method::raw, true},
    {"a lone tone between two colours on its line snaps to the nearer frequent one",
     {".....####", "....o####", "....#####"},
     {".....####", ".....####", "....#####"},
     Method::strong,
     false,
     false,
     10,
     0,
     reds},
    {"no fringe snap without strength",
     {".....####", "....o####", "....#####"},
     {".....####", "....o####", "....#####"},
     Method::strong,
     false,
     false,
     0,
     0,
     reds},
    {"a lone tone off the line stays",
     {".....####", "....b####", "....#####"},
     {".....####", "....b####", "....#####"},
     Method::strong,
     false,
     false,
     10,
     0,
     reds},
    {"a lone close tone snaps to a more frequent neighbour",
     {"rr..", "rs..", "...."},
     {"rr..", "rr..", "...."},
     Method::strong,
     false,
     false,
     10,
     0,
     reds},
    {"a rare pair within 0.11 snaps",
     {"....", ".mm.", "...."},
     {"....", "....", "...."},
     Method::strong,
     false,
     false,
     10,
     0,
     reds},
    {"with protect the rare limit is 0.045",
     {"....", ".mm.", "...."},
     {"....", ".mm.", "...."},
     Method::strong,
     false,
     true,
     10,
     0,
     reds},
};

TEST(Tidy, StrayVoteAndFringeSnap) {
  for (const auto& c : tidies) {
    auto in = fixture::picture(c.picture, c.palette);
    in.method = c.method;
    in.clean = c.clean;
    in.protect = c.protect;
    in.strength = c.strength;
    in.maxColors = c.maxColors;
    EXPECT_EQ(fixture::converted(in, c.palette), c.grid) << c.name;
  }
}

struct MergeCase {
  const char* name;
  Art picture;
  Art grid;
  int maxColors;
  double strength;
};

// On "cartoon" with diffusion: cells of exact palette colours diffuse no
// error, no vote or snap runs, and the merge threshold is strength / 1000.
const MergeCase merges[] = {
    {"no cap and no strength: no merge", {"rss", "rss", "..."}, {"rss", "rss", "..."}, 0, 0},
    {"within the threshold the smaller merges into the larger",
     {"rss", "rss", "..."},
     {"sss", "sss", "..."},
     0,
     20},
    {"beyond it nothing merges", {"rss", "rss", "..."}, {"rss", "rss", "..."}, 0, 10},
    {"a cap of one leaves one swatch", {".#", "rb"}, {"bb", "bb"}, 1, 0},
    {"merges chain: r into s, then s into b", {"rssbbbb"}, {"bbbbbbb"}, 1, 0},
    {"the cheapest merge goes first", {"rssbbbb"}, {"sssbbbb"}, 2, 0},
};

TEST(Merge, PairsWithinThresholdAndUnderTheCap) {
  for (const auto& c : merges) {
    auto in = fixture::picture(c.picture, reds);
    in.method = Method::cartoon;
    in.dither = Dither::fs;
    // In "rssbbbb" r has 1 cell, s 2 and b 4. A cap of 2 stops after r joins s; a cap of 1 goes on
    // and sends the joined 3 cells into b.
    in.maxColors = c.maxColors;
    // The two reds are about 0.0002 apart, squared. Strength 20 gives 0.02 squared, 0.0004, and
    // they merge; strength 10 gives 0.0001, and they do not.
    in.strength = c.strength;
    EXPECT_EQ(fixture::converted(in, reds), c.grid) << c.name;
  }
}

// The pair merge done the plain way: every ordered pair weighed each round.
void plainMerge(vemra::Grid& grid, const std::vector<detail::Lab>& labs, int maxColors,
                double threshold) {
  // In order of first appearance in the grid. Ties go to the first pair met, so this order is part
  // of the result.
  std::vector<int> usage;
  std::vector<double> count(labs.size(), 0);
  for (const int v : grid) {
    if (v < 0) continue;
    if (count[v]++ == 0) usage.push_back(v);
  }
  std::vector<int> into(labs.size());
  for (std::size_t s = 0; s < into.size(); ++s) into[s] = int(s);
  while (usage.size() > 1) {
    // Over the cap, the cheapest pair merges however far apart it is; a cap of 0 means none.
    const bool forced = maxColors > 0 && int(usage.size()) > maxColors;
    double best = INFINITY;
    int from = -1, to = -1;
    for (const int a : usage)
      for (const int b : usage) {
        // The smaller swatch joins the larger. At equal counts both directions are weighed, and
        // the strict comparison below keeps the first.
        if (a == b || count[a] > count[b]) continue;
        const double d = detail::distance(labs[a], labs[b]);
        // distance is already squared, hence the squared threshold.
        if (!forced && d > threshold * threshold) continue;
        // Cost is cells moved times squared distance: 2 cells at 0.01 cost 0.02 and lose to 1 cell
        // at 0.015.
        if (count[a] * d < best) {
          best = count[a] * d;
          from = a;
          to = b;
        }
      }
    if (from < 0) break;
    count[to] += count[from];
    usage.erase(std::find(usage.begin(), usage.end(), from));
    into[from] = to;
  }
  // Follows chains such as r to s to b. A swatch that was merged away has left usage and cannot
  // become a target again, so the walk ends.
  for (auto& v : grid)
    while (v >= 0 && into[v] != v) v = static_cast<std::int16_t>(into[v]);
}

TEST(Merge, SameAsWeighingEveryPairEveryRound) {
  std::mt19937 rng(11);
  for (int round = 0; round < 300; ++round) {
    const int colours = 2 + rng() % 60;
    std::vector<detail::Lab> labs;
    for (int s = 0; s < colours; ++s) {
      // Coarse coordinates, so that equal distances and equal costs happen.
      labs.push_back({(rng() % 8) / 8.0, (rng() % 8) / 16.0 - 0.25, (rng() % 8) / 16.0 - 0.25});
    }
    vemra::Grid grid(1 + rng() % 400);
    for (auto& v : grid) v = rng() % 9 == 0 ? -1 : static_cast<std::int16_t>(rng() % colours);
    const int maxColors = rng() % 3 == 0 ? 0 : int(rng() % 12);
    // From 0 to 0.3. At 0, swatches with equal coordinates can still merge, as their distance of 0
    // is not above it.
    const double threshold = (rng() % 4) * 0.1;
    vemra::Grid expected = grid;
    plainMerge(expected, labs, maxColors, threshold);
    detail::Working work;
    work.labs = labs;
    detail::mergePairs(grid, work, maxColors, threshold);
    ASSERT_EQ(grid, expected) << "round " << round;
  }
}

// A strength of 100 would set the threshold to 0.1 on cartoon, far above the gap between the reds,
// yet raw leaves them. With 3 swatches in use, a cap of 2 forces one merge, and r into s costs
// least.
TEST(Merge, RawMergesOnlyUnderATypedCap) {
  auto in = fixture::picture({"rss", "rss", "..."}, reds);
  in.strength = 100;
  EXPECT_EQ(fixture::converted(in, reds), (Art{"rss", "rss", "..."}));
  in.maxColors = 2;
  EXPECT_EQ(fixture::converted(in, reds), (Art{"sss", "sss", "..."}));
}

}  // namespace
