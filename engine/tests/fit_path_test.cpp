// convert's easy branch: the steps run on the fit's grid in their order.
#include <gtest/gtest.h>

#include "detail.hpp"
#include "pictures.hpp"

namespace vemra::detail {
namespace {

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

    Working work = prepare(in);
    Grid grid = fitPalette(work, fitOptions(in));
    const Grid fitted = grid;
    joinInk(grid, work, false);
    settleIslands(grid, work, false);
    trimNeutralShades(grid, work);
    finishAnime(grid, work, false);
    consolidate(grid, work);
    refit(grid, work);
    EXPECT_EQ(out.grid, grid) << "seed " << seed;
    EXPECT_NE(grid, fitted) << "seed " << seed;  // the chain had work to do
  }
}

}  // namespace
}  // namespace vemra::detail
