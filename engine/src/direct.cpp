// The direct path: every cell takes its nearest allowed colour in Oklab,
// with optional error diffusion; then the stray vote, the fringe snap and the
// pair merge tidy the grid.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

#include "detail.hpp"

namespace vemra::detail {

namespace {

constexpr double infinity = std::numeric_limits<double>::infinity();

// The allowed swatches with, for each, every other one by growing distance
// from it. A cell's search starts from a swatch likely to be near (the
// nearest of those its neighbours took): by the triangle inequality a swatch can only be
// nearer to the cell than the best found when its distance from the start
// is at most the start's distance to the cell plus the best distance, so
// the walk down the start's list stops there (with a small margin against
// rounding). Cubes of Oklab each keep the few swatches that could be
// nearest anywhere in them, so that most cells weigh only those. The grid
// is the same as from trying every swatch of allow in order: every swatch
// that could be nearer or tie is weighed, and ties go to the earlier place
// in allow.
class Candidates {
 public:
  Candidates(std::span<const int> allow, std::span<const Lab> labs, std::span<const Rgb> rgb)
      : m_(allow.size()) {
    for (const int s : allow) {
      lab_.push_back(labs[s]);
      rgb_.push_back({double(rgb[s].r), double(rgb[s].g), double(rgb[s].b)});
    }
    index_.assign(allow.begin(), allow.end());
    near_.resize(m_ * m_);
    made_.assign(m_, 0);
  }

  int index(int k) const { return index_[k]; }
  const std::array<double, 3>& rgb(int k) const { return rgb_[k]; }

  // The place in allow that a cell of Oklab p and adjusted channels c
  // takes; photo adds a small channel term. The search starts at the
  // nearest of guesses (at least one place).
  template <bool photo>
  int nearest(const Lab& p, const double c[3], std::span<const int> guesses) const {
    // The walk starts from the nearest of the guesses: the nearer the
    // start, the shorter its walk.
    auto [guess, best] = nearestGuess<photo>(p, c, guesses);
    const double start = std::sqrt(distance(lab_[guess], p));
    int chosen = guess;
    double reach = (start + std::sqrt(best)) * (1 + 1e-12) + 1e-300;
    const auto* row = rowOf(guess);
    for (std::size_t j = 1; j < m_ && apart(row[j]) <= reach; ++j) {
      const int k = place(row[j]);
      const double d = weigh<photo>(k, p, c);
      if (d < best || (d == best && k < chosen)) {
        best = d;
        chosen = k;
        reach = (start + std::sqrt(best)) * (1 + 1e-12) + 1e-300;
      }
    }
    return chosen;
  }

  // As nearest, for an estimate q within radius of the cell's Oklab: the
  // place nearest to q, or -1 when another could be nearest to the cell.
  // A swatch's distance from q differs from its distance from the cell by
  // at most radius, so the one nearest to the cell weighs at most
  // (sqrt(best) + 2 radius)^2 from q: the walk reaches every swatch that
  // does, and the answer is sure when only the nearest to q does.
  template <bool photo>
  int nearestSure(const Lab& q, double radius, const double c[3],
                  std::span<const int> guesses) const {
    auto [chosen, best] = nearestGuess<photo>(q, c, guesses);
    const double start = std::sqrt(distance(lab_[chosen], q));
    // How far from q a swatch that could win may lie, and how far from the
    // start that puts it. Every other guess within that is met again on
    // the walk.
    double far = farthest(best, radius);
    double reach = (start + far) * (1 + 1e-12) + 1e-300;
    double second = infinity;  // the least weight of another that could win
    const auto* row = rowOf(chosen);
    for (std::size_t j = 1; j < m_ && apart(row[j]) <= reach; ++j) {
      const int k = place(row[j]);
      const double d = weigh<photo>(k, q, c);
      if (d < best || (d == best && k < chosen)) {
        second = best;
        best = d;
        chosen = k;
        far = farthest(best, radius);
        reach = (start + far) * (1 + 1e-12) + 1e-300;
      } else if (d <= far * far) {
        second = std::min(second, d);
      }
    }
    return second > far * far ? chosen : -1;
  }

