// The fit path at the largest grid: 500 x 500 cells against the 291 colours
// of MARD 291, at each level with its cap ("easy" 10, middle 20, "detail"
// 36) and at the middle level with a typed cap of 291, the worst case of the
// greedy choice. A photo (nearly every cell its own colour) and a drawing
// (a few flat colours).
#include <benchmark/benchmark.h>

#include <string>

#include "../tests/pictures.hpp"
#include "vemra/engine.hpp"

namespace {

const std::vector<vemra::Rgb>& mard291() {
  static const std::vector<vemra::Rgb> palette =
      pictures::paletteFile(VEMRA_SOURCE_DIR "/data/palettes/mard291.tsv");
  return palette;
}

const pictures::Picture& picture(bool photo) {
  static const pictures::Picture p = pictures::photo(500, 500, 17),
                                 c = pictures::cartoon(500, 500, 17);
  return photo ? p : c;
}

// The picture as "cartoon" against every colour of MARD 291.
vemra::ConvertInput cartoonInput(const pictures::Picture& p) {
  vemra::ConvertInput in;
  in.w = p.w;
  in.h = p.h;
  in.data = p.data;
  in.palette = mard291();
  for (int s = 0; s < static_cast<int>(in.palette.size()); ++s) in.allow.push_back(s);
  in.method = vemra::Method::cartoon;
  return in;
}

// args: photo (1) or drawing (0), level (0 middle, 1 "easy", 2 "detail"),
// cap, strength. The page's defaults otherwise: protect on.
void fitPath(benchmark::State& state) {
  vemra::ConvertInput in = cartoonInput(picture(state.range(0) == 1));
  in.protect = true;
  constexpr vemra::Difficulty levels[] = {vemra::Difficulty::middle, vemra::Difficulty::easy,
                                          vemra::Difficulty::detail};
  in.difficulty = levels[state.range(1)];
  in.maxColors = static_cast<int>(state.range(2));
  in.strength = static_cast<double>(state.range(3));
  std::size_t colours = 0;
  for (auto _ : state) {
    const vemra::Converted out = vemra::convert(in);
    if (!out.ok()) {
      state.SkipWithError(out.error.c_str());
      break;
    }
    benchmark::DoNotOptimize(out.grid.data());
    state.PauseTiming();
    std::vector<bool> seen(in.palette.size());
    colours = 0;
    for (const auto s : out.grid) {
      if (s >= 0 && !seen[s]) seen[s] = true, ++colours;
    }
    state.ResumeTiming();
  }
  state.counters["colours"] = static_cast<double>(colours);
}

BENCHMARK(fitPath)
    ->ArgNames({"photo", "level", "cap", "strength"})
    ->Args({1, 1, 10, 30})
    ->Args({1, 0, 20, 30})
    ->Args({1, 2, 36, 30})
    ->Args({1, 0, 291, 30})
    ->Args({1, 0, 291, 0})
    ->Args({0, 1, 10, 30})
    ->Args({0, 0, 20, 30})
    ->Args({0, 2, 36, 30})
    ->Args({0, 0, 291, 0})
    ->Unit(benchmark::kMillisecond);

// The anime look at the level "easy" with its cap of 10 and strength 30:
// the fit, then the easy branch's clean-up and finishing. args: photo (1)
// or drawing (0), protect. With protection the page also sends a stroke
// mask; an empty one here.
void animeLook(benchmark::State& state) {
  vemra::ConvertInput in = cartoonInput(picture(state.range(0) == 1));
  in.coverage = in.data;
  in.anime = true;
  in.difficulty = vemra::Difficulty::easy;
  in.maxColors = 10;
  in.strength = 30;
  in.protect = state.range(1) == 1;
  if (in.protect) in.strokes.assign(std::size_t(in.w) * in.h, 0);
  for (auto _ : state) {
    const vemra::Converted out = vemra::convert(in);
    if (!out.ok()) {
      state.SkipWithError(out.error.c_str());
      break;
    }
    benchmark::DoNotOptimize(out.grid.data());
  }
}

BENCHMARK(animeLook)
    ->ArgNames({"photo", "protect"})
    ->Args({0, 0})
    ->Args({0, 1})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Unit(benchmark::kMillisecond);

}  // namespace
