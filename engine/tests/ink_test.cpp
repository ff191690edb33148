/*
 * These tests pin down paperInk and denseInk, two passes that may redraw a grid of swatch cells in
 * place and return whether they did. Each case draws a small source, builds a Scene from it, runs
 * one pass on the scene's grid and checks the returned flag, mostly along with the grid drawn back
 * as letters. A pass that declines must leave the grid as it was. Many cases come in pairs on
 * either side of a threshold, so that a shifted limit fails one of them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "detail.hpp"
#include "scene.hpp"

using fixture::Art;
using fixture::Ink;
using fixture::Scene;
using vemra::Rgb;
namespace detail = vemra::detail;

namespace {

// The order matters: the allow lists of the paper cases hold indices into this palette, so {1, 4}
// means black and grey 200.
const std::vector<Ink> greys = {{'.', {255, 255, 255}}, {'#', {0, 0, 0}},
                                {'o', {100, 100, 100}}, {'m', {160, 160, 160}},
                                {'n', {200, 200, 200}}, {'r', {220, 30, 30}}};

// Source letters of the pen drawings by paper lightness.
const std::map<char, Rgb> lightness = {
    {'i', {100, 100, 100}}, {'L', {150, 150, 150}}, {'K', {140, 140, 140}}, {'e', {230, 230, 230}},
    {'f', {240, 240, 240}}, {'g', {249, 249, 249}}, {'h', {200, 200, 200}}, {'x', {255, 245, 255}}};

// A ten by ten drawing: paper with a stroke of five cells of lightness 100
// in row 7, and what paperInk makes of it.
Art drawing(std::initializer_list<std::tuple<int, int, char>> marks = {}, char stroke = 'i') {
  Art art(10, std::string(10, '.'));
  art[7].replace(2, 5, std::string(5, stroke));
  // Marks go on after the stroke, so one placed in row 7 would replace a stroke cell. They are
  // given column first, whereas art is indexed row first.
  for (const auto& [x, y, c] : marks) art[y][x] = c;
  return art;
}
// The ones cover columns 2 to 6 of row 7, exactly the cells of the stroke in drawing().
const Art lineMask = {"0000000000", "0000000000", "0000000000", "0000000000", "0000000000",
                      "0000000000", "0000000000", "0011111000", "0000000000", "0000000000"};
Art penned(std::initializer_list<std::tuple<int, int, char>> marks = {}) {
  return drawing(marks, 'o');
}

// Rows of lightness 240 from the top, and then some cells of a last row.
Art greyRows(int rows, int extra) {
  // Expects rows below 7, or the stroke is overwritten, and extra of at most 10. Rows 3 and extra
  // 9 give 39 grey cells and 5 of stroke, leaving 56 of paper; rows 4 and extra 0 leave 55.
  Art art = drawing();
  for (int y = 0; y < rows; ++y) art[y] = std::string(10, 'f');
  art[rows].replace(0, extra, std::string(extra, 'f'));
  return art;
}

struct PaperCase {
  const char* name;
  Art source;
  Art strokes;
  Art expected;  // empty: paperInk declines
  std::vector<int> allow = {0, 1, 2, 3, 4, 5};
};

TEST(PaperInk, RedrawsAPenDrawingInOnePenAndOnePaperSwatch) {
  Art holed = drawing();
  // The channels of 'x' are 255, 245 and 255, a spread of 10. One such cell is enough to make the
  // pass decline the whole drawing.
  const Art spread = drawing({{4, 2, 'x'}});
  Art shortMask = lineMask;
  // Only the mask loses a cell; the source keeps its five, so it is the count of masked cells that
  // decides.
  shortMask[7] = "0011110000";
  Art marked = drawing();
  // Thirty marks and the five stroke cells make 35, and 5 of 35 is about 14.3 %. Paper still holds
  // 65 cells, so the paper limit is not what makes this case decline.
  for (int y = 0; y < 3; ++y) marked[y] = std::string(10, 'h');
  Art top = drawing(), second = drawing();
  top[0].replace(3, 4, "hhhh");
  second[1].replace(3, 4, "hhhh");
  Art secondPenned = penned();
  secondPenned[1].replace(3, 4, "oooo");
  Art edge = drawing(), inner = drawing();
  // The same four-cell line goes into column 0 of one drawing and column 1 of the other, so only
  // its distance from the border differs.
  for (int y = 2; y < 6; ++y) edge[y][0] = inner[y][1] = 'h';
  Art innerPenned = penned();
  for (int y = 2; y < 6; ++y) innerPenned[y][1] = 'o';
  // In the corner cases the marks at 2,2 and 3,3 touch only diagonally. Cells of 230 and 240
  // beside them turn to ink, but one of 249 counts as untouched paper and stays.
  const std::vector<PaperCase> cases = {
      {"a stroke on paper", drawing(), lineMask, penned()},
      {"without a stroke mask", drawing(), {}, {}},
      {"a colour spread over 9", spread, lineMask, {}},
      {"four stroke cells", drawing(), shortMask, {}},
      {"stroke cells under 15 % of the marks", marked, lineMask, {}},
      // 0.55 × 100 is 55.00000000000001.
      {"55 paper cells of 100", greyRows(4, 0), lineMask, {}},
      {"56 paper cells of 100", greyRows(3, 9), lineMask, penned()},
      {"a lone mark of lightness 150 is a speck", drawing({{8, 1, 'L'}}), lineMask, penned()},
      {"one of 140 is ink", drawing({{8, 1, 'K'}}), lineMask, penned({{8, 1, 'o'}})},
      {"two marks at a corner join through both cells beside them",
       drawing({{2, 2, 'L'}, {3, 3, 'L'}, {3, 2, 'e'}, {2, 3, 'f'}}), lineMask,
       penned({{2, 2, 'o'}, {3, 3, 'o'}, {3, 2, 'o'}, {2, 3, 'o'}})},
      {"untouched paper is never an elbow", drawing({{2, 2, 'L'}, {3, 3, 'L'}, {3, 2, 'g'}}),
       lineMask, penned({{2, 2, 'o'}, {3, 3, 'o'}})},
      {"a faint line in the top row is paper", top, lineMask, penned()},
      {"one row down it is ink", second, lineMask, secondPenned},
      {"a faint line in the first column is paper", edge, lineMask, penned()},
      {"one column in it is ink", inner, lineMask, innerPenned},
      // Its inner corner has two ink neighbours, both of the group.
      {"an L of three marks stays as it is",
       drawing({{2, 2, 'L'}, {3, 2, 'L'}, {3, 3, 'L'}, {2, 3, 'e'}}), lineMask,
       penned({{2, 2, 'o'}, {3, 2, 'o'}, {3, 3, 'o'}})},
      // The pen is picked for 159, not for the stroke's 200.
      {"a light drawing's pen is capped", drawing({}, 'h'), lineMask, drawing({}, 'm')},
      {"no paper swatch without a channel below 225", drawing(), lineMask, {}, {1, 4}},
  };
  for (const auto& c : cases) {
    // The grid starts all red, a swatch no expected drawing uses. A cell the pass forgot shows up
    // as 'r', and after a refusal any written cell stands out.
    const Art cells(10, std::string(10, 'r'));
    Scene scene(cells, greys, c.source, lightness, c.strokes);
    scene.work.allow = c.allow;
    const bool took = detail::paperInk(scene.grid, scene.work);
    EXPECT_EQ(took, !c.expected.empty()) << c.name;
    EXPECT_EQ(scene.drawn(), c.expected.empty() ? cells : c.expected) << c.name;
  }
  // A removed backdrop's empty cell: never treated.
  Art cells(10, std::string(10, 'r'));
  // Source and mask are those of the first case, which is redrawn; here the one empty cell has to
  // stop the pass.
  cells[0][0] = '-';
  Scene scene(cells, greys, drawing(), lightness, lineMask);
  EXPECT_FALSE(detail::paperInk(scene.grid, scene.work));
  EXPECT_EQ(scene.drawn(), cells);
}

TEST(PaperInk, FaintDashesOnCleanPaperOfTenCellsOrMoreBecomeInk) {
  for (const int length : {9, 10}) {
    Art source(10, std::string(20, '.')), mask(10, std::string(20, '0'));
    source[7].replace(2, 5, "iiiii");
    mask[7].replace(2, 5, "11111");
    // The mask leaves the dashes out, so their length has to decide: nine cells fade into the
    // paper, ten are kept as ink.
    source[3].replace(5, length, std::string(length, 'f'));
    Scene scene(Art(10, std::string(20, 'r')), greys, source, lightness, mask);
    ASSERT_TRUE(detail::paperInk(scene.grid, scene.work));
    // Ten dash cells make the ink's median 240: the pen is picked for 159.
    Art expected(10, std::string(20, '.'));
    // With ten dashes the ink is five cells of 100 and ten of 240. The stroke changes to 'm' as
    // well, since one pen draws all the ink.
    const char pen = length == 10 ? 'm' : 'o';
    expected[7].replace(2, 5, std::string(5, pen));
    if (length == 10) expected[3].replace(5, length, std::string(length, pen));
    EXPECT_EQ(scene.drawn(), expected) << length;
  }
}

// A dense drawing: dark hatching every other row on paper at the left, a
// grey field at the right. Swatches by tone: black 0, dark 40, grey 128,
// paper 255 (and red, which is no neutral).
const std::vector<Ink> tones = {{'.', {255, 255, 255}},
                                {'k', {0, 0, 0}},
                                {'d', {40, 40, 40}},
                                {'o', {128, 128, 128}},
                                {'r', {220, 30, 30}}};

// The halves split at w / 2 rounded down, so a width of 11 has five hatched columns and six grey
// ones. Odd rows carry the dark lines.
Art hatching(int w, int h) {
  Art art;
  for (int y = 0; y < h; ++y) {
    std::string row;
    for (int x = 0; x < w; ++x) row += x >= w / 2 ? 'o' : y % 2 ? 'd' : '.';
    art.push_back(row);
  }
  return art;
}

std::set<char> lettersOf(const Art& art) {
  std::set<char> letters;
  for (const auto& row : art) letters.insert(row.begin(), row.end());
  return letters;
}

TEST(DenseInk, FitsPaperInkAndAMiddleToneToADenseDrawing) {
  // 12 by 12 is 144 cells, one more than the 11 by 13 case that is declined. Red is allowed in
  // most cases but never counts towards the neutrals.
  const struct {
    const char* name;
    int w, h, limit;
    std::vector<int> allow;
    std::set<char> uses;  // empty: denseInk declines
  } cases[] = {
      {"a middle tone with no cap", 12, 12, 0, {0, 1, 2, 3, 4}, {'.', 'd', 'o'}},
      {"none under a cap of 2", 12, 12, 2, {0, 1, 2, 3, 4}, {'.', 'd'}},
      {"with two neutrals allowed, only those", 12, 12, 0, {0, 1, 4}, {'.', 'k'}},
      {"143 cells", 11, 13, 0, {0, 1, 2, 3, 4}, {}},
      {"a cap of 1", 12, 12, 1, {0, 1, 2, 3, 4}, {}},
      {"a single allowed swatch", 12, 12, 0, {2}, {}},
      {"no neutral of tone 90 or less", 12, 12, 0, {0, 3, 4}, {}},
      {"none of 232 or more", 12, 12, 0, {1, 2, 3, 4}, {}},
  };
  for (const auto& c : cases) {
    const Art cells = hatching(c.w, c.h);
    Scene scene(cells, tones);
    scene.work.allow = c.allow;
    const bool took = detail::denseInk(scene.grid, scene.work, c.limit, false);
    // The first case may use the same letters as its source, so there only this flag tells a
    // redrawn grid from a declined one.
    EXPECT_EQ(took, !c.uses.empty()) << c.name;
    if (took)
      EXPECT_EQ(lettersOf(scene.drawn()), c.uses) << c.name;
    else
      EXPECT_EQ(scene.drawn(), cells) << c.name;
  }
}

TEST(DenseInk, LeavesGradientsAndPalettesOfManyNeutralsAlone) {
  // Hatching on grey paper has edges but no paper; paper beside a flat grey
  // field has no edges.
  Art grey = hatching(12, 12), halves = hatching(12, 12);
  for (auto& row : grey) std::replace(row.begin(), row.end(), '.', 'o');
  for (auto& row : halves) std::replace(row.begin(), row.end(), 'd', '.');
  for (const Art& cells : {grey, halves}) {
    Scene scene(cells, tones);
    EXPECT_FALSE(detail::denseInk(scene.grid, scene.work, 0, false));
    EXPECT_EQ(scene.drawn(), cells);
  }
  // 49 allowed neutrals are too many; 48 are not.
  for (const int count : {48, 49}) {
    std::vector<Ink> palette = tones;
    // Four of the five tones are neutral, so count - 4 greys are added. They run from 60 in steps
    // of 3 to 192 at most, which fits a byte, repeats no tone and leaves white the only paper.
    for (int k = 0; palette.size() < tones.size() + count - 4; ++k) {
      const auto v = static_cast<std::uint8_t>(60 + 3 * k);
      // Letters repeat after 26 greys, which does no harm: the hatching uses none of the capitals,
      // and only the returned flag is checked.
      palette.push_back({static_cast<char>('A' + k % 26), {v, v, v}});
    }
    Scene scene(hatching(12, 12), palette);
    EXPECT_EQ(detail::denseInk(scene.grid, scene.work, 0, false), count == 48) << count;
  }
}

}  // namespace
