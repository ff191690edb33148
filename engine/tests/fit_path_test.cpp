// convert's easy branch: the steps run on the fit's grid in their order.
#include <gtest/gtest.h>

#include <functional>

#include "detail.hpp"
#include "pictures.hpp"

namespace vemra::detail {
namespace {

// The anime clean-up and finishing, in their order.
void animeChain(Grid& grid, const Working& work, bool protect) {
  // The steps edit one grid in place, each starting from what the one before left.
  joinInk(grid, work, protect);
  settleIslands(grid, work, protect);
  trimNeutralShades(grid, work);
  finishAnime(grid, work, protect);
  consolidate(grid, work);
  refit(grid, work);
}

TEST(EasyBranch, TheAnimeLookRunsTheCleanUpAndFinishingInOrder) {
  const std::vector<Rgb> palette = pictures::spreadPalette(120, 5);
  for (const std::uint32_t seed : {61u, 62u}) {
    const pictures::Picture picture = pictures::cartoon(48, 44, seed);
    ConvertInput in;
    in.w = picture.w, in.h = picture.h, in.data = picture.data, in.palette = palette;
    for (int s = 0; s < static_cast<int>(palette.size()); ++s) in.allow.push_back(s);
    in.method = Method::cartoon, in.anime = true, in.difficulty = Difficulty::easy;
    in.maxColors = 10, in.strength = 30, in.contrast = 10, in.bright = 5;
    // The area average stands in for the source the steps read.
    in.coverage = pictures::photo(48, 44, seed).data;
    const Converted out = convert(in);
    ASSERT_TRUE(out.ok()) << out.error;

    // The same path by hand: prepare, the fit, then the chain on the work the fit used.
    Working work = prepare(in);
    Grid grid = fitPalette(work, fitOptions(in));
    const Grid fitted = grid;
    animeChain(grid, work, false);
    EXPECT_EQ(out.grid, grid) << "seed " << seed;
    EXPECT_NE(grid, fitted) << "seed " << seed;  // the chain had work to do
  }
}

// A grey drawing of 30 x 30 cells: thin dark lines on white paper (marked
// as strokes), or dense hatching beside two grey fields.
ConvertInput drawingInput(bool dense) {
  ConvertInput in;
  in.w = in.h = 30;
  in.palette = {{255, 255, 255}, {0, 0, 0},       {40, 40, 40},
                {128, 128, 128}, {200, 200, 200}, {220, 30, 30}};
  in.allow = {0, 1, 2, 3, 4, 5};
  in.strokes.assign(900, 0);
  for (int i = 0; i < 900; ++i) {
    const int x = i % 30, y = i / 30;
    std::uint8_t v = 255;
    if (dense) {
      // The right half holds grey 128 above row 22 and 200 from there down. The left half
      // alternates, with 255 on even rows and 40 on odd ones.
      v = x >= 15 ? (y >= 22 ? 200 : 128) : y % 2 ? 40 : 255;
    } else if ((y == 8 && x > 3 && x < 26) || (x == 20 && y > 10 && y < 25)) {
      // 100 is no swatch; it lies between the greys 40 and 128, so the fit has to decide. The
      // lines are row 8 from x 4 to 25 and column 20 from y 11 to 24.
      v = 100;
      in.strokes[i] = 1;
    }
    in.data.insert(in.data.end(), {v, v, v, 255});
  }
  in.method = Method::cartoon, in.difficulty = Difficulty::easy, in.maxColors = 10;
  in.strength = 30;
  return in;
}

// Each case names the step that should settle the grid after the fit. The expected grid comes from
// the same input and that step alone, so another branch with a different result fails the case.
TEST(EasyBranch, InkDrawingsTakeTheGridBeforeTheRest) {
  using Steps = std::function<bool(Grid&, const Working&, const ConvertInput&)>;
  const Steps pen = [](Grid& g, const Working& w, const ConvertInput&) { return paperInk(g, w); };
  const Steps dense = [](Grid& g, const Working& w, const ConvertInput& in) {
    return denseInk(g, w, in.maxColors, in.protect);
  };
  // Changes nothing, so the expected grid is the fit's own.
  const Steps none = [](Grid&, const Working&, const ConvertInput&) { return true; };
  const Steps chain = [](Grid& g, const Working& w, const ConvertInput& in) {
    animeChain(g, w, in.protect);
    return true;
  };
  const struct {
    const char* name;
    bool dense, protect, anime, tinted;
    int maxColors;
    Steps steps;
  } cases[] = {
      {"a pen drawing with protection", false, true, false, false, 10, pen},
      {"the same in the anime look", false, true, true, false, 10, pen},
      {"a cap of 1 keeps the fit's grid", false, true, false, false, 1, none},
      {"a dense drawing", true, false, false, false, 10, dense},
      {"a dense drawing under a cap of 2", true, true, false, false, 2, dense},
      // One red cell: no neutral picture, so no denseInk.
      {"a tinted dense drawing in the anime look", true, false, true, true, 10, chain},
  };
  for (const auto& c : cases) {
    ConvertInput in = drawingInput(c.dense);
    in.protect = c.protect, in.anime = c.anime, in.maxColors = c.maxColors;
    // Cell 100 is x 10, y 3, an odd hatching row, so (40, 40, 40) becomes (220, 30, 40).
    if (c.tinted) in.data[4 * 100] = 220, in.data[4 * 100 + 1] = 30;
    const Converted out = convert(in);
    ASSERT_TRUE(out.ok()) << out.error;
    Working work = prepare(in);
    // Has to run before the fit, which then chooses from the narrowed work. It returns whether the
    // picture counted as neutral, and one red cell is enough for a no.
    ASSERT_EQ(narrowToNeutral(work), !c.tinted) << c.name;
    Grid grid = fitPalette(work, fitOptions(in));
    // The ink steps return whether they took the picture; the case means nothing if they decline
    // it.
    ASSERT_TRUE(c.steps(grid, work, in)) << c.name;
    EXPECT_EQ(out.grid, grid) << c.name;
  }
}

}  // namespace
}  // namespace vemra::detail
