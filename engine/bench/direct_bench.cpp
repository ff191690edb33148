// The direct path at the largest grid, 500 x 500 cells, against the 291
// colours of the MARD 291 palette: plain nearest colour, with each
// diffusion kernel, the whole chain of the "strong" method, and what the
// page asks for a photo with diffusion (a cap of 20 colours).
#include <benchmark/benchmark.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>

#include "vemra/engine.hpp"

namespace {

// A photo-like picture: smooth gradients, rings and a little noise, so that
// neighbouring cells differ and most palette colours are in reach.
std::vector<std::uint8_t> picture(int w, int h) {
  std::vector<std::uint8_t> data(std::size_t(w) * h * 4);
  std::uint32_t seed = 12345;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      seed = seed * 1664525 + 1013904223;
      const double noise = double(seed >> 24) / 32 - 4;
      const double ring = std::sin(std::hypot(x - w / 2.0, y - h / 2.0) / 9);
      const std::size_t i = 4 * (std::size_t(y) * w + x);
      data[i] = std::uint8_t(std::clamp(255.0 * x / w + 20 * ring + noise, 0.0, 255.0));
      data[i + 1] = std::uint8_t(std::clamp(255.0 * y / h - 30 * ring + noise, 0.0, 255.0));
      data[i + 2] =
          std::uint8_t(std::clamp(128 + 110 * std::sin((x + y) / 60.0) + noise, 0.0, 255.0));
      data[i + 3] = 255;
    }
  return data;
}

std::vector<vemra::Rgb> mard291() {
  std::ifstream file(VEMRA_SOURCE_DIR "/data/palettes/mard291.tsv");
  std::vector<vemra::Rgb> palette;
  std::string line;
  while (std::getline(file, line)) {
    if (line.empty() || line[0] == '#') continue;
    const auto tab = line.find('\t');
    if (const auto colour = vemra::parseColour(line.substr(tab + 1, 7))) palette.push_back(*colour);
  }
  return palette;
}

vemra::ConvertInput input(vemra::Method method, vemra::Dither dither) {
  vemra::ConvertInput in;
  in.w = in.h = 500;
  in.data = picture(in.w, in.h);
  in.palette = mard291();
  for (int s = 0; s < static_cast<int>(in.palette.size()); ++s) in.allow.push_back(s);
  in.method = method;
  in.dither = dither;
  if (method == vemra::Method::strong || method == vemra::Method::photo) {
    in.strength = 30;
    in.maxColors = 20;
  }
  return in;
}

void run(benchmark::State& state, vemra::Method method, vemra::Dither dither) {
  const auto in = input(method, dither);
  if (in.palette.size() != 291) {
    state.SkipWithError("data/palettes/mard291.tsv not readable");
    return;
  }
  for (auto _ : state) {
    auto out = vemra::convert(in);
    benchmark::DoNotOptimize(out.grid.data());
  }
  state.SetItemsProcessed(state.iterations() * in.w * in.h);
}

void nearest(benchmark::State& s) { run(s, vemra::Method::raw, vemra::Dither::none); }
void floydSteinberg(benchmark::State& s) { run(s, vemra::Method::raw, vemra::Dither::fs); }
void atkinson(benchmark::State& s) { run(s, vemra::Method::raw, vemra::Dither::at); }
void strongChain(benchmark::State& s) { run(s, vemra::Method::strong, vemra::Dither::none); }
void photoDithered(benchmark::State& s) { run(s, vemra::Method::photo, vemra::Dither::fs); }

}  // namespace

BENCHMARK(nearest)->Unit(benchmark::kMillisecond);
BENCHMARK(floydSteinberg)->Unit(benchmark::kMillisecond);
BENCHMARK(atkinson)->Unit(benchmark::kMillisecond);
BENCHMARK(strongChain)->Unit(benchmark::kMillisecond);
BENCHMARK(photoDithered)->Unit(benchmark::kMillisecond);
