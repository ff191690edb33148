// The fit path: the neutral test of a grey-scale drawing, the palette fit
// and, at the fewest-colours level of the anime look and of neutral
// drawings, the easy branch (ink drawings, anime clean-up and finishing).
#include <algorithm>

#include "detail.hpp"

namespace vemra::detail {

namespace {

int spread(int r, int g, int b) { return std::max({r, g, b}) - std::min({r, g, b}); }

}  // namespace

// A grey-scale drawing: every present sample has a channel spread of at most
// 6. Its allowed swatches narrow to the neutral ones when those reach from
// black-like to white-like.
bool narrowToNeutral(Working& work) {
  for (int i = 0; i < work.n; ++i) {
    const auto* s = &work.source[4 * i];
    if (s[3] >= visibleAlpha && spread(s[0], s[1], s[2]) > 6) return false;
  }
  std::vector<int> neutral;
  bool dark = false, light = false;
  for (const int s : work.allow) {
    const Rgb c = work.rgb[s];
    if (spread(c.r, c.g, c.b) > 12) continue;
    neutral.push_back(s);
    dark = dark || std::max({c.r, c.g, c.b}) < 80;
    light = light || std::min({c.r, c.g, c.b}) > 225;
  }
  if (dark && light) work.allow = std::move(neutral);
  return true;
}

Grid fitPath(Working& work, const ConvertInput& in) {
  const bool mono =
      in.method == Method::cartoon && in.difficulty == Difficulty::easy && narrowToNeutral(work);
  Grid grid = fitPalette(work, fitOptions(in));
  if (!((in.anime || mono) && in.difficulty == Difficulty::easy)) return grid;

  if (in.protect && in.maxColors != 1 && paperInk(grid, work)) return grid;
  if (mono && denseInk(grid, work, in.maxColors, in.protect)) return grid;
  if (!in.anime) return grid;

  joinInk(grid, work, in.protect);
  settleIslands(grid, work, in.protect);
  trimNeutralShades(grid, work);
  finishAnime(grid, work, in.protect);
  consolidate(grid, work);
  refit(grid, work);
  return grid;
}

}  // namespace vemra::detail
