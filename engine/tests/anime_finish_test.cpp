#include <gtest/gtest.h>

#include "detail.hpp"
#include "scene.hpp"

using fixture::Art;
using fixture::Ink;
using fixture::Scene;
using fixture::StepCase;
using fixture::checkSteps;
using vemra::Rgb;
namespace detail = vemra::detail;

namespace {

// Red and blue fields; 't' halfway between them.
const std::vector<Ink> fields = {{'A', {200, 0, 0}}, {'B', {0, 0, 200}}, {'t', {100, 0, 100}}};

// A column of 't' between a red field on the left and a blue one on the
// right; the column's source is red on even rows and blue on odd ones.
std::pair<Art, Art> seam(int w, int h, int at) {
  Art cells, source;
  for (int y = 0; y < h; ++y) {
    std::string row = std::string(at, 'A') + "t" + std::string(w - at - 1, 'B');
    cells.push_back(row);
    row[at] = y % 2 ? 'B' : 'A';
    source.push_back(row);
  }
  return {cells, source};
}

TEST(FinishAnime, DissolvesTransitionSwatchesIntoTheirLargerNeighbours) {
  // 240 cells: the column's 12 are within 6 %; of 120 cells they are not.
  const auto [wide, wideSource] = seam(20, 12, 9);
  const auto [narrow, narrowSource] = seam(10, 12, 4);
  // Each cell of the column goes to the field its source matches.
  const std::vector<StepCase> cases = {
      {"a small swatch of edges only", wide, wideSource, false, wideSource},
      {"a swatch over 6 % of the cells stays", narrow, narrowSource, false, narrow},
  };
  checkSteps(detail::finishAnime, cases, fields);
}

TEST(FinishAnime, SmoothsBoundariesBetweenFields) {
  const std::vector<StepCase> cases = {
      {"a corner cell that matches the other field moves",
       {"AAAAA", "AAAAA", "AAABB", "AABBB", "AABBB"},
       {"AAAAA", "AAAAA", "AABBB", "AABBB", "AABBB"},
       false,
       {"AAAAA", "AAAAA", "AABBB", "AABBB", "AABBB"}},
      {"the end of a line stays",
       {"BBBBB", "BABBB", "BABBB", "BABBB"},
       {"BBBBB", "BBBBB", "BABBB", "BABBB"},
       false,
       {"BBBBB", "BABBB", "BABBB", "BABBB"}},
      {"a cell whose own swatch forms two arcs stays",
       {"BABBB", "BABBB", "BABBB"},
       {"BABBB", "BBBBB", "BABBB"},
       false,
       {"BABBB", "BABBB", "BABBB"}},
  };
  checkSteps(detail::finishAnime, cases, fields);
}

TEST(FinishAnime, WithProtectionGivesEachSampledStrokeOneDarkSwatch) {
  // Paper 'w', a black and a grey block in the grid, and a thin stroke of
  // source 90 fitted as 'd' (60) with one 'e' (70) cell: the five-cell
  // stroke takes the one swatch nearest 0.53 of its lightness, 'd'.
  const std::vector<Ink> greys = {
      {'w', {255, 255, 255}}, {'k', {0, 0, 0}}, {'d', {60, 60, 60}}, {'e', {70, 70, 70}}};
  const std::map<char, Rgb> sources = {{'q', {90, 90, 90}}};
  const Art blocks = {"wwwwwwwwwwww", "wkkkwwweeeww", "wkkkwwweeeww", "wkkkwwweeeww",
                      "wwwwwwwwwwww"};
  const auto scene = [&](const std::string& stroke, const std::string& source,
                         const std::string& mask) {
    Art cells = blocks, picture = blocks, strokes(7, std::string(12, '0'));
    cells.push_back(stroke), cells.push_back("wwwwwwwwwwww");
    picture.push_back(source), picture.push_back("wwwwwwwwwwww");
    strokes[5] = mask;
    return std::tuple{cells, picture, strokes};
  };
  const auto [five, fiveSource, fiveMask] = scene("wddddewwwwww", "wqqqqqwwwwww", "011111000000");
  const auto [four, fourSource, fourMask] = scene("wdddewwwwwww", "wqqqqwwwwwww", "011110000000");
  Art unified = five;
  unified[5] = "wdddddwwwwww";
  const std::vector<StepCase> cases = {
      {"a stroke of five cells", five, fiveSource, true, unified, fiveMask},
      {"a stroke of four cells keeps its swatches", four, fourSource, true, four, fourMask},
      {"without protection nothing after the smoothing runs", five, fiveSource, false, five,
       fiveMask},
  };
  checkSteps(detail::finishAnime, cases, greys, sources);
}

TEST(FinishAnime, WithProtectionRestoresWeakStrokesAndTakesBackLoneRepairs) {
  // A cell the fit painted as paper over a dark source, on a ridge, beside
  // the end of a black line: it takes the line's swatch. When the line is a
  // single cell, the repair forms a run of two and is taken back.
  const std::vector<Ink> greys = {{'w', {255, 255, 255}}, {'k', {0, 0, 0}}, {'g', {128, 128, 128}}};
  const Art line = {"wwwwwww", "wwwkwww", "wwwkwww", "wwwwwww", "wwwwgww", "wwwwwww", "wwwwwww"};
  const Art dot = {"wwwwwww", "wwwwwww", "wwwkwww", "wwwwwww", "wwwwgww", "wwwwwww", "wwwwwww"};
  // A diagonal line ending beside the cell: no 4-neighbour holds black, and
  // the grey across is too far in lightness to make it a line through.
  const Art corner = {"wwwwwww", "wkwwwww", "wwkwwww", "wwwwwww", "wwwwgww", "wwwwwww", "wwwwwww"};
  Art lineSource = line, dotSource = dot, cornerSource = corner, restored = line;
  lineSource[3][3] = dotSource[3][3] = cornerSource[3][3] = restored[3][3] = 'k';
  const std::vector<StepCase> cases = {
      {"a repair that continues a line", line, lineSource, true, restored},
      {"a repair beside a single cell", dot, dotSource, true, dot},
      {"no repair without a 4-neighbour of the swatch", corner, cornerSource, true, corner},
  };
  checkSteps(detail::finishAnime, cases, greys);
}

TEST(Consolidate, SeamGroupsGoToTheNearerFillUpToTheSeamLimit) {
  // A strip of the mixture swatch on the seam of a red field above and a
  // blue one below, its source the two fields' mean: a mixture, which goes
  // to the blue field on a tie. The seam limit is 4 below 2,500 cells, 5
  // from 2,500 and 24 from 12,000; colours closer than a squared length of
  // 10,000 make no seam.
  const struct {
    int w, h, strip;
    Rgb below;
    bool moves;
  } cases[] = {
      {51, 49, 4, {40, 60, 220}, true},    {51, 49, 5, {40, 60, 220}, false},
      {50, 50, 5, {40, 60, 220}, true},    {50, 50, 6, {40, 60, 220}, false},
      {100, 120, 24, {40, 60, 220}, true}, {100, 120, 25, {40, 60, 220}, false},
      {50, 50, 5, {160, 60, 100}, false},
  };
  for (const auto& c : cases) {
    const Rgb above{220, 40, 40};
    const Rgb mean{static_cast<std::uint8_t>((above.r + c.below.r) / 2),
                   static_cast<std::uint8_t>((above.g + c.below.g) / 2),
                   static_cast<std::uint8_t>((above.b + c.below.b) / 2)};
    const std::vector<Ink> palette = {{'a', above}, {'b', c.below}, {'m', mean}};
    Art cells(c.h, std::string(c.w, 'b'));
    for (int y = 0; y < c.h / 2; ++y) cells[y] = std::string(c.w, 'a');
    cells[c.h / 2 - 1].replace(1, c.strip, std::string(c.strip, 'm'));
    Scene scene(cells, palette);
    detail::consolidate(scene.grid, scene.work);
    Art expected = cells;
    if (c.moves) expected[c.h / 2 - 1].replace(1, c.strip, std::string(c.strip, 'b'));
    EXPECT_EQ(scene.drawn(), expected) << c.w << " x " << c.h << ", strip of " << c.strip;
  }
}

TEST(Consolidate, TinyGroupsJoinAFillUnlessTheyHoldAStrokeOrMatchTheirOwnSwatch) {
  // A lone 'm' in a red fill: 'n' lies 80 from red (more than 70) and 'o'
  // 190 from it, which matches the red fill better than its own swatch.
  const std::vector<Ink> palette = {
      {'a', {220, 40, 40}}, {'m', {130, 50, 130}}, {'n', {180, 60, 60}}};
  const std::map<char, Rgb> sources = {{'o', {130, 50, 130}}};
  const struct {
    const char* name;
    Art cells, source, strokes;
    bool joins;
  } cases[] = {
      {"a lone cell whose source is the fill's",
       {"aaaaa", "aamaa", "aaaaa"},
       {"aaaaa", "aaaaa", "aaaaa"},
       {},
       true},
      {"the same on a stroke",
       {"aaaaa", "aamaa", "aaaaa"},
       {"aaaaa", "aaaaa", "aaaaa"},
       {"00000", "00100", "00000"},
       false},
      {"a close match of its own swatch",
       {"aaaaa", "aanaa", "aaaaa"},
       {"aaaaa", "aanaa", "aaaaa"},
       {},
       false},
  };
  const Art joined = {"aaaaa", "aaaaa", "aaaaa"};
  for (const auto& c : cases) {
    Scene scene(c.cells, palette, c.source, sources, c.strokes);
    detail::consolidate(scene.grid, scene.work);
    EXPECT_EQ(scene.drawn(), c.joins ? joined : c.cells) << c.name;
  }
}

TEST(Refit, MovesLargeFillsToAnUnusedSwatchNearerTheirMedian) {
  // 'p' fitted over a source of 'q' (20 apart): a set of 20 cells moves to
  // 'q' when it is allowed and not in the grid.
  const std::vector<Ink> palette = {
      {'p', {100, 150, 200}}, {'q', {110, 150, 190}}, {'z', {0, 0, 0}}};
  const Art twenty = {"ppppp zzzz", "ppppp zzzz", "ppppp zzzz", "ppppp zzzz"};
  const auto art = [](Art a, int y, int x, char c) {
    for (auto& row : a) std::replace(row.begin(), row.end(), ' ', 'z');
    if (y >= 0) a[y][x] = c;
    return a;
  };
  const Art cells = art(twenty, -1, 0, 0);
  const struct {
    const char* name;
    Art cells;
    std::vector<int> allow;
    bool moves;
  } cases[] = {
      {"twenty cells", cells, {0, 1, 2}, true},
      {"nineteen cells", art(twenty, 3, 4, 'z'), {0, 1, 2}, false},
      {"the nearer swatch already in the grid", art(twenty, 0, 9, 'q'), {0, 1, 2}, false},
      {"the nearer swatch not allowed", cells, {0, 2}, false},
  };
  for (const auto& c : cases) {
    Art source = c.cells;
    for (auto& row : source) std::replace(row.begin(), row.end(), 'p', 'q');
    Scene scene(c.cells, palette, source);
    scene.work.allow = c.allow;
    detail::refit(scene.grid, scene.work);
    Art expected = c.cells;
    if (c.moves) expected = source;
    EXPECT_EQ(scene.drawn(), expected) << c.name;
  }
}

}  // namespace
