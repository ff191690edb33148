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

TEST(StrokeMap, RidgesAreCellsDarkerThanBothSidesAlongAnAxis) {
  // 'l' lights to 200.6 (0.3 R + 0.6 G + 0.1 B), 'd' to 50, 'm' to 170.
  const std::vector<Ink> greys = {
      {'l', {200, 201, 200}}, {'d', {50, 50, 50}}, {'m', {170, 170, 170}}};
  const struct {
    const char* name;
    Art cells;
    std::vector<int> ridge;
  } cases[] = {
      {"a dark middle row: its interior cells, fraction dropped",
       {"lllll", "ddddd", "lllll"},
       {0, 0, 0, 0, 0, 0, 150, 150, 150, 0, 0, 0, 0, 0, 0}},
      {"a grid two wide has no interior", {"ll", "dd", "ll"}, {0, 0, 0, 0, 0, 0}},
      {"a step darker on one side only", {"lll", "lll", "ddd", "ddd"}, std::vector<int>(12, 0)},
      {"a contrast below 32", {"lll", "mmm", "lll"}, std::vector<int>(9, 0)},
      {"an empty side breaks its axis", {"d-d", "ddd", "dld"}, std::vector<int>(9, 0)},
      {"the same with the side present", {"dld", "ddd", "dld"}, {0, 0, 0, 0, 150, 0, 0, 0, 0}},
      {"an empty cell has none", {"lll", "l-l", "lll"}, std::vector<int>(9, 0)},
  };
  for (const auto& c : cases) {
    Scene scene(c.cells, greys);
    const detail::StrokeMap map = detail::strokeMap(scene.grid, scene.work);
    EXPECT_EQ(std::vector<int>(map.ridge.begin(), map.ridge.end()), c.ridge) << c.name;
  }
  // Light is known for every cell, empty ones included, as a float.
  Scene scene({"l-"}, greys, {"ll"});
  EXPECT_EQ(detail::strokeMap(scene.grid, scene.work).light, (std::vector<float>{200.6f, 200.6f}));
}

// Swatches of the ink tests; 'p' sits halfway between red and blue, 'g' halfway
// between black and white, 'k' a dark grey.
const std::vector<Ink> inks = {
    {'.', {255, 255, 255}}, {'#', {0, 0, 0}}, {'r', {200, 0, 0}}, {'b', {0, 0, 200}}};
const std::map<char, Rgb> inkSources = {
    {'p', {100, 0, 100}}, {'g', {128, 128, 128}}, {'k', {60, 60, 60}}};

TEST(JoinInk, LoneCellsJoinAFillOrDrawANeighbourIntoTheirLine) {
  const std::vector<StepCase> cases = {
      {"every cell has a neighbour of its own",
       {"rrb", "rbb"},
       {"ppp", "ppp"},
       false,
       {"rrb", "rbb"}},
      {"nothing at all", {"---", "---"}, {}, false, {"---", "---"}},
      {"a singleton with only empty neighbours",
       {"---", "-r-", "---"},
       {"---", "-p-", "---"},
       false,
       {"---", "-r-", "---"}},
      // Equal cost both ways, value -46: it joins the fill below.
      {"a singleton joins its only neighbour's fill",
       {"---", "-r-", "bbb"},
       {"---", "-p-", "bbb"},
       false,
       {"---", "-b-", "bbb"}},
      {"a singleton that matches its own swatch stays",
       {"---", "-r-", "bbb"},
       {},
       false,
       {"---", "-r-", "bbb"}},
      // The grey middle of a diagonal line: -47 without protection.
      {"a cell on a diagonal line joins the paper without protection",
       {"#....", ".#...", "..#.."},
       {"#....", ".g...", "..#.."},
       false,
       {"#....", ".....", "..#.."}},
      {"with protection it stays",
       {"#....", ".#...", "..#.."},
       {"#....", ".g...", "..#.."},
       true,
       {"#....", ".#...", "..#.."}},
      // The dark gap below the first cell touches the line's next cell: a
      // bridge, drawn in at -187.
      {"a dark bridge is drawn into the line",
       {"#..", ".#.", ".rr", "..."},
       {"#..", "k#.", ".rr", "..."},
       true,
       {"#..", "##.", ".rr", "..."}},
      {"unless it is the only link of its own fill",
       {"#..", ".#.", ".rr"},
       {"#..", "k#.", ".rr"},
       true,
       {"#..", ".#.", ".rr"}},
  };
  checkSteps(detail::joinInk, cases, inks, inkSources);
}