  // The places that could be nearest to a point within slack of the cube
  // of Oklab that holds q (or of its eighth that does, in a cube of many),
  // as a count and then the places; or null outside the range the cubes
  // cover (more than sRGB reaches). A cube's places are found when a cell
  // first falls in it, an eighth's when a cell first falls in that.
  const int* cubeOf(const Lab& q) const {
    // In halves of a cube's side: the cube, and its half on each axis.
    const double u = (q[0] - low[0]) * (2 * perSide), v = (q[1] - low[1]) * (2 * perSide),
                 t = (q[2] - low[2]) * (2 * perSide);
    if (!(u >= 0 && u < 2 * cubes[0] && v >= 0 && v < 2 * cubes[1] && t >= 0 && t < 2 * cubes[2]))
      return nullptr;
    const int x = static_cast<int>(u), y = static_cast<int>(v), z = static_cast<int>(t);
    const int at = ((x >> 1) * cubes[1] + (y >> 1)) * cubes[2] + (z >> 1);
    if (cube_.empty()) cube_.assign(std::size_t(cubes[0]) * cubes[1] * cubes[2], -1);
    if (cube_[at] < 0) cube_[at] = makeCube(x >> 1, y >> 1, z >> 1);
    const int cube = cube_[at];
    if (pool_[cube] > 0) return &pool_[cube];
    const int eighth = cube + 1 + ((x & 1) << 2 | (y & 1) << 1 | (z & 1));
    if (pool_[eighth] < 0) {
      const int list = makeEighth(x, y, z, cube);
      pool_[eighth] = list;
    }
    return &pool_[pool_[eighth]];
  }

  // Among the places of a cube's list: the nearest to p, the earliest on a
  // tie, its weight, and the least weight of the others. Which place is
  // nearest is a coin toss from one cell of a dithered picture to the next,
  // so nothing here branches on it: the list is in the order of places, so
  // a later one takes over only when strictly nearer, and the weights,
  // never negative, compare as their bits.
  struct Pick {
    int chosen;
    double best, second;
  };
  Pick pickIn(const int* list, const Lab& p) const {
    using Bits = std::uint64_t;
    int chosen = list[1];
    Bits best = std::bit_cast<Bits>(distance(lab_[chosen], p)),
         second = std::bit_cast<Bits>(infinity);
    for (int j = 2; j <= list[0]; ++j) {
      const int k = list[j];
      const auto d = std::bit_cast<Bits>(distance(lab_[k], p));
      const int nearer = -static_cast<int>(d < best);  // all ones or none
      chosen ^= (chosen ^ k) & nearer;
      second = std::min(second, std::max(best, d));
      best = std::min(best, d);
    }
    return {chosen, std::bit_cast<double>(best), std::bit_cast<double>(second)};
  }

  // As nearestSure, among the places of a cube's list for an estimate q
  // that lies in the cube: the one nearest to q, or -1 when another could
  // be nearest to the cell.
  int nearestInSure(const int* list, const Lab& q, double radius) const {
    const Pick pick = pickIn(list, q);
    const double far = farthest(pick.best, radius);
    return pick.second > far * far ? pick.chosen : -1;
  }

  // How far past a cube a point may lie and still take its list: more than
  // an estimate's radius and the rounding of which cube it falls in.
  static constexpr double slack = 1e-6;

 private:
  // For an estimate within radius of the cell's Oklab, whose nearest
  // swatch weighs best: how far from the estimate the swatch nearest to the
  // cell may lie (with a margin against rounding).
  static double farthest(double best, double radius) {
    return (std::sqrt(best) + 2 * radius) * (1 + 1e-9);
  }

  // Cubes of side 1/32: finer ones cost more to make than they save, and
  // coarser ones hold more swatches each.
  static constexpr double perSide = 32;
  static constexpr double low[3] = {-1 / perSide, -0.25, -0.34};
  static constexpr int cubes[3] = {35, 19, 20};

