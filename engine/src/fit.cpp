// The palette fit: picks the real swatches a conversion uses by greedy error
// reduction over a colour histogram, refines them, paints every visible cell
// with its best one and cleans up boundaries, lone tones and small islands.
//
// Every choice keeps the candidate met first on a tie, and the cost table is
// rounded to 32-bit floats: both decide which grid comes out, so the faster
// forms below (lazy bounds, early stops, colour caches) only skip work whose
// result could not have won.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "detail.hpp"

namespace vemra::detail {

namespace {

constexpr double infinity = std::numeric_limits<double>::infinity();
// Cells passed over at once where a picture is calm.
constexpr int calmRun = 8;

// A colour as the losses read it: adjusted channels and their Oklab.
struct Point {
  double r = 0, g = 0, b = 0, l = 0, a = 0, c = 0;
};

// A cell's points as they are kept: 32-bit floats.
struct Stored {
  float r = 0, g = 0, b = 0, l = 0, a = 0, c = 0;
};

template <class Colour>
inline double loss(const Colour& p, const Point& swatch) {
  const double dr = p.r - swatch.r, dg = p.g - swatch.g, db = p.b - swatch.b;
  const double dl = p.l - swatch.l, da = p.a - swatch.a, dc = p.c - swatch.c;
  return std::abs(dr) + std::abs(dg) + std::abs(db) + 0.004 * (dr * dr + dg * dg + db * db) +
         2400 * (dl * dl + da * da + dc * dc);
}

// One histogram bin as the fit reads it.
struct Sample {
  Point mean;
  double count = 0;
};

// The visible cells read once: their working colours and the histogram.
// Cells of one working colour share their points, so whatever is judged on
// a cell's points is judged once per colour. A colour may be listed more
// than once (the cache below forgets); repeats only cost time.
struct Cells {
  std::vector<int> of;          // per cell: its colour, -1 when not visible
  std::vector<Stored> point;    // per colour: its points
  std::vector<int> slot;        // per colour: its histogram slot
  std::vector<Sample> samples;  // the bins, in the order first met
};

inline std::uint32_t mix(std::uint32_t r, std::uint32_t g, std::uint32_t b) {
  std::uint64_t x =
      (std::uint64_t{r} << 32 | g) * 0x9e3779b97f4a7c15ULL ^ b * 0xc2b2ae3d27d4eb4fULL;
  x ^= x >> 29;
  x *= 0xbf58476d1ce4e5b9ULL;
  return static_cast<std::uint32_t>(x >> 32);
}

// Each channel's upper four bits; 240 to 255 share the top slot.
int slotOf(double r, double g, double b) {
  return 256 * (static_cast<int>(r) >> 4) + 16 * (static_cast<int>(g) >> 4) +
         (static_cast<int>(b) >> 4);
}

Cells readCells(std::span<const float> buffer, int n, const Adj& adj,
                std::span<const std::uint8_t> mask) {
  Cells cells;
  cells.of.assign(n, -1);

  // Linear light of the adjusted whole working values, which most cells
  // hold: lab is labOfLinear of the three decodings.
  double linear[256];
  for (int v = 0; v < 256; ++v) linear[v] = linearLight(adj(v));
  const auto decode = [&](float x, double adjusted) {
    if (x >= 0 && x <= 255 && static_cast<float>(static_cast<int>(x)) == x) {
      return linear[static_cast<int>(x)];
    }
    return linearLight(adjusted);
  };

  // Recently met colours, by hash; small enough to stay in cache.
  struct Recent {
    std::uint32_t r, g, b;
    int colour;  // -1 while free
  };
  std::uint32_t size = 64;
  while (size < (1u << 14) && size < static_cast<std::uint32_t>(n)) size *= 2;
  std::vector<Recent> recent(size, Recent{0, 0, 0, -1});
  // The adjusted channels of each colour, unrounded, for the bin sums.
  std::vector<std::array<double, 3>> adjusted;

  struct Bin {
    double r = 0, g = 0, b = 0, weight = 0;
  };
  std::vector<int> binOf(4096, -1);
  std::vector<Bin> bins;

  int last = -1;
  std::uint32_t lastR = 0, lastG = 0, lastB = 0;
  // The bin being filled, its sums held here while cells keep landing in
  // it (the same additions in the same order as adding into bins[open]).
  int open = -1;
  Bin sums;
  for (int i = 0; i < n; ++i) {
    if (buffer[4 * i + 3] < visibleAlpha) continue;
    const float fr = buffer[4 * i], fg = buffer[4 * i + 1], fb = buffer[4 * i + 2];
    const auto r = std::bit_cast<std::uint32_t>(fr), g = std::bit_cast<std::uint32_t>(fg),
               b = std::bit_cast<std::uint32_t>(fb);
    if (last < 0 || r != lastR || g != lastG || b != lastB) {
      Recent& known = recent[mix(r, g, b) & (size - 1)];
      if (known.colour < 0 || known.r != r || known.g != g || known.b != b) {
        const double R = adj(fr), G = adj(fg), B = adj(fb);
        const Lab L = labOfLinear(decode(fr, R), decode(fg, G), decode(fb, B));
        known = Recent{r, g, b, static_cast<int>(cells.point.size())};
        cells.point.push_back({static_cast<float>(R), static_cast<float>(G), static_cast<float>(B),
                               static_cast<float>(L[0]), static_cast<float>(L[1]),
                               static_cast<float>(L[2])});
        cells.slot.push_back(slotOf(R, G, B));
        adjusted.push_back({R, G, B});
      }
      last = known.colour;
      lastR = r, lastG = g, lastB = b;
    }
    cells.of[i] = last;

    int& bin = binOf[cells.slot[last]];
    if (bin < 0 || bin != open) {
      if (open >= 0) bins[open] = sums;
      if (bin < 0) bin = static_cast<int>(bins.size()), bins.emplace_back();
      open = bin;
      sums = bins[bin];
    }
    const double weight = !mask.empty() && mask[i] ? 3 : 1;
    const auto& c = adjusted[last];
    sums.r += c[0] * weight;
    sums.g += c[1] * weight;
    sums.b += c[2] * weight;
    sums.weight += weight;
  }
  if (open >= 0) bins[open] = sums;

  cells.samples.reserve(bins.size());
  for (const Bin& bin : bins) {
    const double r = bin.r / bin.weight, g = bin.g / bin.weight, b = bin.b / bin.weight;
    const Lab L = lab(r, g, b);
    cells.samples.push_back({{r, g, b, L[0], L[1], L[2]}, bin.weight});
  }
  return cells;
}

// count x loss of every sample for every allowed swatch, one row per
// position in allow, rounded to 32 bits: all cost comparisons read these.
struct CostTable {
  int samples = 0;
  std::vector<float> cost;
  const float* row(int position) const {
    return cost.data() + static_cast<std::size_t>(position) * samples;
  }
};

CostTable costTable(std::span<const Sample> samples, std::span<const Point> swatches) {
  CostTable table;
  table.samples = static_cast<int>(samples.size());
  table.cost.resize(swatches.size() * samples.size());
  for (std::size_t x = 0; x < swatches.size(); ++x) {
    float* row = table.cost.data() + x * samples.size();
    for (std::size_t j = 0; j < samples.size(); ++j) {
      row[j] = static_cast<float>(samples[j].count * loss(samples[j].mean, swatches[x]));
    }
  }
  return table;
}

// The sum over samples of the smaller of row and best, in sample order. It
// may stop once the sum passes `stop` (or reaches it, when `tieLoses`): the
// answer is then a partial sum, still no more than the full one.
double cappedTotal(const float* row, const double* best, int count, double stop, bool tieLoses,
                   bool& complete) {
  double total = 0;
  int j = 0;
  while (j < count) {
    const int end = std::min(count, j + 64);
    for (; j < end; ++j) total += std::min(static_cast<double>(row[j]), best[j]);
    if (total > stop || (tieLoses && total == stop)) break;
  }
  complete = j == count;
  return total;
}

double sumOf(std::span<const double> values) {
  double total = 0;
  for (const double v : values) total += v;
  return total;
}

struct Choice {
  std::vector<int> chosen;     // positions in allow, in the order chosen
  std::vector<int> remaining;  // positions in allow not chosen, in their order
};

// Greedy choice with the penalty and, in the easy anime case, the accent
// rescue.
//
// Lazy bounds: adding a centre lowers any swatch's total by no more than it
// lowers the sum of best, so a total measured in an earlier round, less
// that drop, bounds the total now. Candidates are measured in order of that
// bound, and one whose bound already loses to the best so far is skipped.
Choice chooseSwatches(const CostTable& table, std::span<const Sample> samples, int allowed,
                      int limit, double penalty, bool easyAnime) {
  Choice choice;
  for (int x = 0; x < allowed; ++x) choice.remaining.push_back(x);
  const int ns = table.samples;
  std::vector<double> best(ns, infinity);
  std::vector<double> bound(allowed, 0), boundSum(allowed, infinity);
  std::vector<int> order;
  std::vector<double> lower(allowed, 0);

  const auto add = [&](int position) {
    choice.chosen.push_back(position);
    choice.remaining.erase(std::find(choice.remaining.begin(), choice.remaining.end(), position));
    const float* row = table.row(position);
    for (int j = 0; j < ns; ++j) best[j] = std::min(best[j], static_cast<double>(row[j]));
  };

  while (static_cast<int>(choice.chosen.size()) < limit) {
    const int count = static_cast<int>(choice.remaining.size());
    if (count == 0) break;
    const double sumBest = choice.chosen.empty() ? infinity : sumOf(best);

    order.resize(count);
    for (int k = 0; k < count; ++k) {
      const int x = choice.remaining[k];
      order[k] = k;
      lower[k] = boundSum[x] == infinity
                     ? 0
                     : bound[x] - (boundSum[x] - sumBest) - 1e-9 * (bound[x] + boundSum[x]);
    }
    std::stable_sort(order.begin(), order.end(), [&](int p, int q) { return lower[p] < lower[q]; });

    double score = infinity;
    int winner = -1;  // index into remaining
    for (const int k : order) {
      if (winner >= 0 && (lower[k] > score || (lower[k] == score && k > winner))) break;
      const int x = choice.remaining[k];
      bool complete = false;
      const double total =
          cappedTotal(table.row(x), best.data(), ns, score, winner >= 0 && k > winner, complete);
      bound[x] = total;
      boundSum[x] = sumBest;
      if (complete && (total < score || (total == score && k < winner))) {
        score = total;
        winner = k;
      }
    }
    int next = choice.remaining[winner];

    if (!choice.chosen.empty() && sumBest - score <= penalty) {
      if (!easyAnime) break;
      // Accent rescue: a supported, strongly coloured sample that no chosen
      // swatch comes near still gets a swatch that cuts its loss enough.
      int missing = -1;
      for (int j = 0; j < ns; ++j) {
        const Sample& s = samples[j];
        const double spread =
            std::max({s.mean.r, s.mean.g, s.mean.b}) - std::min({s.mean.r, s.mean.g, s.mean.b});
        if (s.count >= 3 && spread >= 85 && best[j] / s.count >= 235 &&
            (missing < 0 || best[j] > best[missing])) {
          missing = j;
        }
      }
      if (missing < 0) break;
      double least = best[missing];
      next = -1;
      for (const int x : choice.remaining) {
        const double c = table.row(x)[missing];
        if (c < least) least = c, next = x;
      }
      if (next < 0 || least > 0.4 * best[missing]) break;
    }
    add(next);
  }
  return choice;
}

// Discrete Lloyd refinement: each centre may move to the swatch that serves
// its group of samples best; centres stay swatches that can be bought.
void refine(Choice& choice, const CostTable& table) {
  const int ns = table.samples;
  const int k = static_cast<int>(choice.chosen.size());
  std::vector<std::vector<int>> groups(k);
  for (int pass = 0; pass < 4; ++pass) {
    for (auto& group : groups) group.clear();
    for (int j = 0; j < ns; ++j) {
      int at = 0;
      float least = table.row(choice.chosen[0])[j];
      for (int p = 1; p < k; ++p) {
        const float c = table.row(choice.chosen[p])[j];
        if (c < least) least = c, at = p;
      }
      groups[at].push_back(j);
    }
    bool changed = false;
    for (int p = 0; p < k; ++p) {
      const std::vector<int>& group = groups[p];
      if (group.empty()) continue;
      const auto total = [&](int x, double stop) {
        const float* row = table.row(x);
        double sum = 0;
        for (std::size_t m = 0; m < group.size(); ++m) {
          sum += row[group[m]];
          if ((m & 31) == 31 && sum >= stop) break;
        }
        return sum;
      };
      double least = total(choice.chosen[p], infinity);
      int winner = -1;
      for (int r = 0; r < static_cast<int>(choice.remaining.size()); ++r) {
        const double t = total(choice.remaining[r], least);
        if (t < least) least = t, winner = r;
      }
      if (winner < 0) continue;
      const int present = choice.chosen[p];
      choice.chosen[p] = choice.remaining[winner];
      choice.remaining.erase(choice.remaining.begin() + winner);
      choice.remaining.push_back(present);
      changed = true;
    }
    if (!changed) break;
  }
}

// The assignment: every colour takes the centre with the least loss, the
// first in chosen order on a tie. The colours of one histogram slot lie in a
// small box; a centre whose least possible loss anywhere in that box exceeds
// what one centre costs every colour of the slot can never be the best
// there, so it is not tried.
struct Assignment {
  std::vector<int> centre;    // per colour: its position in chosen
  std::vector<double> error;  // per colour: the loss of that centre
};

Assignment assign(const Cells& cells, std::span<const Point> centres) {
  const int count = static_cast<int>(cells.point.size());
  const int k = static_cast<int>(centres.size());
  Assignment out{std::vector<int>(count), std::vector<double>(count)};
  const auto best = [&](int c, std::span<const int> candidates) {
    int at = candidates[0];
    double least = loss(cells.point[c], centres[at]);
    for (std::size_t q = 1; q < candidates.size(); ++q) {
      const double e = loss(cells.point[c], centres[candidates[q]]);
      if (e < least) least = e, at = candidates[q];
    }
    out.centre[c] = at;
    out.error[c] = least;
  };
  std::vector<int> every(k);
  for (int p = 0; p < k; ++p) every[p] = p;

  // The colours by slot.
  std::vector<int> start(4097, 0), members(count);
  for (const int key : cells.slot) ++start[key + 1];
  for (int key = 0; key < 4096; ++key) start[key + 1] += start[key];
  std::vector<int> fill(start.begin(), start.end() - 1);
  for (int c = 0; c < count; ++c) members[fill[cells.slot[c]]++] = c;

  std::vector<int> candidates;
  for (int key = 0; key < 4096; ++key) {
    const std::span<const int> group(members.data() + start[key], members.data() + start[key + 1]);
    if (group.empty()) continue;
    if (k <= 2 || group.size() < 4) {
      for (const int c : group) best(c, every);
      continue;
    }
    const Stored& first = cells.point[group[0]];
    Point low{first.r, first.g, first.b, first.l, first.a, first.c}, high = low;
    for (const int c : group) {
      const Stored& p = cells.point[c];
      low = {std::min(low.r, double(p.r)), std::min(low.g, double(p.g)),
             std::min(low.b, double(p.b)), std::min(low.l, double(p.l)),
             std::min(low.a, double(p.a)), std::min(low.c, double(p.c))};
      high = {std::max(high.r, double(p.r)), std::max(high.g, double(p.g)),
              std::max(high.b, double(p.b)), std::max(high.l, double(p.l)),
              std::max(high.a, double(p.a)), std::max(high.c, double(p.c))};
    }
    best(group[0], every);
    const Point& anchor = centres[out.centre[group[0]]];
    double ceiling = 0;
    for (const int c : group) ceiling = std::max(ceiling, loss(cells.point[c], anchor));
    ceiling = ceiling * (1 + 1e-9) + 1e-9;  // far above any rounding
    candidates.clear();
    for (int p = 0; p < k; ++p) {
      const Point& v = centres[p];
      const auto gap = [](double x, double lo, double hi) {
        return std::max({0.0, lo - x, x - hi});
      };
      // The loss of the gaps themselves: each is at least zero, so the
      // loss's differences and absolute values leave them as they are.
      const Point gaps{gap(v.r, low.r, high.r), gap(v.g, low.g, high.g), gap(v.b, low.b, high.b),
                       gap(v.l, low.l, high.l), gap(v.a, low.a, high.a), gap(v.c, low.c, high.c)};
      const double floor = loss(gaps, Point{});
      if (floor <= ceiling) candidates.push_back(p);
    }
    for (std::size_t m = 1; m < group.size(); ++m) best(group[m], candidates);
  }
  return out;
}

}  // namespace

double sourceLoss(double r, double g, double b, double l, double a, double c, const Rgb& swatch,
                  const Lab& v) {
  return loss(Point{r, g, b, l, a, c},
              Point{double(swatch.r), double(swatch.g), double(swatch.b), v[0], v[1], v[2]});
}

void simplifyIslands(Grid& grid, const Each& each, const std::function<double(int, int)>& error,
                     Bytes mask) {
  const int n = static_cast<int>(grid.size());
  std::vector<std::uint8_t> visited(n, 0);
  std::vector<int> island;
  struct Vote {
    int swatch, votes;
  };
  std::vector<Vote> border;
  for (int start = 0; start < n; ++start) {
    if (grid[start] < 0 || visited[start]) continue;
    const int own = grid[start];
    island.assign(1, start);
    visited[start] = 1;
    border.clear();
    bool guarded = false;
    for (std::size_t q = 0; q < island.size(); ++q) {
      const int cell = island[q];
      if (!mask.empty() && mask[cell]) guarded = true;
      each(cell, [&](int j) {
        const int s = grid[j];
        if (s == own) {
          if (!visited[j]) visited[j] = 1, island.push_back(j);
        } else if (s >= 0 && island.size() <= 4) {
          auto it = std::find_if(border.begin(), border.end(),
                                 [&](const Vote& v) { return v.swatch == s; });
          if (it == border.end())
            border.push_back({s, 1});
          else
            ++it->votes;
        }
      });
    }
    if (island.size() > 4 || guarded) continue;
    const double size = static_cast<double>(island.size());
    double least = 0;
    int target = -1;
    for (const Vote& v : border) {
      double sum = 0;
      for (const int cell : island) sum += error(cell, v.swatch) - error(cell, own);
      const double delta = sum / size - 55 * v.votes / size;
      if (delta < least) least = delta, target = v.swatch;
    }
    if (target >= 0) {
      for (const int cell : island) grid[cell] = static_cast<std::int16_t>(target);
    }
  }
}

FitOptions fitOptions(const ConvertInput& in) {
  return {in.method, in.anime, in.difficulty, in.maxColors, in.strength, in.protect, in.clean};
}

Grid fitPalette(Working& work, const FitOptions& options) {
  const Method method = options.method;
  const Difficulty difficulty = options.difficulty;
  const bool anime = options.anime, protect = options.protect, clean = options.clean;
  const int maxColors = options.maxColors;
  const double strength = options.strength;
  const int n = work.n, w = work.w;
  const Each& each = work.each;
  const Adj& adj = work.adj;
  const std::span<const Rgb> rgb = work.rgb;
  const std::span<const Lab> labs = work.labs;
  const std::span<const int> allow = work.allow;
  Grid grid(n, -1);

  const std::vector<std::uint8_t> mask =
      anime && protect ? animeMask(work) : std::vector<std::uint8_t>{};
  const bool guarded = !mask.empty();
  const auto isProtected = [&](int i) { return guarded && mask[i]; };

  const double s = difficulty == Difficulty::easy     ? std::max(strength, 60.0)
                   : difficulty == Difficulty::detail ? strength * 0.25
                                                      : strength;

  const Cells cells = readCells(work.buffer, n, adj, mask);
  if (cells.point.empty()) return grid;
  const std::vector<Sample>& samples = cells.samples;

  std::vector<Point> swatch(rgb.size());
  for (std::size_t i = 0; i < rgb.size(); ++i) {
    swatch[i] = {double(rgb[i].r), double(rgb[i].g), double(rgb[i].b),
                 labs[i][0],       labs[i][1],       labs[i][2]};
  }
  std::vector<Point> allowed(allow.size());
  for (std::size_t x = 0; x < allow.size(); ++x) allowed[x] = swatch[allow[x]];

  const int allowedCount = static_cast<int>(allow.size());
  const int limit = maxColors > 0 ? std::min(allowedCount, maxColors) : allowedCount;
  if (limit == 0) return grid;

  const CostTable table = costTable(samples, allowed);

  double mass = 0;
  for (const Sample& sample : samples) mass += sample.count;
  const bool easyAnime = anime && difficulty == Difficulty::easy;
  double flat = 0;
  if (easyAnime) {
    std::vector<double> counts;
    for (const Sample& sample : samples) counts.push_back(sample.count);
    const std::size_t top = std::min<std::size_t>(12, counts.size());
    std::partial_sort(counts.begin(), counts.begin() + top, counts.end(), std::greater<>());
    double sum = 0;
    for (std::size_t k = 0; k < top; ++k) sum += counts[k];
    flat = sum / mass;
  }
  const double penalty = mass * ((s / 100) * (s / 100)) * (0.65 + 5 * std::max(0.0, flat - 0.55));

  Choice choice = chooseSwatches(table, samples, allowedCount, limit, penalty, easyAnime);
  refine(choice, table);

  // Assignment, judged on each colour itself, not on its bin.
  const int k = static_cast<int>(choice.chosen.size());
  std::vector<Point> centres(k);
  for (int p = 0; p < k; ++p) centres[p] = allowed[choice.chosen[p]];
  const Assignment assigned = assign(cells, centres);
  // Each colour's swatch, looked up once per colour rather than per cell.
  std::vector<std::int16_t> taken(cells.point.size());
  for (std::size_t c = 0; c < taken.size(); ++c)
    taken[c] = static_cast<std::int16_t>(allow[choice.chosen[assigned.centre[c]]]);
  for (int i = 0; i < n; ++i) {
    if (cells.of[i] >= 0) grid[i] = taken[cells.of[i]];
  }

  const auto point = [&](int i) -> const Stored& { return cells.point[cells.of[i]]; };
  const auto error = [&](int i, int sw) { return loss(point(i), swatch[sw]); };
  // The loss of a cell's own swatch, known from the assignment while it
  // still holds that swatch.
  const auto ownError = [&](int i, int own) {
    const int c = cells.of[i];
    return own == taken[c] ? assigned.error[c] : error(i, own);
  };

  // Whether the calmRun cells from i on (at column x) and all their
  // neighbours hold one value: then no pass below changes any of them, and
  // they are passed over together. The ten cells of their row and the eight
  // above and below are read four at a time.
  const auto calm = [&, g = grid.data()](int i, int x) {
    if (x == 0 || x + calmRun >= w || i < w || i + w >= n) return false;
    const auto four = [g](int at) {
      std::uint64_t v;
      std::memcpy(&v, g + at, sizeof v);
      return v;
    };
    static_assert(calmRun == 8, "the reads below cover eight cells");
    const std::uint64_t same = 0x0001000100010001ULL * static_cast<std::uint16_t>(g[i]);
    return ((four(i - 1) ^ same) | (four(i + 3) ^ same) | (four(i + 5) ^ same) |
            (four(i - w) ^ same) | (four(i - w + 4) ^ same) | (four(i + w) ^ same) |
            (four(i + w + 4) ^ same)) == 0;
  };

  if (s > 0 || clean) {
    // Boundary sweeps: a new boundary costs W per vote, a vote weighing less
    // across a strong edge of the picture.
    const double weight = clean ? 0.43 * s + 7 : 0.43 * s;
    const double reach = protect ? 65 : 180;
    struct Vote {
      int swatch;
      double votes;
    };
    // With only its own swatch around (or none), a cell keeps it. Most
    // cells are such, so they are told apart before any votes are set up.
    const auto settled = [&](int i, int x) {
      const int own = grid[i];
      if (own < 0 || isProtected(i)) return true;
      bool other = false;
      each.at(i, x, [&](int j) { other = other || (grid[j] >= 0 && grid[j] != own); });
      return !other;
    };
    const auto sweep = [&](int i, int x) {
      const int own = grid[i];
      int around[4];
      int held = 0;
      each.at(i, x, [&](int j) {
        if (grid[j] >= 0) around[held++] = j;
      });
      Vote votes[4];
      int count = 0;
      const int colour = cells.of[i];
      const Stored& p = cells.point[colour];
      for (int m = 0; m < held; ++m) {
        const int j = around[m], sj = grid[j];
        // A neighbour of the same colour is at distance 0: its vote is 1.
        double vote = 1;
        if (cells.of[j] != colour) {
          const Stored& q = point(j);
          const double d = std::abs(double(p.r) - q.r) + std::abs(double(p.g) - q.g) +
                           std::abs(double(p.b) - q.b);
          vote = 1 / (1 + d / reach);
        }
        int v = 0;
        while (v < count && votes[v].swatch != sj) ++v;
        if (v == count)
          votes[count++] = {sj, vote};
        else
          votes[v].votes += vote;
      }
      double ownVotes = 0;
      for (int v = 0; v < count; ++v) {
        if (votes[v].swatch == own) ownVotes = votes[v].votes;
      }
      double best = ownError(i, own) - weight * ownVotes;
      for (int v = 0; v < count; ++v) {
        if (votes[v].swatch == own) continue;  // costs exactly best
        const double cost = error(i, votes[v].swatch) - weight * votes[v].votes;
        if (cost < best) best = cost, grid[i] = static_cast<std::int16_t>(votes[v].swatch);
      }
    };
    for (int i = 0, x = 0; i < n;) {
      if (calm(i, x)) {
        i += calmRun, x += calmRun;
        continue;
      }
      if (!settled(i, x)) sweep(i, x);
      ++i, x = x + 1 == w ? 0 : x + 1;
    }
    for (int i = n - 1, x = w - 1; i >= 0;) {
      if (x >= calmRun - 1 && calm(i - (calmRun - 1), x - (calmRun - 1))) {
        i -= calmRun, x -= calmRun;
        continue;
      }
      if (!settled(i, x)) sweep(i, x);
      --i, x = x == 0 ? w - 1 : x - 1;
    }

    // Lone tones: a cell that no neighbour shares takes the neighbour's
    // swatch that costs it least, unless that costs too much (a real tip).
    const double limitDelta = (method == Method::cartoon ? 5.8 * s : 2.25 * s) + (clean ? 42 : 0);
    for (int i = 0, x = 0; i < n; ++i, x = x + 1 == w ? 0 : x + 1) {
      if (calm(i, x)) {
        i += calmRun - 1, x += calmRun - 1;
        continue;
      }
      const int own = grid[i];
      if (own < 0 || isProtected(i)) continue;
      bool shared = false;
      each.at(i, x, [&](int j) { shared = shared || grid[j] == own; });
      if (shared) continue;
      const double mine = ownError(i, own);
      double least = infinity;
      int take = -1;
      each.at(i, x, [&](int j) {
        const int sj = grid[j];
        if (sj < 0) return;
        const double delta = error(i, sj) - mine;
        if (delta < least) least = delta, take = sj;
      });
      if (take >= 0 && least < limitDelta) grid[i] = static_cast<std::int16_t>(take);
    }
  }

  if (difficulty == Difficulty::easy) {
    simplifyIslands(grid, each, error, mask);
  }
  return grid;
}

}  // namespace vemra::detail
