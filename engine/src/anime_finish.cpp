// The anime look's finishing at the fewest-colours level, after the
// clean-up: transition swatches that only fill antialiased edges dissolve,
// boundaries between large fields smooth, weak dark strokes come back (with
// protection), tiny boundary groups merge into a fill, and each large fill
// may move to an unused allowed swatch that matches its source better.
//
// The passes compare colours in adjusted RGB, read the unfiltered source
// and never make a cell empty or paint an empty one.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "detail.hpp"

namespace vemra::detail {

namespace {

constexpr double infinity = std::numeric_limits<double>::infinity();

// The cells of each swatch in index order; the swatches in the order of
// their first cell.
struct Sets {
  std::vector<int> order;
  std::vector<std::vector<int>> cells;  // by swatch
};

Sets setsOf(const Grid& grid, std::size_t swatches) {
  Sets sets{{}, std::vector<std::vector<int>>(swatches)};
  for (int i = 0; i < static_cast<int>(grid.size()); ++i) {
    const int s = grid[i];
    if (s < 0) continue;
    if (sets.cells[s].empty()) sets.order.push_back(s);
    sets.cells[s].push_back(i);
  }
  return sets;
}

// The cell at a ring position from (x, y), or -1 outside the grid.
int ringCell(int x, int y, int position, int w, int h) {
  const int nx = x + ringX[position], ny = y + ringY[position];
  return nx < 0 || nx >= w || ny < 0 || ny >= h ? -1 : ny * w + nx;
}

}  // namespace

void finishAnime(Grid& grid, const Working& work, bool protect) {
  const int n = work.n, w = work.w, h = work.h;
  const Each& each = work.each;
  const std::span<const Rgb> rgb = work.rgb;
  const StrokeMap map = strokeMap(grid, work);
  const std::vector<float>& light = map.light;  // read as doubles: all arithmetic is 64-bit
  const std::vector<std::uint8_t>& ridge = map.ridge;
  const auto error = [&](int i, int s) { return meanDifference(work.tone(i), rgb[s]); };
  std::vector<double> luma(rgb.size());
  for (std::size_t s = 0; s < rgb.size(); ++s) luma[s] = lumaOf(rgb[s]);

  // The groups as the grid starts; a group's size stays its starting count.
  const Sets groups = setsOf(grid, rgb.size());
  std::vector<int> size(rgb.size(), 0), core(rgb.size(), 0);
  int total = 0;
  for (int i = 0; i < n; ++i) {
    const int s = grid[i];
    if (s < 0) continue;
    ++size[s], ++total;
    bool inside = true;
    each(i, [&](int k) { inside = inside && grid[k] == s; });
    core[s] += inside;
  }
  std::vector<std::uint8_t> grouped(rgb.size(), 0), reserved(rgb.size(), 0);
  for (const int s : groups.order) grouped[s] = 1;

  // 1. Dissolve transition swatches: small, without a real interior, every
  // cell close enough to a larger neighbouring swatch.
  std::vector<int> bySize = groups.order;
  std::stable_sort(bySize.begin(), bySize.end(), [&](int p, int q) { return size[p] < size[q]; });
  std::vector<int> targets;
  for (const int s : bySize) {
    if (reserved[s] || size[s] > 0.06 * total || core[s] > 0.04 * size[s]) continue;
    targets.clear();
    double loss = 0;
    int accents = 0;
    for (const int i : groups.cells[s]) {
      const double base = error(i, s);
      double best = infinity;
      int target = -1;
      each(i, [&](int k) {
        const int o = grid[k];
        if (o < 0 || o == s || size[o] <= size[s]) return;
        if (protect && ridge[i] > 0 && luma[o] > double(light[i]) + 18) return;
        const double e = error(i, o);
        if (e < best) best = e, target = o;
      });
      if (target < 0 || best - base > 112) break;
      if (base < 10 && best - base > 42) ++accents;
      targets.push_back(target);
      loss += best - base;
    }
    if (targets.size() != groups.cells[s].size() || accents > 0.12 * size[s] || loss > 44 * size[s])
      continue;
    for (std::size_t m = 0; m < targets.size(); ++m) {
      grid[groups.cells[s][m]] = static_cast<std::int16_t>(targets[m]);
      reserved[targets[m]] = 1;
    }
    grouped[s] = 0;
  }
  // The swatches still grouped, in group order: what steps 3 and 4 may use.
  std::vector<int> present;
  for (const int s : groups.order)
    if (grouped[s]) present.push_back(s);

  // 2. Smooth boundaries between fields: a cell whose own swatch forms one
  // unbroken arc of its ring moves to a better 4-neighbour's swatch.
  for (int y = 1; y + 1 < h; ++y)
    for (int x = 1; x + 1 < w; ++x) {
      const int i = y * w + x, s = grid[i];
      if (s < 0 || (protect && ridge[i] > 0)) continue;
      double best = error(i, s) - 6;
      if (best <= 0) continue;
      bool before = grid[i - 1] == s;
      int transitions = 0, same = 0, next = -1;
      for (int p = 0; p < 8; ++p) {
        const int k = (y + ringY[p]) * w + x + ringX[p];
        const bool holds = grid[k] == s;
        transitions += holds != before;
        before = holds;
        if (p % 2 == 0 || grid[k] < 0) continue;  // not a 4-neighbour, or empty
        if (holds) {
          ++same;
        } else if (const double e = error(i, grid[k]); e < best) {
          best = e, next = grid[k];
        }
      }
      if (next >= 0 && transitions == 2 && same >= 2) grid[i] = static_cast<std::int16_t>(next);
    }
  if (!protect) return;

  // 3. Restore weak strokes: a ridge the fit painted too light takes a dark
  // swatch already in the grid.
  const Grid saved = grid;
  for (int y = 1; y + 1 < h; ++y)
    for (int x = 1; x + 1 < w; ++x) {
      const int i = y * w + x, s = saved[i];
      if (s < 0) continue;
      const double lit = light[i];
      if (work.stroke(i) && luma[s] > lit - 14) {
        double best = infinity;
        int pick = -1;
        for (const int c : present) {
          if (luma[c] > lit - 22) continue;
          const double score = std::abs(luma[c] - 0.55 * lit) + 0.3 * error(i, c);
          if (score < best) best = score, pick = c;
        }
        if (pick >= 0) grid[i] = static_cast<std::int16_t>(pick);
        continue;
      }
      if (ridge[i] == 0 || luma[s] <= lit + 10) continue;
      int support = 0, chosen = -1;
      bool along = false;
      double least = infinity;
      for (int p = 0; p < 8; ++p) {
        const int k = (y + ringY[p]) * w + x + ringX[p], o = saved[k];
        if (o < 0 || ridge[k] == 0) continue;
        ++support;
        const int opposite = (y + ringY[(p + 4) % 8]) * w + x + ringX[(p + 4) % 8];
        if (ridge[opposite] > 0 && std::abs(double(light[k]) - double(light[opposite])) < 85)
          along = true;
        if (luma[o] <= lit + 4 && error(i, o) < least) least = error(i, o), chosen = o;
      }
      if (support < 2) continue;
      if (along && ridge[i] >= 42) {
        // A stroke the fit lost to the background comes back in a swatch
        // already in the grid; no new swatch is brought in.
        for (const int c : present)
          if (luma[c] <= lit + 4 && error(i, c) < least) least = error(i, c), chosen = c;
      }
      if (chosen < 0 || least > error(i, s) + (along ? 56 : 18)) continue;
      bool beside = along;
      each(i, [&](int k) { beside = beside || saved[k] == chosen || grid[k] == chosen; });
      if (beside) grid[i] = static_cast<std::int16_t>(chosen);
    }

  // 4. Unify sampled strokes: each path of stroke cells takes one dark swatch.
  std::vector<std::uint8_t> marked(n, 0);
  std::vector<int> path;
  if (!work.strokes.empty()) {
    for (int i = 0; i < n; ++i) {
      if (!work.stroke(i) || grid[i] < 0 || marked[i]) continue;
      path.assign(1, i);
      marked[i] = 1;
      double sum = 0, low = 255, high = 0;
      for (std::size_t q = 0; q < path.size(); ++q) {
        const int c = path[q];
        for (int p = 0; p < 8; ++p) {
          const int k = ringCell(c % w, c / w, p, w, h);
          if (k < 0 || !work.stroke(k) || grid[k] < 0 || marked[k]) continue;
          marked[k] = 1;
          path.push_back(k);
        }
        sum += light[c];
        low = std::min(low, double(light[c]));
        high = std::max(high, double(light[c]));
      }
      if (path.size() < 5 || high - low > 95) continue;
      const double aim = 0.53 * sum / static_cast<double>(path.size());
      double best = infinity;
      int pick = -1;
      for (const int c : present) {
        if (luma[c] > low - 16) continue;
        const double value = std::abs(luma[c] - aim) + 0.6 * spreadOf(rgb[c]);
        if (value < best) best = value, pick = c;
      }
      if (pick < 0) continue;
      for (const int c : path) grid[c] = static_cast<std::int16_t>(pick);
    }
  }

  // 5. Take back isolated repairs: a changed cell whose new swatch forms a
  // run of at most two cells returns to its saved swatch.
  std::fill(marked.begin(), marked.end(), 0);
  std::vector<int> run;
  for (int i = 0; i < n; ++i) {
    if (grid[i] == saved[i] || work.stroke(i) || marked[i]) continue;
    const int s = grid[i];
    run.assign(1, i);
    marked[i] = 1;
    for (std::size_t q = 0; q < run.size(); ++q) {
      const int c = run[q];
      for (int p = 0; p < 8; ++p) {
        const int k = ringCell(c % w, c / w, p, w, h);
        if (k < 0 || marked[k] || grid[k] != s) continue;
        // A diagonal step only along a ridge.
        if (p % 2 == 0 && (ridge[c] == 0 || ridge[k] == 0)) continue;
        marked[k] = 1;
        run.push_back(k);
      }
    }
    if (run.size() > 2) continue;
    for (const int c : run)
      if (!work.stroke(c)) grid[c] = saved[c];
  }
}

void consolidate(Grid& grid, const Working& work) {
  const int n = work.n;
  const Each& each = work.each;
  const std::span<const Rgb> rgb = work.rgb;
  const auto loss = [&](int j, int s) { return channelDistance(work.tone(j), rgb[s]); };

  std::vector<std::int32_t> count(rgb.size(), 0);
  for (const int s : grid)
    if (s >= 0) ++count[s];
  const std::vector<std::int32_t> start = count;
  const int seamLimit = std::max(4, std::min(24, static_cast<int>(std::floor(0.002 * n))));

  std::vector<std::uint8_t> visited(n, 0);
  std::vector<int> group, around;
  for (int i = 0; i < n; ++i) {
    if (grid[i] < 0 || visited[i]) continue;
    const int s = grid[i];
    group.assign(1, i);
    visited[i] = 1;
    around.clear();
    bool stroke = false;
    for (std::size_t q = 0; q < group.size(); ++q) {
      const int c = group[q];
      stroke = stroke || work.stroke(c);
      each(c, [&](int k) {
        const int o = grid[k];
        if (o == s) {
          // A cell recoloured to s earlier in this pass stays out.
          if (!visited[k]) visited[k] = 1, group.push_back(k);
        } else if (o >= 0 && std::find(around.begin(), around.end(), o) == around.end()) {
          around.push_back(o);
        }
      });
    }
    const int size = static_cast<int>(group.size());
    if (size > seamLimit || stroke) continue;

    int to = s;
    double best = count[s] <= 6 ? 110 : 40;
    // Absorb a tiny group into a neighbouring fill that costs it little.
    if (size <= 4)
      for (const int c : around) {
        if (count[c] < 5) continue;
        double sum = 0;
        bool ruled = false;
        for (const int j : group) {
          const double own = loss(j, s), diff = loss(j, c) - own;
          ruled = ruled || diff > 190 || (own < 35 && diff > 70);
          sum += diff;
        }
        if (!ruled && sum / size < best) best = sum / size, to = c;
      }
    // A seam group that mixes its two neighbouring fills goes to the nearer.
    if (start[s] >= 2 && start[s] <= seamLimit && around.size() == 2) {
      const int a = around[0], b = around[1];
      const double vector[3] = {double(rgb[b].r - rgb[a].r), double(rgb[b].g - rgb[a].g),
                                double(rgb[b].b - rgb[a].b)};
      const double length = vector[0] * vector[0] + vector[1] * vector[1] + vector[2] * vector[2];
      bool mixture = length > 10000;
      for (std::size_t m = 0; m < group.size() && mixture; ++m) {
        const int j = group[m];
        bool nextToA = false, nextToB = false;
        each(j, [&](int k) {
          nextToA = nextToA || grid[k] == a;
          nextToB = nextToB || grid[k] == b;
        });
        const Tone v = work.tone(j);
        const double offset[3] = {v[0] - rgb[a].r, v[1] - rgb[a].g, v[2] - rgb[a].b};
        const double ratio =
            (offset[0] * vector[0] + offset[1] * vector[1] + offset[2] * vector[2]) / length;
        mixture = nextToA && nextToB && ratio > 0.15 && ratio < 0.85;
        for (int ch = 0; ch < 3; ++ch)
          mixture = mixture && std::abs(offset[ch] - ratio * vector[ch]) < 18;
      }
      if (mixture) {
        double sum = 0;
        for (const int j : group) sum += loss(j, a) - loss(j, b);
        to = sum < 0 ? a : b;
      }
    }
    if (to == s) continue;
    for (const int j : group) grid[j] = static_cast<std::int16_t>(to);
    count[s] -= size;
    count[to] += size;
  }
}

void refit(Grid& grid, const Working& work) {
  const std::span<const Rgb> rgb = work.rgb;
  const Sets sets = setsOf(grid, rgb.size());
  std::vector<std::uint8_t> used(rgb.size(), 0);
  for (const int s : sets.order) used[s] = 1;

  std::int32_t bins[3][256];
  for (const int s : sets.order) {
    const std::vector<int>& cells = sets.cells[s];
    const int size = static_cast<int>(cells.size());
    if (size < 20) continue;
    // The lower median of each rounded adjusted channel.
    std::fill(&bins[0][0], &bins[0][0] + 3 * 256, 0);
    for (const int i : cells) {
      const Tone v = work.tone(i);
      for (int ch = 0; ch < 3; ++ch) ++bins[ch][static_cast<int>(std::floor(v[ch] + 0.5))];
    }
    int median[3];
    for (int ch = 0; ch < 3; ++ch) {
      int running = 0, v = 0;
      while ((running += bins[ch][v]) * 2 < size) ++v;
      median[ch] = v;
    }
    const Rgb middle{static_cast<std::uint8_t>(median[0]), static_cast<std::uint8_t>(median[1]),
                     static_cast<std::uint8_t>(median[2])};
    const bool neutral = spreadOf(middle) <= 9;

    int best = channelDistance(middle, rgb[s]) - 3, next = s;
    for (const int k : work.allow) {
      if (used[k] || channelDistance(rgb[k], rgb[s]) > 58 || (neutral && spreadOf(rgb[k]) > 12))
        continue;
      if (const int d = channelDistance(middle, rgb[k]); d < best) best = d, next = k;
    }
    if (next == s) continue;
    double gain = 0;
    for (const int i : cells) gain += channelChange(work.tone(i), rgb[next], rgb[s]);
    if (gain <= size) continue;
    used[next] = 1;
    for (const int i : cells) grid[i] = static_cast<std::int16_t>(next);
  }
}

}  // namespace vemra::detail
