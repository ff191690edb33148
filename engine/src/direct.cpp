// The direct path: every cell takes its nearest allowed colour in Oklab,
// with optional error diffusion; then the stray vote, the fringe snap and the
// pair merge tidy the grid.
#include <algorithm>
#include <cmath>
#include <limits>

#include "detail.hpp"

namespace vemra::detail {

namespace {

constexpr double infinity = std::numeric_limits<double>::infinity();

// The allowed swatches sorted by lightness, so that the nearest search can
// stop once the lightness difference alone exceeds the best distance. The
// grid is the same as from trying every swatch in order: a swatch that
// could tie is always weighed, and ties go to the earlier place in allow.
struct Candidates {
  struct Swatch {
    double l, a, b;     // its Oklab colour
    double r, g, blue;  // its channels, for the photo term
    int place;          // position in allow
    int index;          // swatch index
  };
  std::vector<Swatch> sorted;

  Candidates(std::span<const int> allow, std::span<const Lab> labs, std::span<const Rgb> rgb) {
    for (int k = 0; k < static_cast<int>(allow.size()); ++k) {
      const int s = allow[k];
      sorted.push_back({labs[s][0], labs[s][1], labs[s][2], double(rgb[s].r), double(rgb[s].g),
                        double(rgb[s].b), k, s});
    }
    std::stable_sort(sorted.begin(), sorted.end(), [](const Swatch& x, const Swatch& y) { return x.l < y.l; });
  }

