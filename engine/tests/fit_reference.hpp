// The palette fit in its plainest form: every sum in full, every cell on
// its own, no bounds and no caches. The engine's fit skips work that cannot
// change the outcome; the tests hold it to the same grids as this one.
#pragma once

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "detail.hpp"

namespace vemra::detail::reference {

// Sorts the visible cells into coarse colour bins, picks swatches greedily for the bins, improves
// the picks by swaps, then gives each cell its cheapest pick and smooths the result. The order of
// samples, chosen and remaining settles ties, so a change to it can change the grid. animeMask and
// simplifyIslands are the engine's own, so equal grids say nothing about those two.
inline Grid fitPalette(Working& work, const FitOptions& options) {
  const Method method = options.method;
  const Difficulty difficulty = options.difficulty;
  const bool anime = options.anime, protect = options.protect, clean = options.clean;
  const int maxColors = options.maxColors;
  const double strength = options.strength;
  const int n = work.n;
  const Each& each = work.each;
  const Adj& adj = work.adj;
  const std::span<const Rgb> rgb = work.rgb;
  const std::span<const Lab> labs = work.labs;
  const std::span<const int> allow = work.allow;
  const std::vector<float>& buffer = work.buffer;
  Grid grid(n, -1);
  // Has to come before the cells are read: animeMask smooths skin in work.buffer, and buffer is a
  // reference to it.
  const std::vector<std::uint8_t> mask =
      anime && protect ? animeMask(work) : std::vector<std::uint8_t>{};
  const auto guarded = [&](int i) { return !mask.empty() && mask[i]; };
  // Easy lifts the strength to at least 60, detail takes a quarter: 40 becomes 10.
  const double s = difficulty == Difficulty::easy     ? std::max(strength, 60.0)
                   : difficulty == Difficulty::detail ? strength * 0.25
                                                      : strength;

  std::vector<float> points(6 * static_cast<std::size_t>(n), 0);
  std::vector<int> slot(4096, -1);
  struct Bin {
    double r = 0, g = 0, b = 0, weight = 0;
  };
  std::vector<Bin> bins;
  bool any = false;
  for (int i = 0; i < n; ++i) {
    if (buffer[4 * i + 3] < 110) continue;
    any = true;
    const double R = adj(buffer[4 * i]), G = adj(buffer[4 * i + 1]), B = adj(buffer[4 * i + 2]);
    const Lab L = lab(R, G, B);
    const double values[6] = {R, G, B, L[0], L[1], L[2]};
    for (int k = 0; k < 6; ++k) points[6 * i + k] = static_cast<float>(values[k]);
    // Built from the upper four bits of each channel: red 239 gives 14 and 240 gives 15, so they
    // part. The key stays inside the 4096 slots as long as adj returns 0 to 255.
    const int key = 256 * (int(R) / 16) + 16 * (int(G) / 16) + int(B) / 16;
    if (slot[key] < 0) slot[key] = static_cast<int>(bins.size()), bins.emplace_back();
    // Guarded cells count three times, so that small drawn features weigh in the choice.
    const double weight = guarded(i) ? 3 : 1;
    Bin& bin = bins[slot[key]];
    bin.r += R * weight, bin.g += G * weight, bin.b += B * weight, bin.weight += weight;
  }
  if (!any) return grid;

  struct Sample {
    double r, g, b, l, a, c, count;
  };
  std::vector<Sample> samples;
  for (const Bin& bin : bins) {
    const double r = bin.r / bin.weight, g = bin.g / bin.weight, b = bin.b / bin.weight;
    const Lab L = lab(r, g, b);
    samples.push_back({r, g, b, L[0], L[1], L[2], bin.weight});
  }
  const int ns = static_cast<int>(samples.size()), na = static_cast<int>(allow.size());
  std::vector<std::vector<float>> cost(na, std::vector<float>(ns));
  for (int x = 0; x < na; ++x) {
    for (int j = 0; j < ns; ++j) {
      const Sample& p = samples[j];
      cost[x][j] = static_cast<float>(
          p.count * sourceLoss(p.r, p.g, p.b, p.l, p.a, p.c, rgb[allow[x]], labs[allow[x]]));
    }
  }

  const int limit = maxColors > 0 ? std::min(na, maxColors) : na;
  double mass = 0;
  for (const Sample& p : samples) mass += p.count;
  const bool easyAnime = anime && difficulty == Difficulty::easy;
  double flat = 0;
  if (easyAnime) {
    std::vector<double> counts;
    for (const Sample& p : samples) counts.push_back(p.count);
    std::sort(counts.begin(), counts.end(), std::greater<>());
    double top = 0;
    for (int k = 0; k < 12 && k < ns; ++k) top += counts[k];
    flat = top / mass;
  }
  // What a further swatch must save. With mass 1000, s 60 and flat 0.75 it is 1000 * 0.36 * (0.65
  // + 1) = 594.
  const double penalty = mass * ((s / 100) * (s / 100)) * (0.65 + 5 * std::max(0.0, flat - 0.55));
  std::vector<double> best(ns, std::numeric_limits<double>::infinity());
  std::vector<int> chosen, remaining;
  for (int x = 0; x < na; ++x) remaining.push_back(x);
  while (static_cast<int>(chosen.size()) < limit && !remaining.empty()) {
    int next = -1;
    double score = 0;
    for (const int x : remaining) {
      double total = 0;
      // In the first round best is infinite, so total is the swatch's full cost.
      for (int j = 0; j < ns; ++j) total += std::min(static_cast<double>(cost[x][j]), best[j]);
      if (next < 0 || total < score) next = x, score = total;
    }
    double sumBest = 0;
    for (const double b : best) sumBest += b;
    // The first pick is not held to the penalty, so there is one whenever allow is not empty.
    if (!chosen.empty() && sumBest - score <= penalty) {
      if (!easyAnime) break;
      int missing = -1;
      for (int j = 0; j < ns; ++j) {
        const Sample& p = samples[j];
        const double spread = std::max({p.r, p.g, p.b}) - std::min({p.r, p.g, p.b});
        // The rescue looks for the costliest strongly coloured bin that is still badly served.
        // count is a weight, so one guarded cell already makes 3.
        if (p.count >= 3 && spread >= 85 && best[j] / p.count >= 235 &&
            (missing < 0 || best[j] > best[missing])) {
          missing = j;
        }
      }
      if (missing < 0) break;
      double least = best[missing];
      next = -1;
      for (const int x : remaining) {
        if (cost[x][missing] < least) least = cost[x][missing], next = x;
      }
      // The rescuer must cut the bin's loss to 40% or less: from 900 to 360 at most.
      if (next < 0 || least > 0.4 * best[missing]) break;
    }
    chosen.push_back(next);
    remaining.erase(std::find(remaining.begin(), remaining.end(), next));
    for (int j = 0; j < ns; ++j) best[j] = std::min(best[j], static_cast<double>(cost[next][j]));
  }

  // Each bin joins its cheapest pick, then each pick may be replaced by an unused swatch that
  // serves its group for less. Groups stay fixed within a pass and are formed anew in the next.
  for (int pass = 0; pass < 4 && !chosen.empty(); ++pass) {
    std::vector<int> group(ns);
    for (int j = 0; j < ns; ++j) {
      group[j] = 0;
      for (int p = 1; p < static_cast<int>(chosen.size()); ++p) {
        if (cost[chosen[p]][j] < cost[chosen[group[j]]][j]) group[j] = p;
      }
    }
    bool changed = false;
    for (int p = 0; p < static_cast<int>(chosen.size()); ++p) {
      const auto total = [&](int x) {
        double t = 0;
        for (int j = 0; j < ns; ++j) {
          if (group[j] == p) t += cost[x][j];
        }
        return t;
      };
      if (std::find(group.begin(), group.end(), p) == group.end()) continue;
      double least = total(chosen[p]);
      int winner = -1;
      for (int r = 0; r < static_cast<int>(remaining.size()); ++r) {
        const double t = total(remaining[r]);
        if (t < least) least = t, winner = r;
      }
      if (winner < 0) continue;
      const int present = chosen[p];
      chosen[p] = remaining[winner];
      remaining.erase(remaining.begin() + winner);
      // The replaced swatch goes to the end and can be picked again, for another group or in a
      // later pass; its place there decides ties.
      remaining.push_back(present);
      changed = true;
    }
    if (!changed) break;
  }

  const auto error = [&](int i, int sw) {
    const float* p = &points[6 * static_cast<std::size_t>(i)];
    return sourceLoss(p[0], p[1], p[2], p[3], p[4], p[5], rgb[sw], labs[sw]);
  };
  for (int i = 0; i < n; ++i) {
    if (buffer[4 * i + 3] < 110 || chosen.empty()) continue;
    int take = allow[chosen[0]];
    for (const int x : chosen) {
      // A tie stays with the earlier pick, in the order of chosen, not of allow.
      if (error(i, allow[x]) < error(i, take)) take = allow[x];
    }
    grid[i] = static_cast<std::int16_t>(take);
  }

  if (s > 0 || clean) {
    // The worth of one full vote, in units of loss: 25.8 at s 60, and 32.8 with clean, which also
    // lets the sweeps run at s 0.
    const double W = clean ? 0.43 * s + 7 : 0.43 * s;
    const double E = protect ? 65 : 180;
    const auto sweep = [&](int i) {
      if (grid[i] < 0 || guarded(i)) return;
      std::vector<std::pair<int, double>> votes;
      each(i, [&](int j) {
        if (grid[j] < 0) return;
        // Similar neighbours count more: at a step of 180 the vote is 1/2, or 65 / 245 (0.27) with
        // protect.
        const double d = std::abs(double(points[6 * i]) - points[6 * j]) +
                         std::abs(double(points[6 * i + 1]) - points[6 * j + 1]) +
                         std::abs(double(points[6 * i + 2]) - points[6 * j + 2]);
        auto it =
            std::find_if(votes.begin(), votes.end(), [&](auto& v) { return v.first == grid[j]; });
        if (it == votes.end())
          votes.push_back({grid[j], 1 / (1 + d / E)});
        else
          it->second += 1 / (1 + d / E);
      });
      double own = 0;
      for (auto& v : votes) {
        if (v.first == grid[i]) own = v.second;
      }
      // A swatch's price is its own loss less W times its votes; the present one keeps the cell
      // unless another is strictly cheaper.
      double least = error(i, grid[i]) - W * own;
      for (auto& v : votes) {
        const double c = error(i, v.first) - W * v.second;
        if (c < least) least = c, grid[i] = static_cast<std::int16_t>(v.first);
      }
    };
    for (int i = 0; i < n; ++i) sweep(i);
    // Back again, since a cell changed late in the first sweep can alter the votes of cells before
    // it.
    for (int i = n - 1; i >= 0; --i) sweep(i);
    // The extra loss a lone cell may take on must stay below this: 174 for cartoon at s 30, 67.5
    // for the other methods, plus 42 with clean.
    const double T = (method == Method::cartoon ? 5.8 * s : 2.25 * s) + (clean ? 42 : 0);
    for (int i = 0; i < n; ++i) {
      if (grid[i] < 0 || guarded(i)) continue;
      bool shared = false;
      each(i, [&](int j) { shared = shared || grid[j] == grid[i]; });
      if (shared) continue;
      double delta = std::numeric_limits<double>::infinity();
      int take = -1;
      each(i, [&](int j) {
        if (grid[j] < 0) return;
        const double d = error(i, grid[j]) - error(i, grid[i]);
        if (d < delta) delta = d, take = grid[j];
      });
      if (take >= 0 && delta < T) grid[i] = static_cast<std::int16_t>(take);
    }
  }
  if (difficulty == Difficulty::easy) simplifyIslands(grid, each, error, mask);
  return grid;
}

}  // namespace vemra::detail::reference