  // The list of cube (x, y, z). From n, the nearest to its centre c, a
  // walk down n's list meets every swatch that is at least as near as n
  // somewhere in the cube: such a swatch lies within twice c's distance to
  // n and the cube's half diagonal. Made once a cube, it is kept out of the
  // search, which stays small.
  [[gnu::noinline]] int makeCube(int x, int y, int z) const {
    constexpr double side = 1 / perSide, half = side / 2 + slack;
    const Lab c = {low[0] + (x + 0.5) * side, low[1] + (y + 0.5) * side, low[2] + (z + 0.5) * side};
    const double unused[3] = {};
    const int n = nearest<false>(c, unused, std::span<const int>(&hint_, 1));
    hint_ = n;  // the next cube made is most likely a neighbour
    const double reach =
        (2 * std::sqrt(distance(lab_[n], c)) + 2 * std::sqrt(3.0) * half) * (1 + 1e-9) + 1e-12;
    std::vector<int> near;
    const auto* row = rowOf(n);
    for (std::size_t j = 0; j < m_ && apart(row[j]) <= reach; ++j)
      if (const int k = place(row[j]); k == n || reaches(k, n, c, half)) near.push_back(k);
    return keep(near, c, half, true);
  }

  // The list of eighth (x, y, z), in halves of a cube's side, of a cube of
  // many: those of the cube's places that could be nearest in the eighth,
  // about half of them. Splitting every cube costs more than it saves.
  [[gnu::noinline]] int makeEighth(int x, int y, int z, int cube) const {
    const std::vector<int> near(&pool_[cube + 9], &pool_[cube + 9] - pool_[cube]);
    constexpr double side = 1 / (2 * perSide), half = side / 2 + slack;
    const Lab c = {low[0] + (x + 0.5) * side, low[1] + (y + 0.5) * side, low[2] + (z + 0.5) * side};
    return keep(near, c, half, false);
  }

  // A cube of at least this many places has a list for each eighth.
  static constexpr int many = 10;

  // Whether swatch k comes at least as near as o somewhere in the box of
  // centre c and sides 2 half. The difference of the squared distances
  // from a point to two swatches is linear in the point, so over the box
  // it peaks at a corner.
  bool reaches(int k, int o, const Lab& c, double half) const {
    const auto &a = lab_[o], &b = lab_[k];
    const double corner =
        2 * half * (std::abs(b[0] - a[0]) + std::abs(b[1] - a[1]) + std::abs(b[2] - a[2]));
    return distance(a, c) - distance(b, c) + corner >= -1e-12;
  }

  // Appends to the pool the places of near that no other of them beats at
  // every corner of the box (never nearest there), in the order of places,
  // after their count; for a cube of many, after its count negated and
  // where its eighths' lists start (-1 until made). Where that begins.
  int keep(const std::vector<int>& near, const Lab& c, double half, bool cube) const {
    std::vector<int> kept;
    for (const int k : near)
      if (std::all_of(near.begin(), near.end(),
                      [&](int o) { return o == k || reaches(k, o, c, half); }))
        kept.push_back(k);
    std::sort(kept.begin(), kept.end());
    const int at = static_cast<int>(pool_.size()), count = static_cast<int>(kept.size());
    const bool split = cube && count >= many;
    pool_.push_back(split ? -count : count);
    if (split) pool_.insert(pool_.end(), 8, -1);
    pool_.insert(pool_.end(), kept.begin(), kept.end());
    return at;
  }

  // The nearest of the guesses to p, the first on a tie, and its weight.
  // Which guess is nearest is a coin toss in a dithered picture, so it is
  // picked by selects, not branches.
  template <bool photo>
  std::pair<int, double> nearestGuess(const Lab& p, const double c[3],
                                      std::span<const int> guesses) const {
    int guess = guesses[0];
    double best = weigh<photo>(guess, p, c);
    for (const int g : guesses.subspan(1)) {
      const double d = weigh<photo>(g, p, c);
      const bool nearer = d < best;
      best = nearer ? d : best;
      guess = nearer ? g : guess;
    }
    return {guess, best};
  }