  // The first swatch of allow at the smallest distance to (l, a, b), whose
  // adjusted channels are c; photo adds a small channel term.
  const Swatch& nearest(const Lab& p, const double c[3], bool photo) const {
    const int m = static_cast<int>(sorted.size());
    int up = static_cast<int>(
        std::lower_bound(sorted.begin(), sorted.end(), p[0], [](const Swatch& s, double l) { return s.l < l; }) -
        sorted.begin());
    int down = up - 1;
    double best = infinity;
    int chosen = -1;
    // Visit by growing lightness difference; stop once it alone is too far.
    while (up < m || down >= 0) {
      int j;
      if (up < m && (down < 0 || sorted[up].l - p[0] <= p[0] - sorted[down].l))
        j = up++;
      else
        j = down--;
      const Swatch& s = sorted[j];
      const double dl = s.l - p[0];
      const double dl2 = dl * dl;
      if (dl2 > best) break;
      const double da = s.a - p[1], db = s.b - p[2];
      double d = dl2 + da * da + db * db;
      if (photo) d += 0.0001 * (std::abs(s.r - c[0]) + std::abs(s.g - c[1]) + std::abs(s.blue - c[2]));
      if (d < best || (d == best && s.place < sorted[chosen].place)) {
        best = d;
        chosen = j;
      }
    }
    return sorted[chosen];
  }
};

// Decoding of whole channel values, the common case, from a table made by
// the same function.
struct Decoder {
  double table[256];
  Decoder() {
    for (int k = 0; k < 256; ++k) table[k] = linearLight(k);
  }
  double operator()(double x) const {
    const int k = static_cast<int>(x);
    return k == x ? table[k] : linearLight(x);
  }
};

const Decoder& decoder() {
  static const Decoder d;
  return d;
}

}  // namespace

Kernel kernelFor(Dither dither) {
  if (dither == Dither::fs) return {{{1, 0, 7.0 / 16}, {-1, 1, 3.0 / 16}, {0, 1, 5.0 / 16}, {1, 1, 1.0 / 16}}};
  // Atkinson passes on three quarters of the error.
  if (dither == Dither::at)
    return {{{1, 0, 1.0 / 8}, {2, 0, 1.0 / 8}, {-1, 1, 1.0 / 8}, {0, 1, 1.0 / 8}, {1, 1, 1.0 / 8}, {0, 2, 1.0 / 8}}};
  return {};
}

Grid nearestColours(Working& work, Method method, const Kernel& kernel) {
  Grid grid(work.n, -1);
  if (work.allow.empty()) return grid;
  const Candidates candidates(work.allow, work.labs, work.rgb);
  const Decoder& decode = decoder();
  const bool photo = method == Method::photo;
  float* buffer = work.buffer.data();
  for (int i = 0; i < work.n; ++i) {
    if (buffer[4 * i + 3] < visibleAlpha) continue;
    const double c[3] = {work.adj(buffer[4 * i]), work.adj(buffer[4 * i + 1]), work.adj(buffer[4 * i + 2])};
    const Lab p = labOfLinear(decode(c[0]), decode(c[1]), decode(c[2]));
    const auto& swatch = candidates.nearest(p, c, photo);
    grid[i] = static_cast<std::int16_t>(swatch.index);
    if (kernel.taps.empty()) continue;
    // The error is measured on the adjusted colour and added before
    // adjustment: a contrast change scales it again when the target is read.
    const double e[3] = {c[0] - swatch.r, c[1] - swatch.g, c[2] - swatch.blue};
    const int x = i % work.w;
    for (const auto& tap : kernel.taps) {
      if (x + tap.dx < 0 || x + tap.dx >= work.w) continue;
      const int target = i + tap.dx + tap.dy * work.w;
      if (target >= work.n) continue;
      for (int ch = 0; ch < 3; ++ch)
        buffer[4 * target + ch] = static_cast<float>(buffer[4 * target + ch] + tap.share * e[ch]);
    }
  }
  return grid;
}

void strayVote(Grid& grid, const Each& each, std::span<const Lab> labs, bool protect) {
  const Grid before = grid;
  for (int i = 0; i < static_cast<int>(before.size()); ++i) {
    const int own = before[i];
    if (own < 0) continue;
    int values[4], counts[4], kinds = 0;
    bool shared = false;
    each(i, [&](int k) {
      const int v = before[k];
      shared = shared || v == own;
      int j = 0;
      while (j < kinds && values[j] != v) ++j;
      if (j == kinds) {
        values[kinds] = v;
        counts[kinds++] = 0;
      }
      ++counts[j];
    });
    if (shared) continue;
    for (int j = 0; j < kinds; ++j) {
      if (counts[j] < 3) continue;
      // With protection only a close colour takes over; never emptiness.
      if (!protect || (values[j] >= 0 && distance(labs[values[j]], labs[own]) < 0.03))
        grid[i] = static_cast<std::int16_t>(values[j]);
    }
  }
}

void snapFringes(Grid& grid, const Each& each, std::span<const Lab> labs, Method method, bool protect) {
  const Grid before = grid;
  const int n = static_cast<int>(before.size());
  std::vector<int> freq(labs.size(), 0);
  for (const int v : before)
    if (v >= 0) ++freq[v];
  const bool photo = method == Method::photo;
  const double rare = std::max(2.0, std::ceil(n * (method == Method::strong ? 0.005 : 0.001)));
  const double near = photo ? 0.012 : 0.028;
  const double reach = protect ? 0.045 : 0.11;
  for (int i = 0; i < n; ++i) {
    const int v = before[i];
    if (v < 0) continue;
    int similar = 0, target = v;
    double best = infinity;
    int held[4], kinds = 0;
    each(i, [&](int k) {
      const int u = before[k];
      if (u < 0) return;
      if (u == v) {
        ++similar;
        return;
      }
      if (std::find(held, held + kinds, u) == held + kinds) held[kinds++] = u;
      if (freq[u] > freq[v]) {
        const double d = distance(labs[u], labs[v]);
        if (d < best) {
          best = d;
          target = u;
        }
      }
    });
    const bool isRare = freq[v] <= rare;
    // A lone tone lying between its two neighbours' colours is an
    // anti-aliasing step between them.
    if (similar == 0 && !photo && isRare && kinds == 2) {
      const int a = held[0], b = held[1];
      if (std::sqrt(distance(labs[v], labs[a])) + std::sqrt(distance(labs[v], labs[b])) <
          std::sqrt(distance(labs[a], labs[b])) + 0.064) {
        grid[i] = static_cast<std::int16_t>(target);
        continue;
      }
    }
    if ((similar == 0 && best < near) || (isRare && best < reach)) grid[i] = static_cast<std::int16_t>(target);
  }
}

void mergePairs(Grid& grid, std::span<const Lab> labs, int maxColors, double threshold) {
  std::vector<int> order;  // swatches in use, as row-major order meets them
  std::vector<double> count(labs.size(), 0);
  for (const int v : grid) {
    if (v < 0) continue;
    if (count[v] == 0) order.push_back(v);
    ++count[v];
  }
  const int k = static_cast<int>(order.size());
  std::vector<double> apart(std::size_t(k) * k);
  for (int x = 0; x < k; ++x)
    for (int y = 0; y < k; ++y) apart[std::size_t(x) * k + y] = distance(labs[order[x]], labs[order[y]]);
  const double within = threshold * threshold;

  std::vector<int> into(labs.size());
  for (int s = 0; s < static_cast<int>(into.size()); ++s) into[s] = s;
  std::vector<int> live(k);  // positions in order still in use
  for (int x = 0; x < k; ++x) live[x] = x;
  std::vector<double> held(k);
  for (int x = 0; x < k; ++x) held[x] = count[order[x]];

  while (live.size() > 1) {
    const bool forced = maxColors > 0 && static_cast<int>(live.size()) > maxColors;
    double best = infinity;
    int from = -1, to = -1;
    for (const int a : live)
      for (const int b : live) {
        if (a == b || held[a] > held[b]) continue;
        const double d = apart[std::size_t(a) * k + b];
        if (!forced && d > within) continue;
        const double cost = held[a] * d;
        if (cost < best) {
          best = cost;
          from = a;
          to = b;
        }
      }
    if (from < 0) break;
    held[to] += held[from];
    live.erase(std::find(live.begin(), live.end(), from));
    into[order[from]] = order[to];
  }
  for (auto& v : grid) {
    if (v < 0) continue;
    int s = v;
    while (into[s] != s) s = into[s];
    v = static_cast<std::int16_t>(s);
  }
}

Grid directPath(Working& work, const ConvertInput& in) {
  Grid grid = nearestColours(work, in.method, kernelFor(in.dither));
  if (in.clean || in.method == Method::strong) strayVote(grid, work.each, work.labs, in.protect);
  if (in.method != Method::none && in.method != Method::raw && in.dither == Dither::none && in.strength > 0)
    snapFringes(grid, work.each, work.labs, in.method, in.protect);
  const double factor = in.method == Method::strong ? 2 : in.method == Method::photo ? 1.2 : 1;
  const double threshold = in.method == Method::raw ? 0 : in.strength / 1000 * factor;
  if (in.maxColors > 0 || threshold > 0) mergePairs(grid, work.labs, in.maxColors, threshold);
  return grid;
}

}  // namespace vemra::detail
