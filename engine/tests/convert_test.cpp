/*
 * Checks the conversion's entry rules and small helpers, mostly by walking tables of cases. The
 * refusal cases each spoil a valid picture and run the whole conversion, as does the largest
 * accepted input. Path choice, neutral narrowing, neighbour walking and contrast are tested by
 * calling the detail functions directly, with only the fields they need set by hand. The tables
 * are constants that the tests copy from, so no case depends on an earlier one.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "detail.hpp"
#include "fixture.hpp"

using vemra::ConvertInput;
using vemra::Difficulty;
using vemra::Dither;
using vemra::Method;
namespace detail = vemra::detail;

namespace {

struct BadCase {
  // Searched for inside the reported error, so a row may quote just the telling part of the
  // message.
  const char* says;
  std::function<void(ConvertInput&)> spoil;
};

// Some rows break more than one rule, which pins down the reason reported. A zero width also makes
// the data length wrong, yet the size message is expected; 29100 copies of swatch 0 are duplicates
// too, yet the count is what must be named.
const BadCase bad[] = {
    {"w and h must be whole numbers from 1 to 500", [](ConvertInput& in) { in.w = 0; }},
    {"w and h must be whole numbers from 1 to 500", [](ConvertInput& in) { in.h = 501; }},
    {"data holds 15 bytes, w × h × 4 is 16", [](ConvertInput& in) { in.data.pop_back(); }},
    {"allow names swatch 7, the palette has 7", [](ConvertInput& in) { in.allow.push_back(7); }},
    {"allow names swatch -1", [](ConvertInput& in) { in.allow.push_back(-1); }},
    {"allow lists swatch 3 twice", [](ConvertInput& in) { in.allow = {3, 1, 3}; }},
    {"allow lists 29100 swatches, the palette has 7",
     [](ConvertInput& in) { in.allow.assign(29100, 0); }},
    {"the palette has 292 colours", [](ConvertInput& in) { in.palette.resize(292); }},
    {"strokes holds 3 bytes, w × h is 4", [](ConvertInput& in) { in.strokes.assign(3, 0); }},
    {"coverage holds 4 bytes", [](ConvertInput& in) { in.coverage.assign(4, 0); }},
    {"maxColors must be 0 (no cap) or more", [](ConvertInput& in) { in.maxColors = -1; }},
    {"contrast must be a number", [](ConvertInput& in) { in.contrast = NAN; }},
    {"tolerance must be a number", [](ConvertInput& in) { in.tolerance = INFINITY; }},
};

TEST(Convert, RefusesBadInputWithItsReason) {
  for (const auto& c : bad) {
    // Built anew for each row: 2 x 2 cells, so 16 data bytes, 4 stroke bytes and 16 coverage bytes
    // are the lengths the messages compare with.
    auto in = fixture::picture({"..", "#r"});
    c.spoil(in);
    const auto out = vemra::convert(in);
    EXPECT_FALSE(out.ok()) << c.says;
    EXPECT_NE(out.error.find(c.says), std::string::npos) << out.error;
    EXPECT_TRUE(out.grid.empty());
  }
}

// All 291 swatches share one colour and just the last is allowed, so the expected grid is known
// without tracing the fit: every cell must hold 290. A result that lost the allow list or the top
// index would show here.
TEST(Convert, AcceptsTheLargestGridAndPalette) {
  ConvertInput in;
  in.w = in.h = 500;
  in.data.assign(500 * 500 * 4, 255);
  in.palette.assign(291, {10, 20, 30});
  in.allow = {290};
  in.strokes.assign(500 * 500, 0);
  in.coverage = in.data;
  const auto out = vemra::convert(in);
  ASSERT_TRUE(out.ok()) << out.error;
  EXPECT_EQ(out.grid, vemra::Grid(500 * 500, 290));
}

struct PathCase {
  Method method;
  bool anime;
  Difficulty difficulty;
  int maxColors;
  Dither dither;
  bool fit;
};

// Neighbouring rows often differ in one field to isolate its effect. Plain cartoon at middle goes
// direct, while anime, a cap of 20 or the detail level each turns it to the fit path; adding a
// dither to the capped row turns it back.
const PathCase paths[] = {
    {Method::photo, false, Difficulty::middle, 0, Dither::none, true},
    {Method::photo, false, Difficulty::middle, 0, Dither::fs, false},
    {Method::photo, false, Difficulty::middle, 0, Dither::other, false},  // any given dither text
    {Method::cartoon, false, Difficulty::middle, 0, Dither::none, false},
    {Method::cartoon, true, Difficulty::middle, 0, Dither::none, true},
    {Method::cartoon, false, Difficulty::middle, 20, Dither::none, true},
    {Method::cartoon, false, Difficulty::detail, 0, Dither::none, true},
    {Method::cartoon, false, Difficulty::middle, 20, Dither::at, false},
    {Method::strong, false, Difficulty::middle, 20, Dither::none, false},
    {Method::strong, false, Difficulty::easy, 10, Dither::none, true},
    {Method::strong, false, Difficulty::detail, 36, Dither::none, true},
    {Method::strong, false, Difficulty::other, 0, Dither::none, true},  // any given level text
    {Method::raw, false, Difficulty::easy, 0, Dither::none, false},
    {Method::raw, true, Difficulty::middle, 5, Dither::none, false},
    {Method::none, false, Difficulty::middle, 0, Dither::none, false},
    {Method::none, false, Difficulty::easy, 0, Dither::none, true},
    {Method::other, false, Difficulty::detail, 0, Dither::none, true},
};

TEST(Convert, ChoosesThePath) {
  for (const auto& c : paths) {
    ConvertInput in;
    in.method = c.method;
    in.anime = c.anime;
    in.difficulty = c.difficulty;
    in.maxColors = c.maxColors;
    in.dither = c.dither;
    // One candidate has to be present, since an empty list rules out the fit path whatever the
    // other fields say.
    in.allow = {0};
    EXPECT_EQ(detail::takesFitPath(in), c.fit)
        << int(c.method) << " " << c.anime << " " << int(c.difficulty) << " " << c.maxColors << " "
        << int(c.dither);
    in.allow.clear();
    EXPECT_FALSE(detail::takesFitPath(in));  // no candidates: the direct path gives an empty grid
  }
}

// Matching is case-sensitive. Unknown method, difficulty and dither texts become "other", which
// can still steer the path, whereas an unknown profile falls back to none. An empty difficulty
// means middle.
TEST(Convert, NamesTextsAsTheEngineTellsThemApart) {
  EXPECT_EQ(vemra::methodNamed(""), Method::none);
  EXPECT_EQ(vemra::methodNamed("strong"), Method::strong);
  EXPECT_EQ(vemra::methodNamed("Strong"), Method::other);
  EXPECT_EQ(vemra::difficultyNamed(""), Difficulty::middle);
  EXPECT_EQ(vemra::difficultyNamed("hard"), Difficulty::other);
  EXPECT_EQ(vemra::profileNamed("cat"), vemra::Profile::none);
  EXPECT_EQ(vemra::ditherNamed("fs"), Dither::fs);
  EXPECT_EQ(vemra::ditherNamed("riemersma"), Dither::other);
  // Hex digits may mix cases: the last pair, "cD", gives 205. The leading # and exactly six hex
  // digits are required.
  EXPECT_EQ(vemra::parseColour("#fAf5cD")->b, 0xCD);
  EXPECT_FALSE(vemra::parseColour("FAF5CD"));
  EXPECT_FALSE(vemra::parseColour("#FAF5C"));
  EXPECT_FALSE(vemra::parseColour("#FAF5CG"));
}

struct NeutralCase {
  const char* name;
  std::vector<vemra::Rgb> samples;
  std::vector<vemra::Rgb> palette;
  // The expected return value, which tells whether the samples are grey, not whether allow was
  // narrowed: two rows expect true with allow left whole.
  bool neutral;
  std::vector<int> allow;
};

// A sample's spread is its largest channel minus its smallest: 10, 12, 16 gives 6 and is still
// grey. Swatches get more room, as 240, 240, 252 with a spread of 12 is kept while 250, 30, 30
// with 220 is dropped.
const NeutralCase neutrals[] = {
    {"greys with a black-like and a white-like swatch keep the neutral ones",
     {{10, 12, 16}, {200, 200, 200}},
     {{0, 0, 0}, {250, 30, 30}, {240, 240, 252}, {128, 130, 140}, {79, 70, 70}},
     true,
     {0, 2, 3, 4}},
    {"without a white-like one allow stays whole",
     {{10, 12, 16}, {200, 200, 200}},
     {{0, 0, 0}, {250, 30, 30}, {225, 230, 230}},
     true,
     {0, 1, 2}},
    {"without a black-like one allow stays whole",
     {{10, 12, 16}},
     {{80, 80, 80}, {250, 30, 30}, {240, 240, 240}},
     true,
     {0, 1, 2}},
    {"a spread of 7 is colour",
     {{10, 12, 17}},
     {{0, 0, 0}, {250, 30, 30}, {240, 240, 240}},
     false,
     {0, 1, 2}},
};

TEST(Convert, NeutralTest) {
  for (const auto& c : neutrals) {
    std::vector<std::uint8_t> data;
    for (const auto& s : c.samples) data.insert(data.end(), {s.r, s.g, s.b, 255});
    // A coloured sample below alpha 110 does not count.
    data.insert(data.end(), {255, 0, 0, 109});
    detail::Working work;
    // Counts the faint coloured cell added above as well, so the function does meet it and has to
    // skip it by its alpha.
    work.n = static_cast<int>(data.size() / 4);
    work.source = data;
    work.rgb = c.palette;
    for (int s = 0; s < static_cast<int>(c.palette.size()); ++s) work.allow.push_back(s);
    EXPECT_EQ(detail::narrowToNeutral(work), c.neutral) << c.name;
    EXPECT_EQ(work.allow, c.allow) << c.name;
  }
}

// Order matters because the visits are compared as a list. Cells 2 and 3 guard the row ends: their
// indices are adjacent, but they lie in different rows and must not meet.
TEST(Helpers, EachWalksLeftRightUpDownInsideTheGrid) {
  const detail::Each each{3, 3};
  const std::pair<int, std::vector<int>> cases[] = {
      {4, {3, 5, 1, 7}}, {0, {1, 3}}, {2, {1, 5}}, {3, {4, 0, 6}}, {8, {7, 5}},
  };
  for (const auto& [cell, expected] : cases) {
    std::vector<int> met;
    each(cell, [&](int k) { met.push_back(k); });
    EXPECT_EQ(met, expected) << "cell " << cell;
  }
  std::vector<int> met;
  detail::Each{1, 1}(0, [&](int k) { met.push_back(k); });
  EXPECT_TRUE(met.empty());
}

// Contrast scales the distance from 128 by 1 + contrast / 100, then brightness is added and the
// sum clamped to 0..255. For -70, 90 and 200: 72 x 0.3 = 21.6, plus 128 and 90 is 239.6. Fractions
// are kept, not rounded.
TEST(Helpers, AdjScalesAroundTheMiddleAddsBrightnessAndClamps) {
  const std::tuple<double, double, double, double> cases[] = {
      {0, 0, 37.5, 37.5}, {100, 0, 140, 152}, {-50, 0, 28, 78},      {0, 20, 100, 120},
      {100, 0, 250, 255}, {0, -90, 50, 0},    {-70, 90, 200, 239.6},
  };
  for (const auto& [contrast, bright, x, expected] : cases)
    EXPECT_NEAR(detail::Adj(contrast, bright)(x), expected, 1e-9)
        << contrast << " " << bright << " " << x;
}

}  // namespace