TEST(SettleIslands, SmallRegionsSettleIntoEstablishedFills) {
  // Red and blue lie far apart (squared length 65200); 'x' and 'y' are
  // points 0.3 and 0.7 of the way from red to blue.
  const std::vector<Ink> palette = {{'a', {220, 40, 40}},  {'b', {40, 60, 220}},
                                    {'m', {130, 50, 130}}, {'w', {255, 255, 255}},
                                    {'k', {0, 0, 0}},      {'o', {128, 128, 128}}};
  const std::map<char, Rgb> sources = {
      {'x', {166, 46, 94}}, {'y', {94, 54, 166}}, {'s', {169, 169, 169}}};
  const std::vector<StepCase> cases = {
      {"a strip on a seam splits cell by cell",
       {"aaaaaa", "aammaa", "bbbbbb", "bbbbbb"},
       {"aaaaaa", "aaxyaa", "bbbbbb", "bbbbbb"},
       false,
       {"aaaaaa", "aaabaa", "bbbbbb", "bbbbbb"}},
      {"a pupil with protection stays",
       {"www", "wkw", "www"},
       {"www", "www", "www"},
       true,
       {"www", "wkw", "www"}},
      {"without protection it joins the fill",
       {"www", "wkw", "www"},
       {"www", "www", "www"},
       false,
       {"www", "www", "www"}},
      {"a region with only empty cells around stays",
       {"---", "-a-", "---"},
       {"---", "-b-", "---"},
       false,
       {"---", "-a-", "---"}},
      // 'o' (source 169) needs the four votes of the allowance's full 12;
      // the region before it counts as fill only once it has settled.
      {"a neighbour that stays is no fill",
       {"wwww", "wkow", "wwww"},
       {"wwww", "wksw", "wwww"},
       false,
       {"wwww", "wkow", "wwww"}},
      {"a neighbour that settled is",
       {"wwww", "wkow", "wwww"},
       {"wwww", "wwsw", "wwww"},
       false,
       {"wwww", "wwww", "wwww"}},
  };
  checkSteps(detail::settleIslands, cases, palette, sources);
}

TEST(TrimNeutralShades, RareGreysFoldIntoAFrequentTouchingGrey) {
  // 300 cells: a candidate has at most 6. 'G' fills the grid; 't' (6 cells)
  // would fold into it; 's' (1 cell, the source of 't') folds into 't' first.
  const std::vector<Ink> palette = {
      {'G', {128, 128, 128}}, {'t', {140, 140, 140}}, {'s', {135, 135, 135}}, {'r', {200, 40, 40}}};
  const auto grid = [](bool withS, char fill) {
    Art art(12, std::string(25, fill));
    art[5].replace(10, 3, "ttt");
    art[6].replace(10, 3, "ttt");
    if (withS) art[5][9] = 's';
    return art;
  };
  const auto source = [&](bool withS) {
    Art art = grid(withS, 'G');
    if (withS) art[5][9] = 't';
    return art;
  };
  Art folded = grid(false, 'G');
  folded[5].replace(10, 3, "GGG");
  folded[6].replace(10, 3, "GGG");
  Art received = grid(false, 'G');
  received[5][9] = 't';
  const std::vector<StepCase> cases = {
      {"a rare grey folds into the grey around it", grid(false, 'G'), source(false), false, folded},
      {"a grey that received cells is not trimmed after", grid(true, 'G'), source(true), false,
       received},
      {"a coloured swatch is never the target", grid(false, 'r'), source(false), false,
       grid(false, 'r')},
  };
  checkSteps([](vemra::Grid& g, const detail::Working& w, bool) { detail::trimNeutralShades(g, w); },
        cases, palette, {});
}

}  // namespace