  // The list of swatch k, made when a search first starts there: a small
  // grid needs only a few of them. Each entry packs a distance, as a 32-bit
  // float rounded down (a walk that stops past it then misses nothing), over
  // a place, so that sorting and walking handle one word an entry.
  const std::uint64_t* rowOf(int k) const {
    auto* row = &near_[std::size_t(k) * m_];
    if (!made_[k]) {
      for (std::size_t j = 0; j < m_; ++j) {
        const double d = std::sqrt(distance(lab_[k], lab_[j]));
        // Rounded down: a float above d >= 0 is positive, and the one
        // below it has the bits one less.
        auto below = std::bit_cast<std::uint32_t>(static_cast<float>(d));
        if (std::bit_cast<float>(below) > d) --below;
        row[j] = std::uint64_t{below} << 32 | j;
      }
      sortPacked(std::span(row, m_));
      made_[k] = 1;
    }
    return row;
  }

  static double apart(std::uint64_t entry) {
    return std::bit_cast<float>(static_cast<std::uint32_t>(entry >> 32));
  }
  static int place(std::uint64_t entry) { return static_cast<int>(entry & 0xffffffff); }

  template <bool photo>
  double weigh(int k, const Lab& p, const double c[3]) const {
    double d = distance(lab_[k], p);
    if constexpr (photo) {
      const auto& s = rgb_[k];
      d += 0.0001 * (std::abs(s[0] - c[0]) + std::abs(s[1] - c[1]) + std::abs(s[2] - c[2]));
    }
    return d;
  }

  std::size_t m_;
  std::vector<Lab> lab_;
  std::vector<std::array<double, 3>> rgb_;
  std::vector<int> index_;
  mutable std::vector<std::uint64_t> near_;  // m rows of (distance, place)
  mutable std::vector<char> made_;
  mutable std::vector<int> cube_;  // where each cube's list starts in pool_, or -1
  mutable std::vector<int> pool_;
  mutable int hint_ = 0;
};

// Without diffusion a cell's choice depends on its three channel values
// alone, and pictures repeat colours a lot: the choice made for a colour is
// kept, keyed by the channels' exact bits.
class Remembered {
 public:
  // The place kept for channels at, or -1.
  int find(const float* at) const {
    if (slots_.empty()) return -1;
    const Key key = keyOf(at);
    for (std::size_t k = hash(key) & mask();; k = (k + 1) & mask()) {
      const auto& slot = slots_[k];
      if (slot.place < 0) return -1;
      if (slot.key[0] == key[0] && slot.key[1] == key[1] && slot.key[2] == key[2])
        return slot.place;
    }
  }

  void keep(const float* at, int place) {
    if (2 * (used_ + 1) > slots_.size()) grow();
    put(keyOf(at), place);
    ++used_;
  }

 private:
  using Key = std::array<std::uint32_t, 3>;
  struct Slot {
    Key key;
    int place = -1;
  };

  static Key keyOf(const float* at) {
    Key key;
    std::memcpy(key.data(), at, sizeof key);
    return key;
  }
  static std::size_t hash(const Key& key) {
    std::uint64_t h = key[0] * 0x9E3779B97F4A7C15ull;
    h = (h ^ key[1]) * 0xC2B2AE3D27D4EB4Full;
    h = (h ^ key[2]) * 0x165667B19E3779F9ull;
    return std::size_t(h ^ (h >> 29));
  }
  std::size_t mask() const { return slots_.size() - 1; }

  void put(const Key& key, int place) {
    std::size_t k = hash(key) & mask();
    while (slots_[k].place >= 0) k = (k + 1) & mask();
    slots_[k] = {key, place};
  }

  void grow() {
    std::vector<Slot> old(std::max<std::size_t>(1024, 2 * slots_.size()));
    old.swap(slots_);
    for (const auto& slot : old)
      if (slot.place >= 0) put(slot.key, slot.place);
  }

