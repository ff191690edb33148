// The fit path at the largest grid: 500 x 500 cells against a 291-colour
// bead palette, at the levels' caps and at a typed cap of 291.
#include <benchmark/benchmark.h>

#include <string>

#include "../tests/pictures.hpp"
#include "detail.hpp"

namespace {

using namespace vemra;
using namespace vemra::detail;

const std::vector<Rgb>& palette291() {
  static const std::vector<Rgb> palette = [] {
    const std::string here = __FILE__;
    auto file = pictures::paletteFile(here.substr(0, here.rfind("/engine/")) +
                                      "/data/palettes/mard291.tsv");
    return file.size() == 291 ? file : pictures::spreadPalette(291, 5);
  }();
  return palette;
}

const pictures::Picture& picture(bool photo) {
  static const pictures::Picture p = pictures::photo(500, 500, 17),
                                 c = pictures::cartoon(500, 500, 17);
  return photo ? p : c;
}

// args: photo (1) or drawing (0), cap, strength
void fitPath(benchmark::State& state) {
  const pictures::Picture& p = picture(state.range(0) == 1);
  const std::vector<Rgb>& palette = palette291();
  std::vector<Lab> labs;
  std::vector<int> allow;
  for (std::size_t i = 0; i < palette.size(); ++i) {
    labs.push_back(labOf(palette[i]));
    allow.push_back(static_cast<int>(i));
  }
  const int cap = static_cast<int>(state.range(1));
  const double strength = static_cast<double>(state.range(2));
  std::size_t colours = 0;
  for (auto _ : state) {
    std::vector<float> buffer(p.data.begin(), p.data.end());
    const Grid grid =
        fitPalette(buffer, p.w, p.h, palette, labs, allow, cap, strength, true, false, Adj(0, 0),
                   Each{p.w, p.h}, Method::cartoon, false, Difficulty::middle);
    benchmark::DoNotOptimize(grid.data());
    std::vector<bool> seen(palette.size());
    colours = 0;
    for (const auto s : grid) {
      if (s >= 0 && !seen[s]) seen[s] = true, ++colours;
    }
  }
  state.counters["colours"] = static_cast<double>(colours);
}

BENCHMARK(fitPath)
    ->ArgNames({"photo", "cap", "strength"})
    ->Args({1, 10, 30})
    ->Args({1, 20, 30})
    ->Args({1, 36, 30})
    ->Args({1, 291, 30})
    ->Args({1, 291, 0})
    ->Args({0, 20, 30})
    ->Args({0, 291, 0})
    ->Unit(benchmark::kMillisecond);

}  // namespace
