// The anime look's clean-up at the fewest-colours level, on the fitted grid:
// a lone cell of an outline joins a neighbouring fill or draws a neighbour
// into its line, small islands settle into an established fill or split
// along the seam of two, and rarely used neutral shades fold into a frequent
// one. With them the stroke map that the finishing passes read.
//
// The passes compare colours in adjusted RGB, read the unfiltered source
// and never make a cell empty or paint an empty one.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <vector>

#include "detail.hpp"

namespace vemra::detail {

namespace {

// Cell i's diagonal neighbours up-left, up-right, down-left, down-right;
// -1 where the grid has none (never across a row end).
std::array<int, 4> diagonalsOf(int i, int w, int h) {
  const int x = i % w, y = i / w;
  const bool left = x > 0, right = x + 1 < w, up = y > 0, down = y + 1 < h;
  return {up && left ? i - w - 1 : -1, up && right ? i - w + 1 : -1, down && left ? i + w - 1 : -1,
          down && right ? i + w + 1 : -1};
}

// Swatches with a tally, in the order first met.
struct Tally {
  struct Entry {
    int swatch, count;
  };
  std::vector<Entry> entries;

  void add(int swatch) {
    for (Entry& e : entries)
      if (e.swatch == swatch) {
        ++e.count;
        return;
      }
    entries.push_back({swatch, 1});
  }
};

}  // namespace

void joinInk(Grid& grid, const Working& work, bool protect) {
  const int n = work.n, w = work.w, h = work.h;
  const Each& each = work.each;
  const auto cost = [&](int i, int s) { return meanDifference(work.tone(i), work.rgb[s]); };
  const auto degree = [&](int i) {
    int same = 0;
    each(i, [&](int k) { same += grid[k] == grid[i]; });
    return same;
  };
  // Whether k can leave its swatch without breaking it: another singleton, a
  // free tip, or a redundant corner of a square.
  const auto removable = [&](int k) {
    int same[4], count = 0;
    each(k, [&](int j) {
      if (grid[j] == grid[k]) same[count++] = j;
    });
    if (count == 0) return true;
    for (int m = 0; m < count; ++m)
      if (degree(same[m]) < 2) return false;  // k is its only link
    if (count == 1) return true;
    if (count > 2) return false;
    const int a = same[0], b = same[1];
    return a + b != 2 * k && grid[a + b - k] == grid[k];
  };
  const auto touching = [&](int p, int q) {
    return std::abs(p % w - q % w) + std::abs(p / w - q / w) == 1;
  };

  std::vector<std::uint8_t> fixed(n, 0);
  for (int i = 0; i < n; ++i) {
    if (grid[i] < 0 || fixed[i] || degree(i) > 0) continue;
    const int s = grid[i];
    int around[4], count = 0;
    each(i, [&](int k) {
      if (grid[k] >= 0) around[count++] = k;
    });
    if (count == 0) continue;
    std::array<int, 4> corners = diagonalsOf(i, w, h);
    bool cornered = false;
    for (int& d : corners) {
      if (d >= 0 && grid[d] != s) d = -1;
      cornered = cornered || d >= 0;
    }
    // On a diagonal line the cell itself stays.
    const bool through =
        protect && ((corners[0] >= 0 && corners[3] >= 0) || (corners[1] >= 0 && corners[2] >= 0));

    double score = 0;
    int target = -1, swatch = -1;
    for (int m = 0; m < count; ++m) {
      const int k = around[m], o = grid[k];
      const bool pair = degree(k) == 0;
      bool bridge = false;
      for (const int d : corners) bridge = bridge || (d >= 0 && touching(d, k));
      // Shrink: the cell joins k's fill.
      const double shrink =
          cost(i, o) - cost(i, s) + (protect && cornered ? 42 : 0) - (pair ? 28 : 46);
      if (!through && shrink < score) score = shrink, target = i, swatch = o;
      // Extend: k joins the cell's line.
      if (!fixed[k] && (bridge || pair) && removable(k)) {
        const double extend = cost(k, s) - cost(k, o) - (bridge ? 52 : 24);
        if (extend < score) score = extend, target = k, swatch = s;
      }
    }
    if (target < 0) continue;
    grid[target] = static_cast<std::int16_t>(swatch);
    fixed[i] = fixed[target] = 1;
  }
}

void settleIslands(Grid& grid, const Working& work, bool protect) {
  const int n = work.n, w = work.w, h = work.h;
  const Each& each = work.each;
  const std::span<const Rgb> rgb = work.rgb;

  // Components, each grown breadth-first from its lowest cell: a cell's size
  // is that of its component up to 5 (5: an established fill). The small
  // ones are kept in the order found, their cells in discovery order.
  std::vector<std::uint8_t> size(n, 0), seen(n, 0);
  std::vector<int> smallCells, smallStart, component;
  for (int start = 0; start < n; ++start) {
    if (grid[start] < 0 || seen[start]) continue;
    const int s = grid[start];
    component.assign(1, start);
    seen[start] = 1;
    for (std::size_t q = 0; q < component.size(); ++q)
      each(component[q], [&](int k) {
        if (grid[k] == s && !seen[k]) seen[k] = 1, component.push_back(k);
      });
    const auto cells = static_cast<std::uint8_t>(std::min<std::size_t>(5, component.size()));
    for (const int c : component) size[c] = cells;
    if (cells <= 4) {
      smallStart.push_back(static_cast<int>(smallCells.size()));
      smallCells.insert(smallCells.end(), component.begin(), component.end());
    }
  }
  smallStart.push_back(static_cast<int>(smallCells.size()));

  constexpr double allowances[] = {50, 43, 30, 23};
  Tally support;
  for (std::size_t r = 0; r + 1 < smallStart.size(); ++r) {
    const std::span<const int> region(smallCells.data() + smallStart[r],
                                      smallCells.data() + smallStart[r + 1]);
    const int count = static_cast<int>(region.size());
    const int s = grid[region[0]];
    Tone refs[4];
    for (int m = 0; m < count; ++m) refs[m] = work.tone(region[m]);
    const auto inRegion = [&](int k) {
      return std::find(region.begin(), region.end(), k) != region.end();
    };

    support.entries.clear();
    for (const int c : region)
      each(c, [&](int k) {
        if (grid[k] >= 0 && grid[k] != s && size[k] == 5) support.add(grid[k]);
      });
    bool diagonal = false;
    int lowX = w, highX = -1, lowY = h, highY = -1;
    for (const int c : region) {
      for (const int d : diagonalsOf(c, w, h))
        diagonal = diagonal || (d >= 0 && grid[d] == s && !inRegion(d));
      lowX = std::min(lowX, c % w), highX = std::max(highX, c % w);
      lowY = std::min(lowY, c / w), highY = std::max(highY, c / w);
    }
    const int span = std::max(highX - lowX, highY - lowY);

    // Seam snap: a strip of at most two cells between two fills far apart,
    // whose source lies on the line between them, splits cell by cell.
    if (!diagonal && count <= 2 && support.entries.size() == 2) {
      const int a = support.entries[0].swatch, b = support.entries[1].swatch;
      const double axis[3] = {double(rgb[b].r - rgb[a].r), double(rgb[b].g - rgb[a].g),
                              double(rgb[b].b - rgb[a].b)};
      const double length = axis[0] * axis[0] + axis[1] * axis[1] + axis[2] * axis[2];
      if (length > 30000) {
        int targets[2];
        bool failed = false;
        for (int m = 0; m < count && !failed; ++m) {
          const Tone& v = refs[m];
          const double from[3] = {double(rgb[a].r), double(rgb[a].g), double(rgb[a].b)};
          const double t = ((v[0] - from[0]) * axis[0] + (v[1] - from[1]) * axis[1] +
                            (v[2] - from[2]) * axis[2]) /
                           length;
          double off = 0;
          for (int ch = 0; ch < 3; ++ch) off += std::abs(v[ch] - (from[ch] + t * axis[ch]));
          if (t < 0 || t > 1 || off / 3 > 18) {
            failed = true;
            break;
          }
          const int target = t < 0.5 ? a : b;
          bool held = false;
          each(region[m], [&](int k) { held = held || (size[k] == 5 && grid[k] == target); });
          failed = !held;
          targets[m] = target;
        }
        if (!failed) {
          for (int m = 0; m < count; ++m) {
            grid[region[m]] = static_cast<std::int16_t>(targets[m]);
            size[region[m]] = 5;
          }
          continue;
        }
      }
    }

    double best = 0;
    int winner = s;
    for (const auto& [c, votes] : support.entries) {
      const double gap = meanDifference(rgb[s], rgb[c]);
      // A contrasting pupil, glint or diagonal stroke stays.
      if (protect && (gap > 115 || (diagonal && gap > 48) || (span >= 2 && gap > 64))) continue;
      double delta = 0;
      for (int m = 0; m < count; ++m)
        delta += meanDifference(refs[m], rgb[c]) - meanDifference(refs[m], rgb[s]);
      const double allowance =
          (allowances[count - 1] + std::min(12, 3 * votes)) * (diagonal ? 0.75 : 1);
      const double value = delta / count + 0.12 * gap - allowance;
      if (value < best) best = value, winner = c;
    }
    if (winner == s) continue;
    for (const int c : region) {
      grid[c] = static_cast<std::int16_t>(winner);
      size[c] = 5;
    }
  }
}

void trimNeutralShades(Grid& grid, const Working& work) {
  const int n = work.n;
  const std::span<const Rgb> rgb = work.rgb;
  const auto neutral = [&](int s) { return spreadOf(rgb[s]) <= 18; };

  std::vector<std::int32_t> count(rgb.size(), 0);
  int total = 0;
  for (const int s : grid)
    if (s >= 0) ++count[s], ++total;
  const double rare = std::max(5.0, 0.02 * total);
  std::vector<int> candidates;
  for (int s = 0; s < static_cast<int>(rgb.size()); ++s)
    if (neutral(s) && count[s] >= 1 && count[s] <= rare) candidates.push_back(s);
  if (candidates.empty()) return;

  std::vector<std::vector<int>> cells(rgb.size());
  std::vector<std::uint8_t> candidate(rgb.size(), 0);
  for (const int s : candidates) candidate[s] = 1;
  for (int i = 0; i < n; ++i)
    if (grid[i] >= 0 && candidate[grid[i]]) cells[grid[i]].push_back(i);
  // The rarest first; candidates are already in swatch order.
  std::stable_sort(candidates.begin(), candidates.end(),
                   [&](int p, int q) { return count[p] < count[q]; });

  Tally touches;
  for (const int s : candidates) {
    const std::vector<int>& region = cells[s];
    const int size = static_cast<int>(region.size());
    if (count[s] != size) continue;  // it received cells earlier in this pass
    const int frequent = std::max(6, 5 * size);
    touches.entries.clear();
    for (const int c : region)
      work.each(c, [&](int k) {
        const int t = grid[k];
        if (t >= 0 && count[t] >= frequent && neutral(t)) touches.add(t);
      });
    const double limit = size * 3.0 * (size <= 5 ? 44 : 26);
    int winner = -1;
    double least = std::numeric_limits<double>::infinity();
    for (const auto& [t, touched] : touches.entries) {
      if (touched < 0.65 * size) continue;
      const int gap = std::max({std::abs(rgb[t].r - rgb[s].r), std::abs(rgb[t].g - rgb[s].g),
                                std::abs(rgb[t].b - rgb[s].b)});
      if (gap > 48 || (size > 0.012 * total && gap > 32)) continue;
      double increase = 0;
      for (const int c : region) increase += channelChange(work.tone(c), rgb[s], rgb[t]);
      if (increase <= limit && increase < least) least = increase, winner = t;
    }
    if (winner < 0) continue;
    for (const int c : region) grid[c] = static_cast<std::int16_t>(winner);
    count[winner] += size;
    count[s] = 0;
  }
}

StrokeMap strokeMap(const Grid& grid, const Working& work) {
  const int n = work.n, w = work.w, h = work.h;
  StrokeMap map{std::vector<float>(n), std::vector<std::uint8_t>(n, 0)};
  for (int i = 0; i < n; ++i) {
    const Tone v = work.tone(i);
    map.light[i] = static_cast<float>(0.3 * v[0] + 0.6 * v[1] + 0.1 * v[2]);
  }
  // Left-right, up-down, up-right to down-left, up-left to down-right.
  const int axes[4][2] = {{-1, 1}, {-w, w}, {-w + 1, w - 1}, {-w - 1, w + 1}};
  for (int y = 1; y + 1 < h; ++y)
    for (int x = 1; x + 1 < w; ++x) {
      const int i = y * w + x;
      if (grid[i] < 0) continue;
      double ridge = 0;
      for (const auto& [before, after] : axes) {
        const int a = i + before, b = i + after;
        if (grid[a] < 0 || grid[b] < 0) continue;
        const double contrast =
            std::min(double(map.light[a]), double(map.light[b])) - double(map.light[i]);
        if (contrast >= 32) ridge = std::max(ridge, contrast);
      }
      map.ridge[i] = static_cast<std::uint8_t>(std::min(255.0, ridge));
    }
  return map;
}

}  // namespace vemra::detail
