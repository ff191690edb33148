#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "detail.hpp"
#include "fit_reference.hpp"
#include "pictures.hpp"

namespace vemra::detail {
namespace {

struct Settings {
  Method method = Method::photo;
  bool anime = false;
  Difficulty difficulty = Difficulty::middle;
  bool protect = false;
  bool clean = false;
  double strength = 0;
  int maxColors = 0;
  double contrast = 0, bright = 0;

  FitOptions options() const {
    return {method, anime, difficulty, maxColors, strength, protect, clean};
  }
};

struct Fitted {
  Grid grid;
  std::vector<float> buffer;  // the working buffer after the fit
};

std::vector<float> bufferOf(const pictures::Picture& picture) {
  return {picture.data.begin(), picture.data.end()};
}

ConvertInput inputOf(const pictures::Picture& picture, const std::vector<Rgb>& palette,
                     const std::vector<int>& allow, const Settings& s) {
  ConvertInput in;
  in.w = picture.w, in.h = picture.h, in.data = picture.data, in.palette = palette;
  in.allow = allow;
  in.contrast = s.contrast, in.bright = s.bright;
  return in;
}

// The fit of the picture, with fitPalette or the plain reference form.
template <class Fit>
Fitted fitWith(Fit&& fitting, const pictures::Picture& picture, const std::vector<Rgb>& palette,
               const std::vector<int>& allow, const Settings& s) {
  const ConvertInput in = inputOf(picture, palette, allow, s);
  Working work = prepare(in);
  Fitted out;
  out.grid = fitting(work, s.options());
  out.buffer = std::move(work.buffer);
  return out;
}

Fitted fit(const pictures::Picture& picture, const std::vector<Rgb>& palette,
           const std::vector<int>& allow, const Settings& s) {
  return fitWith(fitPalette, picture, palette, allow, s);
}

std::vector<int> everyIndex(const std::vector<Rgb>& palette) {
  std::vector<int> allow(palette.size());
  for (std::size_t i = 0; i < allow.size(); ++i) allow[i] = static_cast<int>(i);
  return allow;
}

std::set<int> used(const Grid& grid) {
  std::set<int> swatches;
  for (const int s : grid) {
    if (s >= 0) swatches.insert(s);
  }
  return swatches;
}

// A picture drawn with one character per cell; each character's colour
// comes from the key, '.' is an empty cell.
pictures::Picture drawn(const std::vector<std::string>& rows, const std::map<char, Rgb>& key) {
  pictures::Picture p{static_cast<int>(rows[0].size()), static_cast<int>(rows.size()), {}};
  for (const std::string& row : rows) {
    for (const char ch : row) {
      const Rgb c = ch == '.' ? Rgb{} : key.at(ch);
      p.data.insert(p.data.end(), {c.r, c.g, c.b, static_cast<std::uint8_t>(ch == '.' ? 0 : 255)});
    }
  }
  return p;
}

pictures::Picture filled(int w, int h, Rgb c) {
  return drawn(std::vector<std::string>(h, std::string(w, 'x')), {{'x', c}});
}

const std::vector<Rgb> kPalette = pictures::spreadPalette(60, 7);

TEST(FitPalette, PictureWithoutVisibleCellGivesOnlyEmptyCells) {
  for (const std::uint8_t alpha : {0, 50, 109}) {
    pictures::Picture picture = pictures::photo(9, 7, 1);
    for (std::size_t i = 3; i < picture.data.size(); i += 4) picture.data[i] = alpha;
    const Fitted out =
        fit(picture, kPalette, everyIndex(kPalette), {.clean = true, .strength = 50});
    EXPECT_EQ(out.grid, Grid(63, -1)) << "alpha " << int(alpha);
  }
}

TEST(FitPalette, EmptyAllowGivesOnlyEmptyCells) {
  const Fitted out = fit(pictures::photo(8, 8, 2), kPalette, {}, {.strength = 40});
  EXPECT_EQ(out.grid, Grid(64, -1));
}

TEST(FitPalette, CapOfOneGivesOneSwatch) {
  const struct {
    const char* name;
    Settings settings;
  } cases[] = {
      {"photo", {.method = Method::photo, .maxColors = 1}},
      {"cartoon easy", {.method = Method::cartoon, .difficulty = Difficulty::easy, .maxColors = 1}},
      {"anime protected",
       {.method = Method::cartoon, .anime = true, .protect = true, .strength = 80, .maxColors = 1}},
      {"strong detail",
       {.method = Method::strong, .difficulty = Difficulty::detail, .clean = true, .maxColors = 1}},
  };
  const pictures::Picture picture = pictures::cartoon(40, 30, 3);
  for (const auto& c : cases) {
    const Fitted out = fit(picture, kPalette, everyIndex(kPalette), c.settings);
    EXPECT_EQ(used(out.grid).size(), 1u) << c.name;
  }
}

TEST(FitPalette, CapAboveTheAllowedSwatchesChoosesAtMostAll) {
  const std::vector<int> allow = {3, 8, 15, 40};
  const Fitted out = fit(pictures::photo(30, 30, 4), kPalette, allow, {.maxColors = 200});
  const std::set<int> swatches = used(out.grid);
  EXPECT_LE(swatches.size(), allow.size());
  for (const int s : swatches) EXPECT_NE(std::find(allow.begin(), allow.end(), s), allow.end());
}

TEST(FitPalette, WithoutStrengthEveryColourThatLowersTheLossIsChosen) {
  // Three exact swatch colours and no penalty: all three come in, and each
  // cell keeps its own.
  const std::vector<Rgb> palette = {
      {10, 10, 10}, {200, 40, 40}, {40, 200, 40}, {250, 250, 250}, {40, 40, 200}};
  const auto picture =
      drawn({"aabbb", "aabcc", "..bcc"}, {{'a', palette[1]}, {'b', palette[3]}, {'c', palette[4]}});
  const Fitted out = fit(picture, palette, everyIndex(palette), {});
  EXPECT_EQ(out.grid, (Grid{1, 1, 3, 3, 3, 1, 1, 3, 4, 4, -1, -1, 3, 4, 4}));
}

TEST(FitPalette, LevelsSetTheEffectiveStrength) {
  const pictures::Picture picture = pictures::cartoon(48, 40, 5);
  const auto allow = everyIndex(kPalette);
  const struct {
    const char* name;
    Settings a, b;
  } cases[] = {
      {"easy 30 acts as 60",
       {.method = Method::cartoon, .difficulty = Difficulty::easy, .strength = 30, .maxColors = 10},
       {.method = Method::cartoon,
        .difficulty = Difficulty::easy,
        .strength = 60,
        .maxColors = 10}},
      {"easy anime 0 acts as 60",
       {.method = Method::cartoon,
        .anime = true,
        .difficulty = Difficulty::easy,
        .protect = true,
        .maxColors = 10},
       {.method = Method::cartoon,
        .anime = true,
        .difficulty = Difficulty::easy,
        .protect = true,
        .strength = 60,
        .maxColors = 10}},
      {"detail 40 acts as middle 10",
       {.method = Method::photo,
        .difficulty = Difficulty::detail,
        .clean = true,
        .strength = 40,
        .maxColors = 36},
       {.method = Method::photo, .clean = true, .strength = 10, .maxColors = 36}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fit(picture, kPalette, allow, c.a).grid, fit(picture, kPalette, allow, c.b).grid)
        << c.name;
  }
  // And the level does matter: easy 90 is not easy 60.
  const Settings easy60 = cases[0].b;
  Settings easy90 = easy60;
  easy90.strength = 90;
  EXPECT_NE(fit(picture, kPalette, allow, easy60).grid, fit(picture, kPalette, allow, easy90).grid);
}

TEST(FitPalette, WithoutStrengthOrCleanEveryCellHoldsItsBestChosenSwatch) {
  const pictures::Picture picture = pictures::photo(40, 32, 6);
  const Fitted out = fit(picture, kPalette, everyIndex(kPalette), {.maxColors = 12});
  const std::set<int> swatches = used(out.grid);
  const auto cellLoss = [&](int i, int s) {
    const double r = picture.data[4 * i], g = picture.data[4 * i + 1], b = picture.data[4 * i + 2];
    const Lab l = lab(r, g, b);
    // The stored points are 32-bit floats.
    return sourceLoss(r, g, b, static_cast<float>(l[0]), static_cast<float>(l[1]),
                      static_cast<float>(l[2]), kPalette[s], labOf(kPalette[s]));
  };
  for (int i = 0; i < picture.w * picture.h; ++i) {
    if (out.grid[i] < 0) continue;
    for (const int s : swatches)
      ASSERT_LE(cellLoss(i, out.grid[i]), cellLoss(i, s)) << "cell " << i;
  }
}

TEST(FitPalette, BinsShareTheUpperFourBitsOfEachChannel) {
  // Reds 240 and 255 fall into one bin whose mean (247.5) picks the swatch
  // between them; 239 and 240 are two bins and keep their own swatches.
  const std::vector<Rgb> palette = {{239, 0, 0}, {240, 0, 0}, {248, 0, 0}, {255, 0, 0}};
  const struct {
    std::uint8_t left, right;
    Grid grid;
  } cases[] = {
      {240, 255, {2, 2}},
      {239, 240, {0, 1}},
  };
  for (const auto& c : cases) {
    const auto picture = drawn({"ab"}, {{'a', {c.left, 0, 0}}, {'b', {c.right, 0, 0}}});
    EXPECT_EQ(fit(picture, palette, everyIndex(palette), {.maxColors = 2}).grid, c.grid)
        << int(c.left) << " and " << int(c.right);
  }
}

TEST(FitPalette, BoundarySweepVotesWeighTheColourStep) {
  // Two cells of a middle grey X between swatches A and B, framed by cells of
  // colour C that take B; C is 195 away from X (L1). Each X weighs
  // loss(X, B) - W * 3 * vote against loss(X, A) - W * 1, so it flips to B
  // once W * (3 * vote - 1) passes the loss gap: a vote of 180 / 375 (0.48)
  // without protect. With protect the vote is 65 / 260 (0.25) and never
  // outweighs the X beside it.
  const Rgb a{100, 100, 100}, b{110, 110, 110}, x{104, 104, 104}, c{169, 169, 169};
  const std::vector<Rgb> palette = {a, b};
  const auto picture = drawn({"CCCC", "CXXC", "CCCC"}, {{'C', c}, {'X', x}});
  const Lab lx = lab(104, 104, 104);
  const auto lossTo = [&](const Rgb& s) {
    return sourceLoss(104, 104, 104, static_cast<float>(lx[0]), static_cast<float>(lx[1]),
                      static_cast<float>(lx[2]), s, labOf(s));
  };
  const double gap = lossTo(b) - lossTo(a);
  ASSERT_GT(gap, 0);
  const double vote = 180.0 / 375.0;
  const double flipAt = gap / (0.43 * (3 * vote - 1));  // the strength where X flips
  ASSERT_LT(flipAt, 95);
  const struct {
    double strength;
    bool protect;
    std::int16_t middle;
  } cases[] = {
      {flipAt * 0.98, false, 0},
      {flipAt * 1.02, false, 1},
      {100, true, 0},
  };
  for (const auto& k : cases) {
    const Grid grid = fit(picture, palette, {0, 1},
                          {.protect = k.protect, .strength = k.strength, .maxColors = 2})
                          .grid;
    EXPECT_EQ(grid[5], k.middle) << "strength " << k.strength << " protect " << k.protect;
    EXPECT_EQ(grid[6], k.middle) << "strength " << k.strength << " protect " << k.protect;
    EXPECT_EQ(grid[0], 1);
  }
}

TEST(FitPalette, LoneToneTakesTheCheapestNeighbour) {
  // A lone cell next to two other swatches takes the one that costs it least,
  // unless the step is too large for the strength (a real tip stays).
  const std::vector<Rgb> palette = {{60, 60, 60}, {200, 200, 200}, {75, 75, 80}};
  const auto picture =
      drawn({"aaaaa", "aamaa", "bbbbb"}, {{'a', palette[0]}, {'b', palette[1]}, {'m', palette[2]}});
  const Grid still =
      fit(picture, palette, {0, 1, 2}, {.method = Method::photo, .strength = 1, .maxColors = 3})
          .grid;
  EXPECT_EQ(still[7], 2);
  const Grid taken =
      fit(picture, palette, {0, 1, 2}, {.method = Method::cartoon, .strength = 30, .maxColors = 3})
          .grid;
  EXPECT_EQ(taken[7], 0);
}

TEST(FitPalette, AnimeProtectionKeepsAThinDarkDot) {
  // One dark dot on a mid grey: weight 3 brings the dark swatch in against
  // the penalty, and the mask keeps it through the sweeps and lone tones.
  const std::vector<Rgb> palette = {{150, 150, 150}, {80, 80, 80}, {230, 230, 230}};
  auto picture = filled(40, 40, palette[0]);
  const int dot = 20 * 40 + 20;
  std::fill_n(picture.data.begin() + 4 * dot, 3, 80);
  const Settings anime{
      .method = Method::cartoon, .anime = true, .protect = true, .strength = 100, .maxColors = 20};
  EXPECT_EQ(fit(picture, palette, {0, 1, 2}, anime).grid[dot], 1);
  Settings plain = anime;
  plain.protect = false;
  EXPECT_EQ(fit(picture, palette, {0, 1, 2}, plain).grid[dot], 0);
}

TEST(FitPalette, AccentRescueKeepsSmallRedEyesInEasyAnime) {
  // Three red cells on a large white picture with a black patch: the plain
  // penalty stops the choice before red, the easy anime rescue still adds it.
  const std::vector<Rgb> palette = {
      {255, 255, 255}, {0, 0, 0}, {255, 0, 0}, {120, 120, 120}, {60, 90, 200}};
  auto picture = filled(200, 200, palette[0]);
  const auto paint = [&](int x, int y, Rgb c) {
    const std::size_t at = 4 * (static_cast<std::size_t>(y) * 200 + x);
    picture.data[at] = c.r, picture.data[at + 1] = c.g, picture.data[at + 2] = c.b;
  };
  for (int y = 10; y < 20; ++y) {
    for (int x = 10; x < 20; ++x) paint(x, y, palette[1]);
  }
  for (int x = 100; x < 103; ++x) paint(x, 100, palette[2]);
  const Settings easyAnime{
      .method = Method::cartoon, .anime = true, .difficulty = Difficulty::easy, .maxColors = 10};
  EXPECT_EQ(used(fit(picture, palette, everyIndex(palette), easyAnime).grid),
            (std::set<int>{0, 1, 2}));
  Settings easyCartoon = easyAnime;
  easyCartoon.anime = false;
  EXPECT_EQ(used(fit(picture, palette, everyIndex(palette), easyCartoon).grid),
            (std::set<int>{0, 1}));
}

TEST(FitPalette, OnlyAllowedSwatchesUnderTheCapOnGeneratedPictures) {
  const std::vector<Rgb> palette = pictures::spreadPalette(291, 11);
  std::vector<int> some;
  for (int i = 0; i < 291; i += 3) some.push_back(i);
  const struct {
    const char* name;
    Settings settings;
  } cases[] = {
      {"photo 20", {.method = Method::photo, .strength = 35, .maxColors = 20}},
      {"photo detail clean 36",
       {.method = Method::photo,
        .difficulty = Difficulty::detail,
        .clean = true,
        .strength = 70,
        .maxColors = 36}},
      {"cartoon easy 10",
       {.method = Method::cartoon, .difficulty = Difficulty::easy, .maxColors = 10}},
      {"anime easy protect",
       {.method = Method::cartoon,
        .anime = true,
        .difficulty = Difficulty::easy,
        .protect = true,
        .strength = 20,
        .maxColors = 10}},
      {"anime protect no cap",
       {.method = Method::cartoon, .anime = true, .protect = true, .strength = 5}},
      {"strong easy contrast",
       {.method = Method::strong,
        .difficulty = Difficulty::easy,
        .clean = true,
        .strength = 50,
        .maxColors = 3,
        .contrast = 60,
        .bright = -30}},
      {"no strength no cap", {.method = Method::photo}},
  };
  for (const std::uint32_t seed : {21u, 22u}) {
    for (const auto& picture : {pictures::photo(45, 38, seed), pictures::cartoon(52, 44, seed)}) {
      for (const std::vector<int>& allowed : {some, everyIndex(palette)}) {
        for (const auto& c : cases) {
          const Fitted out = fit(picture, palette, allowed, c.settings);
          const std::string label = std::string(c.name) + " seed " + std::to_string(seed);
          ASSERT_EQ(out.grid.size(), static_cast<std::size_t>(picture.w * picture.h)) << label;
          for (int i = 0; i < picture.w * picture.h; ++i) {
            const bool visible = picture.data[4 * i + 3] >= 110;
            ASSERT_EQ(out.grid[i] >= 0, visible) << label << " cell " << i;
          }
          const std::set<int> swatches = used(out.grid);
          if (c.settings.maxColors > 0)
            EXPECT_LE(swatches.size(), std::size_t(c.settings.maxColors)) << label;
          for (const int s : swatches) {
            ASSERT_NE(std::find(allowed.begin(), allowed.end(), s), allowed.end())
                << label << " swatch " << s;
          }
          // Only the anime mask's skin smoothing may touch the buffer, and
          // never its alpha.
          const std::vector<float> before = bufferOf(picture);
          for (std::size_t k = 0; k < before.size(); ++k) {
            if (!(c.settings.anime && c.settings.protect) || k % 4 == 3) {
              ASSERT_EQ(out.buffer[k], before[k]) << label << " value " << k;
            }
          }
        }
      }
    }
  }
}

TEST(FitPalette, MatchesThePlainFormOfEveryStep) {
  // Bounds, early stops and caches may only skip work that cannot win. A
  // palette with repeated colours makes exact ties for the tie rules.
  std::vector<Rgb> palette = pictures::spreadPalette(200, 13);
  for (int k = 0; k < 91; ++k) palette.push_back(palette[(k * 37) % 200]);
  const std::vector<int> allow = everyIndex(palette);
  const struct {
    const char* name;
    Settings settings;
  } cases[] = {
      {"photo 20", {.method = Method::photo, .strength = 30, .maxColors = 20}},
      {"no strength, typed 291", {.method = Method::cartoon, .maxColors = 291}},
      {"detail clean",
       {.method = Method::strong,
        .difficulty = Difficulty::detail,
        .clean = true,
        .strength = 80,
        .maxColors = 36}},
      {"anime easy",
       {.method = Method::cartoon,
        .anime = true,
        .difficulty = Difficulty::easy,
        .protect = true,
        .strength = 10,
        .maxColors = 10}},
      {"anime middle",
       {.method = Method::cartoon,
        .anime = true,
        .protect = true,
        .strength = 40,
        .maxColors = 20}},
      {"contrast",
       {.method = Method::photo,
        .clean = true,
        .strength = 55,
        .maxColors = 24,
        .contrast = 35,
        .bright = 12}},
  };
  for (const std::uint32_t seed : {41u, 42u, 43u}) {
    for (const auto& picture : {pictures::photo(47, 41, seed), pictures::cartoon(50, 46, seed)}) {
      for (const auto& c : cases) {
        const Settings& k = c.settings;
        const Fitted plain = fitWith(reference::fitPalette, picture, palette, allow, k);
        const Fitted out = fit(picture, palette, allow, k);
        EXPECT_EQ(out.grid, plain.grid) << c.name << " seed " << seed;
        EXPECT_EQ(out.buffer, plain.buffer) << c.name << " seed " << seed;
      }
    }
  }
}

TEST(FitPalette, SameInputSameGrid) {
  const pictures::Picture picture = pictures::cartoon(60, 50, 31);
  const Settings s{.method = Method::cartoon,
                   .anime = true,
                   .difficulty = Difficulty::easy,
                   .protect = true,
                   .clean = true,
                   .strength = 45,
                   .maxColors = 10};
  EXPECT_EQ(fit(picture, kPalette, everyIndex(kPalette), s).grid,
            fit(picture, kPalette, everyIndex(kPalette), s).grid);
}

// convert's fit path: the grid is the fit's own for the looks and levels
// that take it without the easy branch.
TEST(ConvertFitPath, GivesTheFitsGridForTheLooksAndLevels) {
  const std::vector<Rgb> palette = pictures::spreadPalette(120, 3);
  const struct {
    const char* name;
    Method method;
    bool anime;
    Difficulty difficulty;
    int maxColors;
  } cases[] = {
      {"cartoon under a cap", Method::cartoon, false, Difficulty::middle, 20},
      {"cartoon detail", Method::cartoon, false, Difficulty::detail, 36},
      {"cartoon easy, not neutral", Method::cartoon, false, Difficulty::easy, 10},
      {"anime middle", Method::cartoon, true, Difficulty::middle, 20},
      {"anime detail", Method::cartoon, true, Difficulty::detail, 36},
      {"photo without a cap", Method::photo, false, Difficulty::middle, 0},
      {"photo easy", Method::photo, false, Difficulty::easy, 10},
      {"strong easy", Method::strong, false, Difficulty::easy, 10},
      {"strong detail", Method::strong, false, Difficulty::detail, 36},
  };
  for (const auto& picture : {pictures::photo(40, 36, 51), pictures::cartoon(44, 40, 52)}) {
    for (const auto& c : cases) {
      ConvertInput in;
      in.w = picture.w, in.h = picture.h, in.data = picture.data, in.palette = palette;
      in.allow = everyIndex(palette);
      in.method = c.method, in.anime = c.anime, in.difficulty = c.difficulty,
      in.maxColors = c.maxColors;
      in.protect = true, in.strength = 40, in.clean = true, in.contrast = 20, in.bright = -10;
      const ConvertInput before = in;
      const Converted out = convert(in);
      ASSERT_TRUE(out.ok()) << c.name << ": " << out.error;
      Working work = prepare(in);
      const Grid fitted = fitPalette(work, fitOptions(in));
      EXPECT_EQ(out.grid, fitted) << c.name;
      EXPECT_EQ(in.data, before.data) << c.name;
      EXPECT_EQ(in.allow, before.allow) << c.name;
    }
  }
}

TEST(AnimeMask, MarksInkGlintsAndBlushAndSmoothsSkin) {
  // Row 0: skin cells around a dark ink cell; row 1: skin, a light glint, a
  // blush cell beside skin; row 2: skin that smooths towards its skin
  // neighbours.
  const std::map<char, Rgb> key = {{'s', {230, 180, 160}}, {'t', {220, 176, 150}},
                                   {'i', {40, 30, 30}},    {'g', {255, 255, 255}},
                                   {'p', {240, 150, 170}}, {'k', {90, 150, 60}}};
  const auto picture = drawn({"sisk", "tgps", "sttk"}, key);
  const ConvertInput in = inputOf(picture, {}, {}, {});
  Working work = prepare(in);
  const std::vector<std::uint8_t> mask = animeMask(work);
  const std::vector<float>& buffer = work.buffer;
  EXPECT_EQ(mask, (std::vector<std::uint8_t>{0, 1, 0, 0, 0, 1, 1, 0, 0, 0, 0, 0}));
  // Cell 9 (t) gathers its skin neighbours s (8) and t (10), both within 42
  // of it (the glint above is no skin): 0.65 * own + 0.35 * their mean.
  EXPECT_FLOAT_EQ(buffer[4 * 9], static_cast<float>(0.65 * 220 + 0.35 * ((230 + 220) / 2.0)));
  EXPECT_FLOAT_EQ(buffer[4 * 9 + 2], static_cast<float>(0.65 * 150 + 0.35 * ((160 + 150) / 2.0)));
  // Cell 0 has one gathered skin neighbour (4); it stays as it was.
  EXPECT_EQ(buffer[0], 230);
  // A cell that is not skin is not smoothed.
  EXPECT_EQ(buffer[4 * 3], 90);
}

// Islands, on a grid drawn with one digit per cell (the swatch), '.' empty;
// error(cell, swatch) comes from a table per swatch.
struct IslandCase {
  const char* name;
  std::vector<std::string> rows;
  std::map<int, double> lossOf;  // swatch -> error of every cell
  std::vector<int> protectedCells;
  std::vector<std::string> expected;
};

Grid gridOf(const std::vector<std::string>& rows) {
  Grid grid;
  for (const std::string& row : rows) {
    for (const char ch : row) grid.push_back(static_cast<std::int16_t>(ch == '.' ? -1 : ch - '0'));
  }
  return grid;
}

TEST(SimplifyIslands, MergesSmallIslandsIntoATouchingSwatch) {
  const IslandCase cases[] = {
      // Four cells, eight contacts with 0: merges while 4 * gap < 55 * 8.
      {"4 cells, gap 109",
       {"0000", "0110", "0110", "0000"},
       {{0, 109}, {1, 0}},
       {},
       {"0000", "0000", "0000", "0000"}},
      {"4 cells, gap 111",
       {"0000", "0110", "0110", "0000"},
       {{0, 111}, {1, 0}},
       {},
       {"0000", "0110", "0110", "0000"}},
      {"5 cells stay",
       {"00000", "01110", "00110", "00000"},
       {{0, 0}, {1, 0}},
       {},
       {"00000", "01110", "00110", "00000"}},
      {"protected cell keeps its island",
       {"000", "010", "000"},
       {{0, 0}, {1, 0}},
       {4},
       {"000", "010", "000"}},
      // The lone 1 costs the same as 2 or 3 beside it: the swatch met first
      // (2, on its left) wins. The pair of 3s then meets that recoloured 2 as
      // border and follows it.
      {"tie goes to the first border swatch",
       {"44444", "22133", "44444"},
       {{1, 30}, {2, 0}, {3, 0}, {4, 200}},
       {},
       {"44444", "22222", "44444"}},
      // The cheaper swatch wins even with fewer contacts.
      {"most negative delta wins",
       {"22222", "21113", "22222"},
       {{1, 100}, {2, 120}, {3, 0}},
       {},
       {"22222", "23333", "22222"}},
  };
  for (const IslandCase& c : cases) {
    Grid grid = gridOf(c.rows);
    const int w = static_cast<int>(c.rows[0].size()), h = static_cast<int>(c.rows.size());
    std::vector<std::uint8_t> mask;
    if (!c.protectedCells.empty()) {
      mask.assign(grid.size(), 0);
      for (const int i : c.protectedCells) mask[i] = 1;
    }
    simplifyIslands(
        grid, Each{w, h}, [&](int, int s) { return c.lossOf.at(s); }, mask);
    EXPECT_EQ(grid, gridOf(c.expected)) << c.name;
  }
}

}  // namespace
}  // namespace vemra::detail