  std::vector<Slot> slots_;
  std::size_t used_ = 0;
};

}  // namespace

// Four stable passes over the upper half's bytes, lowest first. Unlike a
// comparison sort, nothing here branches on what the entries hold.
void sortPacked(std::span<std::uint64_t> entries) {
  if (entries.empty()) return;
  std::array<std::array<std::uint32_t, 256>, 4> count{};
  for (const std::uint64_t e : entries)
    for (int b = 0; b < 4; ++b) ++count[b][e >> (32 + 8 * b) & 255];
  std::vector<std::uint64_t> spare(entries.size());
  std::uint64_t *from = entries.data(), *to = spare.data();
  for (int b = 0; b < 4; ++b) {
    const int shift = 32 + 8 * b;
    // A byte that all entries share leaves the order as it is.
    if (count[b][from[0] >> shift & 255] == entries.size()) continue;
    std::uint32_t at = 0;
    for (auto& c : count[b]) at += std::exchange(c, at);
    for (std::size_t j = 0; j < entries.size(); ++j)
      to[count[b][from[j] >> shift & 255]++] = from[j];
    std::swap(from, to);
  }
  if (from != entries.data()) std::copy(from, from + entries.size(), entries.data());
}

Kernel kernelFor(Dither dither) {
  if (dither == Dither::fs)
    return {{{1, 0, 7.0 / 16}, {-1, 1, 3.0 / 16}, {0, 1, 5.0 / 16}, {1, 1, 1.0 / 16}}};
  // Atkinson passes on three quarters of the error.
  if (dither == Dither::at)
    return {{{1, 0, 1.0 / 8},
             {2, 0, 1.0 / 8},
             {-1, 1, 1.0 / 8},
             {0, 1, 1.0 / 8},
             {1, 1, 1.0 / 8},
             {0, 2, 1.0 / 8}}};
  return {};
}

namespace {

template <bool photo>
void visit(Working& work, Grid& grid, const Kernel& kernel) {
  const Candidates candidates(work.allow, work.labs, work.rgb);
  float* buffer = work.buffer.data();
  const int w = work.w, n = work.n;
  // The candidate each cell took: what the cells just before and above took
  // are good guesses for the next (in a dithered picture neighbours
  // alternate, and the one before alone was right for a fifth of the
  // photo's cells, the best of four for two thirds).
  std::vector<int> taken(n, -1);
  // The place a cell of adjusted channels c takes, from its estimate. The
  // cubes hold the places that could be nearest; the channel term of photo
  // needs the walk.
  auto seek = [&](int i, const double c[3], const LabEstimate& estimate) {
    const int* cube = photo || estimate.radius > Candidates::slack / 2
                          ? nullptr
                          : candidates.cubeOf(estimate.lab);
    if (cube) {
      // Mostly one swatch is nearest by far more than the cheaper Oklab's
      // error; only the close calls need the exact one.
      const int j =
          cube[0] == 1 ? cube[1] : candidates.nearestInSure(cube, estimate.lab, estimate.radius);
      return j >= 0 ? j : candidates.pickIn(cube, labOfChannels(c[0], c[1], c[2])).chosen;
    }
    // What the cells before and above took.
    int guesses[4], count = 0;
    for (const int k : {i - 1, i - w, i - w + 1, i - 2})
      if (k >= 0 && taken[k] >= 0) guesses[count++] = taken[k];
    if (count == 0) guesses[count++] = 0;
    const std::span<const int> near(guesses, std::size_t(count));
    const int j = candidates.nearestSure<photo>(estimate.lab, estimate.radius, c, near);
    return j >= 0 ? j : candidates.nearest<photo>(labOfChannels(c[0], c[1], c[2]), c, near);
  };
  // Runs of one colour are common: the cell before is checked first.
  auto sameAsBefore = [&](int i) {
    const float* at = &buffer[4 * i];
    return i > 0 && taken[i - 1] >= 0 && at[0] == at[-4] && at[1] == at[-3] && at[2] == at[-2];
  };
  if (kernel.taps.empty()) {
    // Without diffusion a cell's choice depends on its channels alone, and
    // pictures repeat colours a lot.
    Remembered remembered;
    for (int i = 0; i < n; ++i) {
      const float* at = &buffer[4 * i];
      if (at[3] < visibleAlpha) continue;
      int j = sameAsBefore(i) ? taken[i - 1] : remembered.find(at);
      if (j < 0) {
        const double c[3] = {work.adj(at[0]), work.adj(at[1]), work.adj(at[2])};
        j = seek(i, c, estimateLab(c[0], c[1], c[2]));
        remembered.keep(at, j);
      }
      taken[i] = j;
      grid[i] = static_cast<std::int16_t>(candidates.index(j));
    }
    return;
  }
  // With diffusion a cell's colour hangs on the error the cell before it
  // passed on, so the cells are taken two at a time from two rows, the
  // lower lag cells behind: the two hang on nothing of each other, and the
  // processor works on both at once. The lag keeps every sum of errors in
  // the order of rows: all that the upper row passes to a cell comes before
  // what the lower row passes to it, and a cell is read only once all its
  // errors are in.
  struct Cell {
    int i, x;
    int j = -2;  // the place taken, -1 while still to be sought, -2 for an empty cell
    double c[3] = {};
    LabEstimate estimate{};
  };
  // A cell's choice depends on its channels alone (as the errors before it
  // left them), and a fill that a swatch matches exactly passes no error
  // on: so a run keeps the place of the cell before.
  auto begin = [&](Cell& cell) {
    const float* at = &buffer[4 * cell.i];
    if (at[3] < visibleAlpha) return;
    cell.j = sameAsBefore(cell.i) ? taken[cell.i - 1] : -1;
    for (int ch = 0; ch < 3; ++ch) cell.c[ch] = work.adj(at[ch]);
  };
  // The kernel's taps, each with its step in cells.
  struct Step {
    int dx, offset;
    double share;
  };
  std::vector<Step> steps;
  for (const auto& tap : kernel.taps) steps.push_back({tap.dx, tap.dx + tap.dy * w, tap.share});
  auto end = [&](Cell& cell) {
    if (cell.j == -2) return;
    const int i = cell.i, x = cell.x;
    const double* c = cell.c;
    const int j = cell.j >= 0 ? cell.j : seek(i, c, cell.estimate);
    taken[i] = j;
    grid[i] = static_cast<std::int16_t>(candidates.index(j));
    // The error is measured on the adjusted colour and added before
    // adjustment: a contrast change scales it again when the target is read.
    const auto& swatch = candidates.rgb(j);
    const double e[3] = {c[0] - swatch[0], c[1] - swatch[1], c[2] - swatch[2]};
    // Held here: read through the closure, each tap would load them again.
    float* const cells = buffer;
    const int width = w, count = n;
    for (const Step& step : steps) {
      if (x + step.dx < 0 || x + step.dx >= width) continue;
      const int target = i + step.offset;
      if (target >= count) continue;
      float* const at = cells + 4 * target;
      for (int ch = 0; ch < 3; ++ch) at[ch] = static_cast<float>(at[ch] + step.share * e[ch]);
    }
  };
  // A lower cell t gets errors from the upper row's cells up to t + behind
  // and from its own row's from t - ahead on: trailing by behind + ahead,
  // each of its own row's comes after all of the upper row's (which go
  // first within a step), and t itself after both.
  int behind = 0, ahead = 0;
  for (const auto& tap : kernel.taps) {
    if (tap.dy > 0) behind = std::max(behind, -tap.dx);
    if (tap.dy == 0) ahead = std::max(ahead, tap.dx);
  }
  const int lag = behind + ahead, h = n / w;
  for (int y = 0; y < h; y += 2)
    for (int s = 0; s < w + lag; ++s) {
      Cell upper{y * w + s, s}, lower{(y + 1) * w + s - lag, s - lag};
      const bool up = s < w, down = y + 1 < h && s >= lag && s - lag < w;
      if (up) begin(upper);
      if (down) begin(lower);
      if (upper.j == -1 && lower.j == -1) {
        const auto both = estimateLabs(upper.c, lower.c);
        upper.estimate = both[0];
        lower.estimate = both[1];
      } else {
        for (Cell* cell : {&upper, &lower})
          if (cell->j == -1) cell->estimate = estimateLab(cell->c[0], cell->c[1], cell->c[2]);
      }
      if (up) end(upper);
      if (down) end(lower);
    }
}

}  // namespace

Grid nearestColours(Working& work, Method method, const Kernel& kernel) {
  Grid grid(work.n, -1);
  if (work.allow.empty()) return grid;
  if (method == Method::photo)
    visit<true>(work, grid, kernel);
  else
    visit<false>(work, grid, kernel);
  return grid;
}

void strayVote(Grid& grid, const Working& work, bool protect) {
  const Each& each = work.each;
  const std::span<const Lab> labs = work.labs;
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

void snapFringes(Grid& grid, const Working& work, Method method, bool protect) {
  const Each& each = work.each;
  const std::span<const Lab> labs = work.labs;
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
    if ((similar == 0 && best < near) || (isRare && best < reach))
      grid[i] = static_cast<std::int16_t>(target);
  }
}

void mergePairs(Grid& grid, const Working& work, int maxColors, double threshold) {
  const std::span<const Lab> labs = work.labs;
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
    for (int y = 0; y < k; ++y)
      apart[std::size_t(x) * k + y] = distance(labs[order[x]], labs[order[y]]);
  const double within = threshold * threshold;

  std::vector<int> into(labs.size());
  for (int s = 0; s < static_cast<int>(into.size()); ++s) into[s] = s;
  std::vector<int> live(k);  // positions in order still in use
  for (int x = 0; x < k; ++x) live[x] = x;
  std::vector<double> held(k);
  for (int x = 0; x < k; ++x) held[x] = count[order[x]];

  // Each swatch's least distance to another in use bounds the cost of all
  // its pairs from below, so a swatch whose bound already reaches the best
  // cost found can be passed over: its pairs could at most tie, and a tie
  // goes to the pair found first.
  std::vector<double> least(k, infinity);
  std::vector<int> closest(k, -1);
  auto nearestOf = [&](int a) {
    least[a] = infinity;
    closest[a] = -1;
    for (const int b : live)
      if (b != a && apart[std::size_t(a) * k + b] < least[a]) {
        least[a] = apart[std::size_t(a) * k + b];
        closest[a] = b;
      }
  };
  for (const int a : live) nearestOf(a);

  while (live.size() > 1) {
    const bool forced = maxColors > 0 && static_cast<int>(live.size()) > maxColors;
    double best = infinity;
    int from = -1, to = -1;
    for (const int a : live) {
      if (held[a] * least[a] >= best) continue;
      const double* row = &apart[std::size_t(a) * k];
      for (const int b : live) {
        if (a == b || held[a] > held[b]) continue;
        const double d = row[b];
        if (!forced && d > within) continue;
        const double cost = held[a] * d;
        if (cost < best) {
          best = cost;
          from = a;
          to = b;
        }
      }
    }
    if (from < 0) break;
    held[to] += held[from];
    live.erase(std::find(live.begin(), live.end(), from));
    into[order[from]] = order[to];
    for (const int a : live)
      if (closest[a] == from) nearestOf(a);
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
  if (in.clean || in.method == Method::strong) strayVote(grid, work, in.protect);
  if (in.method != Method::none && in.method != Method::raw && in.dither == Dither::none &&
      in.strength > 0)
    snapFringes(grid, work, in.method, in.protect);
  const double factor = in.method == Method::strong ? 2 : in.method == Method::photo ? 1.2 : 1;
  const double threshold = in.method == Method::raw ? 0 : in.strength / 1000 * factor;
  if (in.maxColors > 0 || threshold > 0) mergePairs(grid, work, in.maxColors, threshold);
  return grid;
}

}  // namespace vemra::detail
