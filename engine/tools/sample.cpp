// vemra_sample: runs one sampling step natively and prints its result, so
// that the wasm build's samples can be checked against the native build's.
//
// Usage: vemra_sample < input
//   areaGrid width height w h mapped      (mapped: 1 for a coverage map)
//   <width * height * 4 bytes>
// prints the averaged grid on one line and, when mapped, the map on the next;
//   sampleStrokes w h
//   <out: w * h * 4 bytes>
//   <means: w * h * 4 bytes>
//   <strokes: w * h bytes>
// prints the changed out and the stroke mask, one line each.
// A bad input prints the reason and exits with 1.
#include <cstdint>
#include <iostream>
#include <string>
#include <vector>

#include "vemra/engine.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;

bool bytes(std::size_t count, Bytes& out) {
  out.resize(count);
  for (auto& b : out) {
    int v = 0;
    if (!(std::cin >> v) || v < 0 || v > 255) return false;
    b = static_cast<std::uint8_t>(v);
  }
  return true;
}

void print(const Bytes& values) {
  std::string line;
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i) line += ' ';
    line += std::to_string(values[i]);
  }
  std::cout << line << "\n";
}

int fail(const char* why) {
  std::cerr << "vemra_sample: " << why << "\n";
  return 1;
}

}  // namespace

int main() {
  std::string step;
  if (!(std::cin >> step)) return fail("no step named");
  if (step == "areaGrid") {
    int width = 0, height = 0, w = 0, h = 0, mapped = 0;
    if (!(std::cin >> width >> height >> w >> h >> mapped) || width < 1 || height < 1 || w < 1 ||
        h < 1) {
      return fail("areaGrid needs width, height, w, h and the map flag");
    }
    Bytes data, map(mapped ? std::size_t(w) * h : 0);
    if (!bytes(std::size_t(width) * height * 4, data)) return fail("areaGrid: bad picture bytes");
    print(vemra::areaGrid(data, width, height, w, h, map));
    if (mapped) print(map);
    return 0;
  }
  if (step == "sampleStrokes") {
    int w = 0, h = 0;
    if (!(std::cin >> w >> h) || w < 1 || h < 1) return fail("sampleStrokes needs w and h");
    const std::size_t n = std::size_t(w) * h;
    Bytes out, means, strokes;
    if (!bytes(4 * n, out) || !bytes(4 * n, means) || !bytes(n, strokes)) {
      return fail("sampleStrokes: bad bytes");
    }
    vemra::sampleStrokes(out, means, strokes, w, h);
    print(out);
    print(strokes);
    return 0;
  }
  return fail("unknown step");
}
