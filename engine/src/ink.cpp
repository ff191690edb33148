// Ink drawings at the fewest-colours level, tried on the fitted grid before
// any other finishing. A pen drawing on white paper becomes one pen and one
// paper swatch; a dense grey illustration becomes paper, ink and at most one
// middle tone, fitted against the source lightness and regularised.
//
// Each first decides whether the picture suits it and declines, leaving
// every cell as it was; all writes come after the last test.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "detail.hpp"

namespace vemra::detail {

namespace {

constexpr double infinity = std::numeric_limits<double>::infinity();

// Halves rounded up.
int roundUp(double v) { return static_cast<int>(std::floor(v + 0.5)); }

int toneOf(const Rgb& c) { return static_cast<int>(std::lround((c.r + c.g + c.b) / 3.0)); }

// Whether, in ring order from the left cell's state, the cells around k
// change between holding swatch c and not more than twice.
bool brokenRing(const Grid& grid, int k, int w, int c) {
  const int x = k % w, y = k / w;
  bool before = grid[k - 1] == c;
  int changes = 0;
  for (int p = 0; p < 8; ++p) {
    const bool holds = grid[(y + ringY[p]) * w + x + ringX[p]] == c;
    changes += holds != before;
    before = holds;
  }
  return changes > 2;
}

}  // namespace

bool paperInk(Grid& grid, const Working& work) {
  const int n = work.n, w = work.w, h = work.h;
  const Each& each = work.each;

  // 1-2. Survey: a grey drawing on much clean paper with enough thin strokes.
  std::vector<std::uint8_t> lightness(n);
  int paper = 0, solid = 0, marks = 0, thin = 0;
  for (int i = 0; i < n; ++i) {
    const Tone v = work.tone(i);
    if (grid[i] < 0 || std::max({v[0], v[1], v[2]}) - std::min({v[0], v[1], v[2]}) > 9)
      return false;
    const int l = roundUp((v[0] + v[1] + v[2]) / 3);
    lightness[i] = static_cast<std::uint8_t>(l);
    paper += l >= 246;
    solid += l < 65;
    marks += l < 210;
    thin += work.stroke(i);
  }
  if (paper < 0.55 * n || solid > 0.015 * n || thin < 5 || thin < 0.15 * marks) return false;

  // 3. Ink: dark cells, stroke cells, and cells darker than both sides.
  std::vector<std::uint8_t> ink(n, 0);
  std::vector<int> samples;
  for (int i = 0; i < n; ++i) {
    const int x = i % w, y = i / w, v = lightness[i];
    const bool across =
        x > 0 && x + 1 < w && lightness[i - 1] > v + 18 && lightness[i + 1] > v + 18;
    const bool down = y > 0 && y + 1 < h && lightness[i - w] > v + 18 && lightness[i + w] > v + 18;
    if (v < 166 || work.stroke(i) || (v < 223 && (across || down))) {
      ink[i] = 1;
      samples.push_back(v);
    }
  }

  // 4. Faint dashes on clean paper: long runs of weak marks become ink.
  if (paper > 0.88 * n && samples.size() < 0.06 * n) {
    std::vector<std::uint8_t> weak(n, 0);
    const auto dip = [&](int i, int step) {
      const int v = lightness[i], before = lightness[i - step], after = lightness[i + step];
      return v < before && v <= after && std::max(before, after) >= 252;
    };
    for (int y = 1; y + 1 < h; ++y)
      for (int x = 1; x + 1 < w; ++x) {
        const int i = y * w + x;
        weak[i] = lightness[i] <= 248 && (ink[i] || dip(i, 1) || dip(i, w));
      }
    std::vector<std::uint8_t> seen(n, 0);
    std::vector<int> run;
    for (int start = 0; start < n; ++start) {
      if (!weak[start] || seen[start]) continue;
      run.assign(1, start);
      seen[start] = 1;
      for (std::size_t q = 0; q < run.size(); ++q) {
        const int c = run[q], cx = c % w, cy = c / w;
        for (int p = 0; p < 8; ++p) {
          const int nx = cx + ringX[p], ny = cy + ringY[p];
          if (nx < 0 || nx >= w || ny < 0 || ny >= h) continue;
          const int k = ny * w + nx;
          if (weak[k] && !seen[k]) seen[k] = 1, run.push_back(k);
        }
      }
      if (run.size() < 10) continue;
      for (const int c : run)
        if (!ink[c]) ink[c] = 1, samples.push_back(lightness[c]);
    }
  }
  if (samples.empty()) return false;

  // 5-8. The pen picked for the ink's median (never lighter than 159), the
  // paper for white; both neutral enough, and apart.
  std::sort(samples.begin(), samples.end());
  const int tone = std::min(159, samples[samples.size() / 2]);
  const auto pick = [&](double value) {
    int chosen = -1;
    double least = infinity;
    for (const int s : work.allow) {
      const Rgb& c = work.rgb[s];
      const double score = std::abs((c.r + c.g + c.b) / 3.0 - value) + 1.4 * spreadOf(c);
      if (score < least) least = score, chosen = s;
    }
    return chosen;
  };
  const int pen = pick(tone), bg = pick(255);
  if (pen < 0) return false;
  const Rgb& p = work.rgb[pen];
  const Rgb& b = work.rgb[bg];
  if (spreadOf(p) > 22 || pen == bg || std::min({b.r, b.g, b.b}) < 225 ||
      std::max({p.r, p.g, p.b}) > 192)
    return false;

  // 9. Short diagonal runs join through an elbow cell; light specks drop.
  std::vector<std::uint8_t> visited(n, 0);
  std::vector<int> group;
  const auto inGroup = [&](int k) {
    return std::find(group.begin(), group.end(), k) != group.end();
  };
  for (int start = 0; start < n; ++start) {
    if (!ink[start] || visited[start]) continue;
    group.assign(1, start);
    visited[start] = 1;
    for (std::size_t q = 0; q < group.size(); ++q)
      each(group[q], [&](int k) {
        if (ink[k] && !visited[k]) visited[k] = 1, group.push_back(k);
      });
    if (group.size() > 3) continue;
    int elbow = -1, best = 249;
    for (const int c : group)
      each(c, [&](int k) {
        if (ink[k] || lightness[k] >= best) return;
        int inked = 0;
        bool outside = false;
        each(k, [&](int j) {
          if (!ink[j]) return;
          ++inked;
          outside = outside || !inGroup(j);
        });
        if (inked == 2 && outside) elbow = k, best = lightness[k];
      });
    if (elbow >= 0) {
      ink[elbow] = 1;  // not visited: it joins the group that reaches it later
      continue;
    }
    bool keep = false;
    for (const int c : group) {
      keep = keep || work.stroke(c) || lightness[c] <= 145;
      const int x = c % w, y = c / w;
      for (const int p : {0, 2, 4, 6}) {
        const int nx = x + ringX[p], ny = y + ringY[p];
        keep = keep || (nx >= 0 && nx < w && ny >= 0 && ny < h && ink[ny * w + nx]);
      }
    }
    if (!keep)
      for (const int c : group) ink[c] = 0;
  }

  for (int i = 0; i < n; ++i) grid[i] = static_cast<std::int16_t>(ink[i] ? pen : bg);
  return true;
}

bool denseInk(Grid& grid, const Working& work, int limit, bool protect) {
  const int n = work.n, w = work.w, h = work.h;
  const Each& each = work.each;
  const std::span<const Rgb> rgb = work.rgb;
  if (work.allow.size() < 2 || limit == 1 || n < 144) return false;

  // 1-3. A dense drawing: some clean paper and many edges.
  const StrokeMap map = strokeMap(grid, work);
  const std::vector<float>& light = map.light;  // read as doubles: all arithmetic is 64-bit
  const std::vector<std::uint8_t>& ridge = map.ridge;
  std::int32_t histogram[256] = {};
  int visible = 0, paper = 0, edges = 0;
  for (int i = 0; i < n; ++i) {
    if (grid[i] < 0) continue;
    const int l = roundUp(light[i]);
    ++visible;
    ++histogram[l];
    paper += l >= 244;
    edges += ridge[i] >= 28;
  }
  if (visible < 144 || paper < 0.14 * visible || edges < 0.025 * visible) return false;

  // 4. The neutral swatches from dark to light.
  std::vector<int> choices;
  for (const int s : work.allow)
    if (spreadOf(rgb[s]) <= 12) choices.push_back(s);
  std::stable_sort(choices.begin(), choices.end(),
                   [&](int p, int q) { return toneOf(rgb[p]) < toneOf(rgb[q]); });
  const int count = static_cast<int>(choices.size());
  if (count < 2 || count > 48) return false;

  // 5-6. Ink, paper and perhaps a middle tone, chosen together.
  std::vector<int> levels;
  for (int v = 0; v < 256; ++v)
    if (histogram[v] > 0) levels.push_back(v);
  std::vector<double> error(std::size_t(count) * levels.size());
  for (int c = 0; c < count; ++c) {
    const Rgb& colour = rgb[choices[c]];
    for (std::size_t l = 0; l < levels.size(); ++l) {
      const int v = levels[l];
      error[c * levels.size() + l] =
          histogram[v] *
          (std::abs(colour.r - v) + std::abs(colour.g - v) + std::abs(colour.b - v)) / 3.0;
    }
  }
  const auto errorOf = [&](int c, std::size_t l) { return error[c * levels.size() + l]; };
  std::vector<int> colours;
  double least = infinity;
  for (int a = 0; a < count; ++a) {
    if (toneOf(rgb[choices[a]]) > 90) continue;
    for (int b = a + 1; b < count; ++b) {
      if (toneOf(rgb[choices[b]]) < 232) continue;
      for (int m = a; m < b; ++m) {
        const bool middle = m > a;
        if (middle && (limit == 2 || toneOf(rgb[choices[m]]) - toneOf(rgb[choices[a]]) < 48 ||
                       toneOf(rgb[choices[b]]) - toneOf(rgb[choices[m]]) < 48))
          continue;
        double sum = 0;
        for (std::size_t l = 0; l < levels.size(); ++l)
          sum += std::min({errorOf(a, l), errorOf(b, l), errorOf(m, l)});
        const double loss = (middle ? 2.0 * visible : 0) + sum;
        if (loss < least) {
          least = loss;
          colours = middle ? std::vector<int>{choices[a], choices[m], choices[b]}
                           : std::vector<int>{choices[a], choices[b]};
        }
      }
    }
  }
  if (colours.empty()) return false;

  // 7. The lightness each cell aims at: with protection ridges go darker,
  // shoulders beside them lighter, stroke cells darker again.
  std::vector<float> aim(n);
  for (int i = 0; i < n; ++i) {
    if (!protect) {
      aim[i] = light[i];
      continue;
    }
    const int x = i % w, y = i / w;
    double shoulder = 0;
    if (x > 0 && x + 1 < w && y > 0 && y + 1 < h) {
      const int axes[4][2] = {{-1, 1}, {-w, w}, {-w + 1, w - 1}, {-w - 1, w + 1}};
      for (const auto& [before, after] : axes) {
        const int a = i + before, b = i + after;
        if (grid[a] < 0 || grid[b] < 0) continue;
        shoulder =
            std::max(shoulder, double(light[i]) - std::max(double(light[a]), double(light[b])));
      }
    }
    aim[i] = static_cast<float>(double(light[i]) - std::min(42.0, 0.68 * ridge[i]) +
                                std::min(28.0, 0.55 * std::max(0.0, shoulder - ridge[i])) -
                                (work.stroke(i) ? 28 : 0));
  }
  const auto cost = [&](int i, int s) { return std::abs(double(aim[i]) - toneOf(rgb[s])); };

  // 8. Every cell its nearest colour, the darker on a tie.
  for (int i = 0; i < n; ++i) {
    if (grid[i] < 0) continue;
    int chosen = colours[0];
    for (const int c : colours)
      if (cost(i, c) < cost(i, chosen)) chosen = c;
    grid[i] = static_cast<std::int16_t>(chosen);
  }

  // 9. Regularise along similar neighbours, forward then backward.
  const auto regularise = [&](int i) {
    if (grid[i] < 0) return;
    double best = infinity;
    int chosen = -1;
    for (const int c : colours) {
      double value = cost(i, c);
      each(i, [&](int k) {
        if (grid[k] >= 0 && grid[k] != c)
          value += 4 + 10 * std::max(0.0, 1 - std::abs(double(light[i]) - double(light[k])) / 85);
      });
      if (value < best) best = value, chosen = c;
    }
    grid[i] = static_cast<std::int16_t>(chosen);
  };
  for (int i = 0; i < n; ++i) regularise(i);
  for (int i = n - 1; i >= 0; --i) regularise(i);

  // 10.
  consolidate(grid, work);

  // 11. Islands of one or two cells join a neighbouring run through an
  // elbow, or take the neighbouring swatch that costs them least.
  const auto strong = [&](int i) { return work.stroke(i) || ridge[i] >= 55; };
  std::vector<std::uint8_t> visited(n);
  std::vector<int> group;
  for (int pass = 0; pass < 2; ++pass) {
    std::fill(visited.begin(), visited.end(), 0);
    for (int i = 0; i < n; ++i) {
      if (grid[i] < 0 || visited[i]) continue;
      const int s = grid[i];
      group.assign(1, i);
      visited[i] = 1;
      for (std::size_t q = 0; q < group.size(); ++q)
        each(group[q], [&](int k) {
          if (grid[k] == s && !visited[k]) visited[k] = 1, group.push_back(k);
        });
      if (group.size() > 2) continue;
      const double size = static_cast<double>(group.size());
      const auto inGroup = [&](int k) {
        return std::find(group.begin(), group.end(), k) != group.end();
      };
      bool pen = false;
      if (protect)
        for (const int t : group) pen = pen || strong(t);
      int to = -1, elbow = -1;
      double loss = infinity, join = infinity;
      for (const int t : group)
        each(t, [&](int k) {
          const int c = grid[k];
          if (c < 0 || c == s) return;
          double diff = 0;
          for (const int u : group) diff += cost(u, c) - cost(u, s);
          diff /= size;
          if (diff < loss) loss = diff, to = c;
          const int x = k % w, y = k / w;
          if (x == 0 || x == w - 1 || y == 0 || y == h - 1) return;
          if (protect && toneOf(rgb[s]) > toneOf(rgb[c]) && strong(k)) return;
          int holdsC = 0;
          bool linksS = false;
          each(k, [&](int j) {
            holdsC += grid[j] == c;
            linksS = linksS || (grid[j] == s && !inGroup(j));
          });
          if (holdsC == 0 || !linksS) return;
          // Filling k would split a connected path of c.
          if (holdsC > 1 && brokenRing(grid, k, w, c)) return;
          const double value = cost(k, s) - cost(k, c);
          if (value < join) join = value, elbow = k;
        });
      if (elbow >= 0 && join < 110 && (pen || join < loss * size)) {
        grid[elbow] = static_cast<std::int16_t>(s);
      } else if (to >= 0 && loss < (pen ? 62 : 102)) {
        for (const int t : group) grid[t] = static_cast<std::int16_t>(to);
      }
    }
  }
  return true;
}

}  // namespace vemra::detail
