/*
 * Pins down how a picture is averaged into cells and how thin dark strokes are then found in them.
 * areaGrid turns RGBA pixels into RGBA cells and can also fill a buffer with each cell's dark
 * share, from 0 to 255. sampleStrokes reads those averages and shares, darkens the stroke cells of
 * a separate output grid, and overwrites the shares with a 0 or 1 mask. So areaGrid has to run
 * first, and its shares are gone afterwards. Most expected bytes are worked out by hand, because
 * the rounding is part of the contract.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "vemra/engine.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes pixels(std::initializer_list<std::array<int, 4>> list) {
  Bytes out;
  for (const auto& p : list) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Bytes cell(const Bytes& grid, int i) { return Bytes(grid.begin() + 4 * i, grid.begin() + 4 * i + 4); }

TEST(AreaGrid, ThreePixelsIntoTwoCellsShareTheMiddleOne) {
  // Each cell covers one and a half pixels: the middle pixel counts half.
  const Bytes opaque = pixels({{0, 0, 0, 255}, {100, 50, 10, 255}, {200, 100, 20, 255}});
  // Red of the first cell is (0 + 100 / 2) / 1.5 = 33.3, stored as 33; red of the second is (100 /
  // 2 + 200) / 1.5 = 166.7, stored as 167.
  const Bytes grid = vemra::areaGrid(opaque, 3, 1, 2, 1);
  EXPECT_EQ(cell(grid, 0), (Bytes{33, 17, 3, 255}));
  EXPECT_EQ(cell(grid, 1), (Bytes{167, 83, 17, 255}));

  // A transparent middle pixel neither tints the cells nor counts as cover.
  const Bytes holed = pixels({{0, 0, 0, 255}, {100, 50, 10, 0}, {200, 100, 20, 255}});
  // Alpha is averaged over the whole cell area, 255 * 1 / 1.5 = 170, while colour is weighted by
  // alpha and so keeps the opaque pixel's value.
  const Bytes thin = vemra::areaGrid(holed, 3, 1, 2, 1);
  EXPECT_EQ(cell(thin, 0), (Bytes{0, 0, 0, 170}));
  EXPECT_EQ(cell(thin, 1), (Bytes{200, 100, 20, 170}));
}

TEST(AreaGrid, SixPixelsRoundChannelsToEvenAndCoverageUp) {
  // Five white pixels and one black: red 212.5 is stored as 212, the dark
  // coverage 42.5 as 43.
  const Bytes line = pixels({{255, 255, 255, 255},
                             {255, 255, 255, 255},
                             {0, 0, 0, 255},
                             {255, 255, 255, 255},
                             {255, 255, 255, 255},
                             {255, 255, 255, 255}});
  // The 9 is a leftover value: the result must replace it, not add to it.
  Bytes coverage(1, 9);
  const Bytes grid = vemra::areaGrid(line, 6, 1, 1, 1, coverage);
  EXPECT_EQ(cell(grid, 0), (Bytes{212, 212, 212, 255}));
  EXPECT_EQ(coverage[0], 43);
}

TEST(AreaGrid, HalvesGoToTheEvenNeighbour) {
  struct Case {
    std::array<int, 4> left, right;
    Bytes want;
  };
  // Rounding halves up would give 1, 2, 3 in the first case. In the fourth, alpha rounds to 0 but
  // the colour stays, since the cell did have some cover.
  const Case cases[] = {
      {{0, 1, 2, 255}, {1, 2, 3, 255}, {0, 2, 2, 255}},        // 0.5, 1.5, 2.5
      {{5, 7, 9, 255}, {6, 8, 10, 255}, {6, 8, 10, 255}},      // 5.5, 7.5, 9.5
      {{10, 20, 30, 255}, {90, 90, 90, 0}, {10, 20, 30, 128}},  // alpha 127.5
      {{10, 20, 30, 1}, {90, 90, 90, 0}, {10, 20, 30, 0}},      // alpha 0.5
      {{10, 20, 30, 3}, {90, 90, 90, 0}, {10, 20, 30, 2}},      // alpha 1.5
  };
  for (const Case& c : cases) {
    const Bytes picture = pixels({c.left, c.right});
    EXPECT_EQ(vemra::areaGrid(picture, 2, 1, 1, 1), c.want)
        << c.left[0] << "," << c.left[3] << " with " << c.right[0] << "," << c.right[3];
  }
}

TEST(AreaGrid, CoverageHalvesGoUp) {
  // Two pixels, one dark: 127.5 is stored as 128. With weights 85 and 255
  // the dark share gives 63.75 (64) or 191.25 (191).
  Bytes coverage(1);
  vemra::areaGrid(pixels({{0, 0, 0, 255}, {255, 255, 255, 255}}), 2, 1, 1, 1, coverage);
  EXPECT_EQ(coverage[0], 128);
  // Pixels count by alpha, so the dark share is 85 / (85 + 255), a quarter of 255.
  vemra::areaGrid(pixels({{0, 0, 0, 85}, {255, 255, 255, 255}}), 2, 1, 1, 1, coverage);
  EXPECT_EQ(coverage[0], 64);
  vemra::areaGrid(pixels({{0, 0, 0, 255}, {255, 255, 255, 85}}), 2, 1, 1, 1, coverage);
  EXPECT_EQ(coverage[0], 191);
}

TEST(AreaGrid, DarknessIsWeightedLuma) {
  // 3 r + 6 g + b below 780 is dark: (100, 80, 0) gives 780, (100, 79, 5) 779.
  Bytes coverage(2);
  vemra::areaGrid(pixels({{100, 80, 0, 255}, {100, 79, 5, 255}}), 2, 1, 2, 1, coverage);
  EXPECT_EQ(coverage, (Bytes{0, 255}));
}

TEST(AreaGrid, TransparentCellsStayZero) {
  // The clear red pixels would count as dark by luma (3 * 200 + 6 * 10 + 10 = 670), but with alpha
  // 0 they must add neither colour nor coverage. The 7s in the buffer have to be cleared too.
  const Bytes picture = pixels({{200, 10, 10, 0}, {200, 10, 10, 0}, {0, 0, 0, 255}, {0, 0, 0, 255}});
  Bytes coverage(2, 7);
  const Bytes grid = vemra::areaGrid(picture, 4, 1, 2, 1, coverage);
  EXPECT_EQ(cell(grid, 0), (Bytes{0, 0, 0, 0}));
  EXPECT_EQ(cell(grid, 1), (Bytes{0, 0, 0, 255}));
  EXPECT_EQ(coverage, (Bytes{0, 255}));
}

TEST(AreaGrid, OpaquePicturesGiveOpaqueCellsAtAnyScale) {
  struct Size {
    int width, height, w, h;
  };
  // The sizes mix uneven shrinking, a single row and enlarging (3 x 7 into 30 x 70). Fractional
  // pixel weights must still sum to exactly full alpha.
  for (const Size s : {Size{7, 3, 3, 2}, Size{5, 5, 2, 2}, Size{1000, 1, 500, 1}, Size{3, 7, 30, 70},
                       Size{97, 61, 13, 11}}) {
    Bytes picture(std::size_t(s.width) * s.height * 4);
    for (std::size_t i = 0; i < picture.size(); ++i) picture[i] = i % 4 == 3 ? 255 : (i * 37) % 256;
    const Bytes grid = vemra::areaGrid(picture, s.width, s.height, s.w, s.h);
    ASSERT_EQ(grid.size(), std::size_t(4 * s.w * s.h));
    for (int i = 0; i < s.w * s.h; ++i) EXPECT_EQ(grid[4 * i + 3], 255) << s.width << "x" << s.height;
  }
}

TEST(AreaGrid, BadSizesGiveNothing) {
  const Bytes picture = pixels({{1, 2, 3, 255}, {1, 2, 3, 255}});
  // A 3 x 1 picture needs 12 bytes and only 8 are given.
  EXPECT_TRUE(vemra::areaGrid(picture, 3, 1, 1, 1).empty());
  EXPECT_TRUE(vemra::areaGrid(picture, 2, 1, 0, 1).empty());
  // A coverage buffer must hold one byte per cell; here that is 1, not 3.
  Bytes wrong(3);
  EXPECT_TRUE(vemra::areaGrid(picture, 2, 1, 1, 1, wrong).empty());
  // Sides past the caps: the cell and byte counts would overflow 32 bits.
  EXPECT_TRUE(vemra::areaGrid(picture, 50000, 50000, 1, 1).empty());
  EXPECT_TRUE(vemra::areaGrid(picture, 1 << 15, 1 << 15, 1, 1).empty());  // 2^32 bytes
  EXPECT_TRUE(vemra::areaGrid(picture, 2, 1, 50000, 50000).empty());
  // 500 is the largest cell side accepted, as the next two checks show from both sides.
  EXPECT_TRUE(vemra::areaGrid(picture, 2, 1, 501, 1).empty());
  EXPECT_EQ(vemra::areaGrid(picture, 2, 1, 500, 500).size(), std::size_t(4 * 500 * 500));
}

TEST(SampleStrokes, SidesPastTheCapsChangeNothing) {
  // The buffers fit only four cells, so a size that slipped through would reach past their ends.
  Bytes out(16, 7), means(16, 7), strokes(4, 7);
  for (const auto& [w, h] : {std::pair{50000, 50000}, {501, 1}, {0, 4}, {4, -1}}) {
    vemra::sampleStrokes(out, means, strokes, w, h);
    EXPECT_EQ(out, Bytes(16, 7)) << w << " x " << h;
    EXPECT_EQ(strokes, Bytes(4, 7)) << w << " x " << h;
  }
}

// A light opaque picture of 10 x 10 pixels per cell with a dark line four
// pixels high across `length` cells of cell row `row`, from cell column 3.
struct Lined {
  int w = 14, h = 9;
  Bytes means, coverage;
};

Lined lined(int row, int length) {
  Lined out;
  const int width = out.w * 10, height = out.h * 10;
  Bytes picture(std::size_t(width) * height * 4);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // The line fills 4 of a cell's 10 pixel rows, so its dark share is 0.4 * 255 = 102 and its
      // average 0.4 * 20 + 0.6 * 230 = 146.
      const bool ink = y >= row * 10 + 3 && y < row * 10 + 7 && x >= 30 && x < (3 + length) * 10;
      const std::uint8_t v = ink ? 20 : 230;
      std::uint8_t* p = picture.data() + 4 * (std::size_t(y) * width + x);
      p[0] = p[1] = p[2] = v;
      p[3] = 255;
    }
  }
  // The buffer needs its full size before the call, because areaGrid returns an empty grid when it
  // does not match.
  out.coverage.assign(out.w * out.h, 0);
  out.means = vemra::areaGrid(picture, width, height, out.w, out.h, out.coverage);
  return out;
}

TEST(SampleStrokes, FiveCellRunsAreStrokesFourAreNot) {
  struct Case {
    int row, length;
    bool stroke;
  };
  // The run on row 1 is long enough and still must not count, so position matters as well as
  // length.
  const Case cases[] = {{4, 5, true}, {4, 7, true}, {4, 4, false}, {1, 6, false}, {6, 6, true}};
  for (const Case& c : cases) {
    Lined picture = lined(c.row, c.length);
    const int i0 = c.row * picture.w + 3;
    ASSERT_EQ(picture.coverage[i0], 102);  // 40 % of the cell
    // The output starts at the plain background, not at the averages, so a darkened cell shows
    // that its value came from the means.
    Bytes out(picture.means.size(), 230);
    for (std::size_t k = 3; k < out.size(); k += 4) out[k] = 255;
    vemra::sampleStrokes(out, picture.means, picture.coverage, picture.w, picture.h);
    for (int i = 0; i < picture.w * picture.h; ++i) {
      const bool on = c.stroke && i / picture.w == c.row && i % picture.w >= 3 &&
                      i % picture.w < 3 + c.length;
      EXPECT_EQ(picture.coverage[i], on ? 1 : 0) << "row " << c.row << " length " << c.length << " cell " << i;
      // Stroke cells drop to 40 % of their average (146 -> 58.4 -> 58).
      EXPECT_EQ(cell(out, i), on ? (Bytes{58, 58, 58, 255}) : (Bytes{230, 230, 230, 255}));
    }
  }
}

TEST(SampleStrokes, DarkerSamplesStayAsTheyAre) {
  Lined picture = lined(4, 5);
  // The samples, at 10, are already below the 58 a stroke cell would drop to. The cell keeps its
  // value, alpha included, yet is still marked in the mask.
  Bytes out(picture.means.size(), 10);
  vemra::sampleStrokes(out, picture.means, picture.coverage, picture.w, picture.h);
  EXPECT_EQ(picture.coverage[4 * picture.w + 3], 1);
  EXPECT_EQ(cell(out, 4 * picture.w + 3), (Bytes{10, 10, 10, 10}));
}

TEST(SampleStrokes, DiagonalNeighboursJoinOneRun) {
  // Three candidates on one row and two on the next, touching corners, make
  // one run of five; coverage is laid out directly.
  const int w = 12, h = 9;
  Bytes means(4 * w * h, 230), coverage(w * h, 0);
  for (std::size_t k = 3; k < means.size(); k += 4) means[k] = 255;
  // Columns 2 to 4 of row 3 and 5 to 6 of row 4 meet only at a corner; neither part reaches five
  // cells alone.
  const int cells[] = {3 * w + 2, 3 * w + 3, 3 * w + 4, 4 * w + 5, 4 * w + 6};
  for (const int i : cells) {
    coverage[i] = 100;
    for (int c = 0; c < 3; ++c) means[4 * i + c] = 150;
  }
  Bytes out = means;
  vemra::sampleStrokes(out, means, coverage, w, h);
  for (int i = 0; i < w * h; ++i) {
    const bool on = std::find(std::begin(cells), std::end(cells), i) != std::end(cells);
    EXPECT_EQ(coverage[i], on ? 1 : 0) << i;
  }
}

}  // namespace
