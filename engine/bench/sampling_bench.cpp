// Averaging a large photo is the slow part of preparing a conversion: a crop
// of up to 2048 pixels a side into the grid, with and without the coverage map.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "vemra/engine.hpp"

namespace {

std::vector<std::uint8_t> photo(int width, int height) {
  std::vector<std::uint8_t> data(std::size_t(width) * height * 4);
  std::uint32_t s = 12345;
  for (std::size_t i = 0; i < data.size(); ++i) {
    s = s * 1664525 + 1013904223;
    data[i] = i % 4 == 3 ? 255 : std::uint8_t(s >> 24);
  }
  return data;
}

void AreaGrid(benchmark::State& state) {
  const int side = int(state.range(0));
  const bool mapped = state.range(1) != 0;
  const auto data = photo(2048, 1536);
  const int h = side * 3 / 4;
  std::vector<std::uint8_t> map(mapped ? std::size_t(side) * h : 0);
  for (auto _ : state) benchmark::DoNotOptimize(vemra::areaGrid(data, 2048, 1536, side, h, map));
}
BENCHMARK(AreaGrid)->Args({52, 0})->Args({52, 1})->Args({500, 0})->Unit(benchmark::kMillisecond);

void SampleStrokes(benchmark::State& state) {
  const int w = 500, h = 500;
  const auto means = photo(w, h);
  std::vector<std::uint8_t> coverage(std::size_t(w) * h);
  for (std::size_t i = 0; i < coverage.size(); ++i) coverage[i] = std::uint8_t(i * 7 % 160);
  for (auto _ : state) {
    auto out = means;
    auto map = coverage;
    vemra::sampleStrokes(out, means, map, w, h);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(SampleStrokes)->Unit(benchmark::kMillisecond);

}  // namespace
